#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QKeyEvent>
#include <QLayout>
#include <QLineEdit>
#include <QContextMenuEvent>
#include <QMenu>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBlock>
#include <QTest>
#include <unicode/locid.h>

#include "app/look/key_button.h"
#include "app/look/small_views.h"
#include "app/look/theme.h"
#include "app/meetings/live_meeting_view.h"
#include "app/meetings/meeting_detail_view.h"
#include "app/meetings/meeting_notes_window.h"
#include "app/meetings/meeting_prompt.h"
#include "app/meetings/meeting_sidebar.h"
#include "app/meetings/meeting_texts.h"
#include "app/meetings/ink_label.h"
#include "app/meetings/meeting_window_controller.h"
#include "app/meetings/transcript_view.h"
#include "app/orb/views/shared_views.h"
#include "meeting_kit.h"
#include "qt/settings_kit.h"
#include "qt/wait_until.h"

namespace velmo {
namespace VELMO_UNITY_ID {

using namespace std::chrono_literals;
using testing::waitUntil;
using Phase = MeetingNotesPort::Phase;

const dates::TimePoint kNow = dates::fromUnixSeconds(1'780'000'000);

QString outputPath(const QString& name) {
  const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/look");
  QDir().mkpath(dir);
  return dir + QLatin1Char('/') + name;
}

template <class T>
T* find(QWidget* root, const char* name) {
  return root->findChild<T*>(QString::fromLatin1(name));
}

Meeting savedMeeting() {
  Meeting m = test::meeting("M1", "Roadmap review", kNow - 2h, 1847);
  m.app = "Zoom";
  m.attendees = std::vector<std::string>{"Mirel", "Tovan"};
  m.summary = "## Summary\nWe agreed on the plan.\n\n## Action items\n- **Mirel**: send the deck\n- **Tovan**: book the room\n";
  m.segments = {test::segment("A", Meeting::Speaker::you, 3, "Shall we start with the roadmap?"),
                test::segment("B", Meeting::Speaker::you, 9, "Then the budget."),
                test::segment("C", Meeting::Speaker::others, 14, "Sounds good, the deck is nearly done."),
                test::segment("D", Meeting::Speaker::you, 3700, "Thanks, everyone.")};
  return m;
}

// What the detail view's outside services did.
struct DetailRig {
  test::FakeNotes notes;
  std::optional<QString> exportTo;
  QString proposed;
  std::vector<std::pair<std::string, std::string>> written;
  std::optional<std::string> writeFailure;
  QStringList toasts;
  std::vector<CapturedContext> orbs;
  bool ready = true;
  int dones = 0;

  MeetingDetailView::Services services() {
    MeetingDetailView::Services s;
    s.chooseExportFile = [this](QWidget*, const QString& name) {
      proposed = name;
      return exportTo;
    };
    s.writeFile = [this](const std::string& path, std::string bytes, std::function<void(std::optional<std::string>)> done) {
      written.emplace_back(path, bytes);
      done(writeFailure);
    };
    s.toast = [this](const QString& m) { toasts << m; };
    s.openOrb = [this](CapturedContext c) { orbs.push_back(std::move(c)); };
    s.providerReady = [this] { return ready; };
    s.playDone = [this] { ++dones; };
    s.now = [] { return kNow; };
    return s;
  }
};

class MeetingViews : public ::testing::Test {
 protected:
  void SetUp() override {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("en_US"), status);
  }
};

TEST_F(MeetingViews, RemindersRunOnceAtATimeAndSayHowManyWereAdded) {
  DetailRig rig;
  const Meeting m = savedMeeting();
  rig.notes.meetings_ = {m};
  MeetingDetailView view(m, rig.notes, rig.services());
  KeyButton* button = view.remindersButton();
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->text(), QStringLiteral("Add 2 to Reminders"));
  button->click();
  button->click();  // a double click
  EXPECT_EQ(rig.notes.calls, std::vector<std::string>{"addReminders M1"});
  EXPECT_FALSE(button->isEnabled());
  rig.notes.pendingReminders.front()({2, ""});
  ASSERT_NE(view.remindersNoteLabel(), nullptr);
  EXPECT_EQ(view.remindersNoteLabel()->text(), QStringLiteral("Added 2 reminders"));
  EXPECT_TRUE(view.remindersButton()->isEnabled());
  EXPECT_EQ(rig.dones, 1);

  // Marked added by the controller: the label changes, the note stays this view's.
  Meeting added = m;
  added.remindersAdded = true;
  rig.notes.setMeetings({added});
  EXPECT_EQ(view.remindersButton()->text(), QStringLiteral("Add to Reminders Again"));
  EXPECT_EQ(view.remindersNoteLabel()->text(), QStringLiteral("Added 2 reminders"));
  view.remindersButton()->click();
  rig.notes.pendingReminders.back()({std::nullopt, "Velmo can't add reminders."});
  EXPECT_EQ(view.remindersNoteLabel()->text(), QStringLiteral("Velmo can't add reminders."));
  EXPECT_EQ(rig.dones, 1);
}

TEST_F(MeetingViews, AFreshViewOfAnAddedMeetingSaysInReminders) {
  DetailRig rig;
  Meeting m = savedMeeting();
  m.remindersAdded = true;
  MeetingDetailView view(m, rig.notes, rig.services());
  ASSERT_NE(view.remindersNoteLabel(), nullptr);
  EXPECT_EQ(view.remindersNoteLabel()->text(), QStringLiteral("In Reminders"));
}

TEST_F(MeetingViews, ExportProposesTheTitleAndAFailureSaysSo) {
  struct Case {
    const char* name;
    std::optional<QString> path;
    std::optional<std::string> failure;
    QStringList toasts;
  };
  const std::vector<Case> cases = {
      {"cancelled", std::nullopt, std::nullopt, {}},
      {"written", QStringLiteral("/tmp/x.md"), std::nullopt, {}},
      {"refused", QStringLiteral("/ro/x.md"), "Permission denied",
       {QStringLiteral("Couldn't export the notes: Permission denied")}},
  };
  for (const Case& c : cases) {
    DetailRig rig;
    rig.exportTo = c.path;
    rig.writeFailure = c.failure;
    Meeting m = savedMeeting();
    m.title = "Q3/Q4 plan";
    MeetingDetailView view(m, rig.notes, rig.services());
    find<KeyButton>(&view, "exportNotes")->click();
    EXPECT_EQ(rig.proposed, QStringLiteral("Q3-Q4 plan.md")) << c.name;
    EXPECT_EQ(rig.written.size(), c.path ? 1u : 0u) << c.name;
    if (c.path) {
      EXPECT_EQ(rig.written[0].second, m.markdown(kNow)) << c.name;
    }
    EXPECT_EQ(rig.toasts, c.toasts) << c.name;
  }
}

TEST_F(MeetingViews, ExportWritesAtomicallyAndReportsARefusedFolder) {
  // The real writer. A folder that is a file refuses the export also for
  // root, whom a read-only folder does not stop.
  const QString dir = QDir::temp().filePath(QStringLiteral("velmo-export-%1").arg(QCoreApplication::applicationPid()));
  QDir(dir).removeRecursively();
  QDir().mkpath(dir);
  QFile(dir + "/ro").open(QIODevice::WriteOnly);
  DetailRig rig;
  auto services = rig.services();
  services.writeFile = MeetingDetailView::Services::standard().writeFile;
  for (const QString& target : {dir + "/notes.md", dir + "/ro/notes.md"}) {
    rig.exportTo = target;
    MeetingDetailView view(savedMeeting(), rig.notes, services);
    find<KeyButton>(&view, "exportNotes")->click();
  }
  ASSERT_TRUE(waitUntil([&] { return QFile::exists(dir + "/notes.md") && rig.toasts.size() == 1; }));
  EXPECT_TRUE(rig.toasts[0].startsWith(QStringLiteral("Couldn't export the notes: "))) << rig.toasts[0].toStdString();
  EXPECT_FALSE(QFile::exists(dir + "/ro/notes.md"));
  QDir(dir).removeRecursively();
}

TEST_F(MeetingViews, CopyAskRenameAndDeleteGoWhereTheyShould) {
  DetailRig rig;
  const Meeting m = savedMeeting();
  MeetingDetailView view(m, rig.notes, rig.services());
  view.copyButton()->click();
  EXPECT_EQ(view.copyButton()->text(), QStringLiteral("Copied"));
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), m.markdown(kNow));

  find<KeyButton>(&view, "askVelmo")->click();
  ASSERT_EQ(rig.orbs.size(), 1u);
  const CapturedContext& c = rig.orbs[0];
  EXPECT_EQ(c.appName, std::string("Meeting notes"));
  EXPECT_EQ(c.windowTitle, m.title);
  EXPECT_EQ(c.selectedText, m.markdown(kNow));
  EXPECT_FALSE(c.app.has_value());
  EXPECT_FALSE(c.isEditable);
  EXPECT_TRUE(c.selectedFiles.empty());

  view.titleField()->setText(QStringLiteral("Roadmap, final"));
  QTest::keyClick(view.titleField(), Qt::Key_Return);
  find<KeyButton>(&view, "deleteMeeting")->click();
  EXPECT_EQ(rig.notes.calls, (std::vector<std::string>{"rename M1 Roadmap, final", "remove M1"}));
}

TEST_F(MeetingViews, SummaryStatesAndTheFactsLine) {
  struct Case {
    const char* name;
    std::optional<std::string> summary;
    bool summarizing;
    bool ready;
    std::optional<std::string> error;
    bool button, buttonEnabled, hint, errorShown, reminders;
  };
  const std::vector<Case> cases = {
      {"none, ready", std::nullopt, false, true, std::nullopt, true, true, false, false, false},
      {"none, no provider", std::nullopt, false, false, std::nullopt, true, false, true, false, false},
      {"none, with an error", std::nullopt, false, true, "The summary failed.", true, true, false, true, false},
      {"empty counts as none and hides the error", "", false, true, "The summary failed.", true, true, false, false,
       false},
      {"writing", std::nullopt, true, false, std::nullopt, false, false, false, false, false},
      {"written, no items", "## Summary\nAll fine.", false, true, std::nullopt, false, false, false, false, false},
  };
  for (const Case& c : cases) {
    DetailRig rig;
    rig.ready = c.ready;
    Meeting m = savedMeeting();
    m.summary = c.summary;
    if (c.summarizing) rig.notes.summarizing_ = {m.id};
    rig.notes.lastError_ = c.error;
    MeetingDetailView view(m, rig.notes, rig.services());
    KeyButton* write = find<KeyButton>(&view, "writeSummary");
    EXPECT_EQ(write != nullptr, c.button) << c.name;
    if (write) {
      EXPECT_EQ(write->isEnabled(), c.buttonEnabled) << c.name;
    }
    EXPECT_EQ(find<QLabel>(&view, "providerHint") != nullptr, c.hint) << c.name;
    EXPECT_EQ(find<QLabel>(&view, "summaryError") != nullptr, c.errorShown) << c.name;
    EXPECT_EQ(find<KeyButton>(&view, "addReminders") != nullptr, c.reminders) << c.name;
    if (write && c.buttonEnabled) {
      write->click();
      EXPECT_EQ(rig.notes.calls, std::vector<std::string>{"summarize M1"}) << c.name;
    }
  }
}

TEST_F(MeetingViews, TranscriptShowsAHeaderWhereTheSpeakerChanges) {
  TranscriptView view;
  view.setSegments(savedMeeting().segments, {{"B", "Dann das Budget."}});
  const auto lines = view.lines();
  ASSERT_EQ(lines.size(), 4u);
  std::vector<std::pair<QString, QString>> headers;
  for (const auto& line : lines) headers.emplace_back(line.speaker, line.time);
  EXPECT_EQ(headers, (std::vector<std::pair<QString, QString>>{
                         {"YOU", "0:03"}, {"", ""}, {"OTHERS", "0:14"}, {"YOU", "1:01:40"}}));
  EXPECT_EQ(view.translationTexts(), QStringList{QStringLiteral("Dann das Budget.")});
  // What the document holds, as it is copied.
  EXPECT_EQ(view.transcriptText(), QStringLiteral("YOU 0:03\nShall we start with the roadmap?\nThen the budget.\n"
                                                  "Dann das Budget.\nOTHERS 0:14\nSounds good, the deck is nearly "
                                                  "done.\nYOU 1:01:40\nThanks, everyone."));
}

// The whole transcript is one text: a drag from one line into another
// selects across them, and the copy reads as the transcript does.
TEST_F(MeetingViews, TheTranscriptIsSelectableAcrossLines) {
  TranscriptView view;
  view.resize(600, 10);
  view.setSegments(savedMeeting().segments);
  view.show();
  QCoreApplication::processEvents();
  ASSERT_GT(view.height(), 100) << "as tall as its lines";
  const QPoint from = view.cursorRect(QTextCursor(view.document()->findBlockByNumber(1))).center();
  QTextCursor last(view.document()->lastBlock());
  last.movePosition(QTextCursor::EndOfBlock);
  const QPoint to = view.cursorRect(last).center();
  QTest::mousePress(view.viewport(), Qt::LeftButton, Qt::NoModifier, from);
  QTest::mouseMove(view.viewport(), to);
  QTest::mouseRelease(view.viewport(), Qt::LeftButton, Qt::NoModifier, to);
  const QString selected = view.textCursor().selectedText();
  EXPECT_TRUE(selected.startsWith(QStringLiteral("Shall we start"))) << selected.toStdString();
  EXPECT_TRUE(selected.endsWith(QStringLiteral("Thanks, everyone."))) << selected.toStdString();
  view.selectAll();
  view.copy();
  EXPECT_EQ(QApplication::clipboard()->text(), view.transcriptText());
}

Meeting liveMeeting() {
  Meeting m = test::meeting("LIVE", "Call with Zoom", kNow - 3599s, std::nullopt);
  m.app = "Zoom";
  return m;
}

TEST_F(MeetingViews, LiveViewFollowsThePhaseTheTentativeTextAndTheClock) {
  test::FakeNotes notes;
  MeetingTranslator translator([](const std::string&, auto) {}, [] { return std::string("German"); });
  notes.phase_ = Phase::starting;
  notes.live_ = liveMeeting();
  LiveMeetingView view(notes, translator);
  view.setClock([] { return kNow; });
  EXPECT_EQ(view.elapsedLabel()->text(), QStringLiteral("59:59"));
  view.setClock([] { return kNow + 1s; });
  EXPECT_EQ(view.elapsedLabel()->text(), QStringLiteral("1:00:00"));

  const std::vector<std::tuple<Phase, QString, bool>> phases = {
      {Phase::starting, "Starting", false}, {Phase::recording, "Taking notes", true},
      {Phase::finishing, "Finishing", false}};
  for (const auto& [phase, status, stoppable] : phases) {
    notes.setPhase(phase);
    EXPECT_EQ(view.statusLegend()->text(), status);
    EXPECT_EQ(view.stopButton()->isEnabled(), stoppable) << status.toStdString();
  }
  notes.setPhase(Phase::recording);
  view.stopButton()->click();
  EXPECT_EQ(notes.calls, std::vector<std::string>{"stop"});

  EXPECT_FALSE(view.placeholder()->isHidden());
  EXPECT_TRUE(view.errorRow()->isHidden());
  notes.volatile_ = {{Meeting::Speaker::others, "and the deck"}, {Meeting::Speaker::you, "right, so"}};
  notes.lastError_ = "Velmo can't hear the call.";
  notes.setLive(notes.live_);
  emit notes.lastErrorChanged();
  EXPECT_TRUE(view.placeholder()->isHidden());
  EXPECT_FALSE(view.errorRow()->isHidden());
  EXPECT_EQ(view.errorLabel()->text(), QStringLiteral("Velmo can't hear the call."));
  const auto tentative = view.tentativeLines();
  ASSERT_EQ(tentative.size(), 2u);
  EXPECT_EQ(tentative[0]->speakerText(), QStringLiteral("YOU"));
  EXPECT_EQ(tentative[1]->speakerText(), QStringLiteral("OTHERS"));
  EXPECT_TRUE(tentative[0]->timeText().isEmpty());
  EXPECT_TRUE(tentative[0]->isTentative());
  notes.volatile_ = {{Meeting::Speaker::you, ""}};
  notes.setLive(notes.live_);
  EXPECT_TRUE(view.tentativeLines().empty());
  EXPECT_FALSE(view.placeholder()->isHidden());
}

// A line says while nothing can be heard; "Finishing" says how much audio
// the recogniser has still to go through, and only while it finishes.
TEST_F(MeetingViews, LiveViewSaysWhenNothingIsHeardAndHowMuchAudioIsLeft) {
  test::FakeNotes notes;
  MeetingTranslator translator([](const std::string&, auto) {}, [] { return std::string("German"); });
  notes.phase_ = Phase::recording;
  notes.live_ = liveMeeting();
  LiveMeetingView view(notes, translator);
  EXPECT_TRUE(view.hearingRow()->isHidden());
  EXPECT_TRUE(view.audioLeftLabel()->isHidden());
  notes.setHearing("Can't hear anything: the sound server stopped. Notes go on when it's back.");
  EXPECT_FALSE(view.hearingRow()->isHidden());
  EXPECT_EQ(view.hearingLabel()->text(),
            QStringLiteral("Can't hear anything: the sound server stopped. Notes go on when it's back."));
  EXPECT_EQ(view.statusLegend()->text(), QStringLiteral("Taking notes"));
  notes.setHearing(std::nullopt);
  EXPECT_TRUE(view.hearingRow()->isHidden());

  notes.setAudioLeft(107.2);  // not finishing yet: nothing to say
  EXPECT_TRUE(view.audioLeftLabel()->isHidden());
  notes.setPhase(Phase::finishing);
  EXPECT_EQ(view.statusLegend()->text(), QStringLiteral("Finishing"));
  EXPECT_FALSE(view.audioLeftLabel()->isHidden());
  EXPECT_EQ(view.audioLeftLabel()->text(), QStringLiteral("1:48 of audio left to transcribe"));
  notes.setAudioLeft(3660);
  EXPECT_EQ(view.audioLeftLabel()->text(), QStringLiteral("1:01:00 of audio left to transcribe"));
  notes.setAudioLeft(0.4);
  EXPECT_TRUE(view.audioLeftLabel()->isHidden());
}

TEST_F(MeetingViews, SidebarRowsArrowsAndTheNoteButton) {
  MeetingWindowState state;
  std::vector<std::string> actions;
  MeetingSidebar sidebar(state, {[&] { actions.push_back("start"); }, [&] { actions.push_back("stop"); },
                                 [&](const std::string& id) { actions.push_back("delete " + id); }});
  sidebar.setClock([] { return kNow; });
  sidebar.resize(250, 500);
  sidebar.show({}, std::nullopt, false, true);
  EXPECT_NE(find<QLabel>(&sidebar, "emptyList"), nullptr);
  EXPECT_EQ(sidebar.noteButton()->text(), QStringLiteral("Take Notes Now"));
  EXPECT_TRUE(sidebar.noteButton()->isEnabled());
  QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
  EXPECT_FALSE(QApplication::sendEvent(sidebar.list(), &down) && state.selection()) << "ignored: nothing to select";

  Meeting a = savedMeeting();
  Meeting b = test::meeting("M2", "Retro", kNow - 26h, 3600);
  sidebar.show({a, b}, liveMeeting(), true, false);
  QCoreApplication::processEvents();
  EXPECT_EQ(find<QLabel>(&sidebar, "emptyList"), nullptr);
  EXPECT_EQ(sidebar.captions(), (QStringList{"Now", "Today", "Yesterday"}));
  ASSERT_EQ(sidebar.rows().size(), 2u);
  EXPECT_EQ(sidebar.rows()[1]->detail().toStdString(), MeetingTexts::shortTime(b.startedAt) + " \u00B7 1:00:00");
  EXPECT_TRUE(sidebar.liveRow()->detail().startsWith(QStringLiteral("Taking notes \u00B7 ")));
  EXPECT_EQ(sidebar.noteButton()->text(), QStringLiteral("Stop Notes"));
  sidebar.noteButton()->click();

  QApplication::sendEvent(sidebar.list(), &down);
  EXPECT_EQ(state.selection(), MeetingSelection::live());
  QApplication::sendEvent(sidebar.list(), &down);
  EXPECT_EQ(state.selection(), MeetingSelection::meeting("M1"));
  EXPECT_TRUE(sidebar.rows()[0]->isSelected());
  sidebar.rows()[1]->click();
  EXPECT_EQ(state.selection(), MeetingSelection::meeting("M2"));

  sidebar.show({a}, std::nullopt, false, false);  // finishing
  EXPECT_EQ(sidebar.noteButton()->text(), QStringLiteral("Take Notes Now"));
  EXPECT_FALSE(sidebar.noteButton()->isEnabled());
  EXPECT_EQ(actions, std::vector<std::string>{"stop"});
}

// A change redraws only what changed: a tentative result no line, a final
// result its own line, a translation the line it belongs to (and the header
// after it, whose space above follows); the text stays the same as a view
// built at once.
TEST_F(MeetingViews, ALongMeetingRedrawsOnlyWhatChanged) {
  test::FakeNotes notes;
  MeetingTranslator translator([](const std::string&, auto) {}, [] { return std::string("German"); });
  notes.phase_ = Phase::recording;
  Meeting live = liveMeeting();
  for (int i = 0; i < 600; ++i)
    live.segments.push_back(test::segment("S" + std::to_string(i), i / 3 % 2 ? Meeting::Speaker::others
                                                                             : Meeting::Speaker::you,
                                          i * 4.0, "Line " + std::to_string(i) + " of the meeting."));
  notes.live_ = live;
  LiveMeetingView view(notes, translator);
  TranscriptView* transcript = view.transcript();
  const std::size_t written = transcript->linesWritten();
  EXPECT_EQ(written, 600u);

  notes.setVolatile(Meeting::Speaker::you, "and then");
  ASSERT_EQ(view.tentativeLines().size(), 1u);
  TranscriptLine* saying = view.tentativeLines()[0];
  notes.setVolatile(Meeting::Speaker::you, "and then we");
  ASSERT_EQ(view.tentativeLines().size(), 1u);
  EXPECT_EQ(view.tentativeLines()[0], saying) << "the same line, its words changed";
  EXPECT_EQ(saying->textLabel()->text(), QStringLiteral("and then we"));
  EXPECT_EQ(transcript->linesWritten(), written);

  live.segments.push_back(test::segment("S600", Meeting::Speaker::you, 2400, "and then we go."));
  notes.volatile_.clear();
  notes.setLive(live);
  EXPECT_EQ(transcript->linesWritten(), written + 1);
  EXPECT_TRUE(view.tentativeLines().empty());

  // A line that lands before the last (the other side spoke earlier).
  live.segments.insert(live.segments.end() - 1,
                       test::segment("S601", Meeting::Speaker::others, 2399, "Sure."));
  notes.setLive(live);
  EXPECT_LE(transcript->linesWritten(), written + 4);

  std::map<std::string, std::string> translations = {{"S300", "Zeile 300."}};
  transcript->setSegments(live.segments, translations);
  EXPECT_LE(transcript->linesWritten(), written + 6);
  TranscriptView fresh;
  fresh.setSegments(live.segments, translations);
  EXPECT_EQ(transcript->transcriptText(), fresh.transcriptText());
  ASSERT_EQ(transcript->document()->blockCount(), fresh.document()->blockCount());
  for (int i = 0; i < fresh.document()->blockCount(); ++i) {
    const QTextBlock a = transcript->document()->findBlockByNumber(i), b = fresh.document()->findBlockByNumber(i);
    EXPECT_EQ(a.blockFormat().topMargin(), b.blockFormat().topMargin()) << i;
    EXPECT_EQ(a.blockFormat().bottomMargin(), b.blockFormat().bottomMargin()) << i;
    EXPECT_EQ(a.charFormat().foreground(), b.charFormat().foreground()) << i;
  }
}

// A row is the same widget while its meeting stays listed: live changes
// and a summary that lands keep it hovered, and its menu (open on it while
// the running meeting grows) acts on its meeting.
TEST_F(MeetingViews, SidebarRowsLiveThroughChangesAndTheirMenuToo) {
  MeetingWindowState state;
  std::vector<std::string> removed;
  MeetingSidebar sidebar(state, {{}, {}, [&](const std::string& id) { removed.push_back(id); }});
  sidebar.setClock([] { return kNow; });
  sidebar.resize(250, 500);
  sidebar.QWidget::show();
  Meeting a = savedMeeting();
  const Meeting b = test::meeting("M2", "Retro", kNow - 26h, 3600);
  Meeting live = liveMeeting();
  sidebar.show({a, b}, live, true, false);
  ASSERT_EQ(sidebar.rows().size(), 2u);
  MeetingKey* row = sidebar.rows()[1];
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  QApplication::sendEvent(row, &enter);
  ASSERT_TRUE(row->isHovered());

  bool changedWhileOpen = false;
  QTimer probe;
  probe.setInterval(0);
  QObject::connect(&probe, &QTimer::timeout, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!menu) return;
    probe.stop();
    // The running meeting grows and a summary lands while the menu is open.
    live.segments.push_back(test::segment("L1", Meeting::Speaker::you, 1, "Hello."));
    a.summary = "## Summary\nDone.";
    sidebar.show({a, b}, live, true, false);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (QAction* action : menu->actions())
      if (action->text() == QStringLiteral("Delete")) action->trigger();
    menu->close();
    changedWhileOpen = true;
  });
  probe.start();
  QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, QPoint(10, 10), row->mapToGlobal(QPoint(10, 10)));
  QApplication::sendEvent(row, &menuEvent);
  ASSERT_TRUE(waitUntil([&] { return changedWhileOpen; }));
  EXPECT_EQ(removed, std::vector<std::string>{"M2"});
  ASSERT_EQ(sidebar.rows().size(), 2u);
  EXPECT_EQ(sidebar.rows()[1], row) << "the same row";
  EXPECT_TRUE(row->isHovered());
  sidebar.show({a}, live, true, false);  // deleted: its row goes
  ASSERT_EQ(sidebar.rows().size(), 1u);
  EXPECT_EQ(sidebar.rows()[0]->title(), QStringLiteral("Roadmap review"));
}

// What a sidebar's list shows, item by item: captions, rows by title, the
// live row, spacings.
QStringList listItems(MeetingSidebar& sidebar) {
  QStringList items;
  QLayout* layout = static_cast<QScrollArea*>(sidebar.list())->widget()->layout();
  for (int i = 0; i < layout->count(); ++i) {
    QWidget* w = layout->itemAt(i)->widget();
    if (auto* legend = qobject_cast<Legend*>(w))
      items << QStringLiteral("caption ") + legend->text();
    else if (auto* key = qobject_cast<MeetingKey*>(w))
      items << key->title();
    else if (w)
      items << w->objectName();
    else
      items << QStringLiteral("space %1").arg(layout->itemAt(i)->sizeHint().height());
  }
  return items;
}

// One meeting added or deleted in a long list moves or puts in only its own
// row (and its day's caption): every other row keeps its place in the
// layout, which is not filled again; the selection, the keyboard and the
// scroll stay.
TEST_F(MeetingViews, OneMeetingAddedOrDeletedTouchesOnlyItsOwnRow) {
  // Three weeks of meetings, a few days with none amid them.
  std::vector<Meeting> list;
  for (int i = 0; i < 300; ++i)
    list.push_back(test::meeting("M" + std::to_string(i), "Sync " + std::to_string(i),
                                 kNow - 1h - i * 5h - (i >= 150 ? 96h : 0h), 1800));
  const Meeting live = liveMeeting();
  const dates::TimePoint gap = list[149].startedAt - 48h;
  struct Case {
    const char* name;
    std::function<void(std::vector<Meeting>&)> change;
    bool running = true;
  };
  const auto at = [](std::vector<Meeting>& l, const char* id) {
    return std::find_if(l.begin(), l.end(), [id](const Meeting& m) { return m.id == id; });
  };
  // Newest first.
  const auto put = [](std::vector<Meeting>& l, Meeting m) {
    l.insert(std::find_if(l.begin(), l.end(), [&m](const Meeting& o) { return o.startedAt < m.startedAt; }), m);
  };
  const std::vector<Case> cases = {
      {"one added on top", [put](auto& l) { put(l, test::meeting("N1", "Call", kNow - 10min, 600)); }},
      {"one deleted amid its day", [](auto& l) { l.erase(l.begin() + 180); }},
      {"one added on a day of its own",
       [gap, put](auto& l) { put(l, test::meeting("N2", "Lone call", gap, 60)); }},
      {"the last of its day deleted", [at](auto& l) { l.erase(at(l, "N2")); }},
      {"one moved to another day", [at, put, gap](auto& l) {
         Meeting m = *at(l, "M200");
         l.erase(at(l, "M200"));
         m.startedAt = gap;
         put(l, m);
       }},
      {"the running meeting ends", [](auto&) {}, false},
  };
  MeetingWindowState state;
  MeetingSidebar sidebar(state, {});
  sidebar.setClock([] { return kNow; });
  sidebar.resize(250, 500);
  sidebar.QWidget::show();
  sidebar.show(list, live, true, false);
  QCoreApplication::processEvents();
  auto* scroll = static_cast<QScrollArea*>(sidebar.list());
  QLayout* layout = scroll->widget()->layout();
  state.setSelection(MeetingSelection::meeting("M120"));
  scroll->setFocus(Qt::OtherFocusReason);
  scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum() / 2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<QWidget*, QLayoutItem*> itemOf;
    for (int i = 0; i < layout->count(); ++i)
      if (QWidget* w = layout->itemAt(i)->widget()) itemOf[w] = layout->itemAt(i);
    const int scrolled = scroll->verticalScrollBar()->value();
    c.change(list);
    const bool running = c.running;
    sidebar.show(list, running ? std::optional<Meeting>(live) : std::nullopt, running, !running);
    QCoreApplication::processEvents();
    // A widget that stayed keeps its layout item: one taken out and put in
    // again would have a new one.
    int stayed = 0, putAgain = 0;
    for (int i = 0; i < layout->count(); ++i) {
      QWidget* w = layout->itemAt(i)->widget();
      if (const auto found = itemOf.find(w); w && found != itemOf.end()) {
        ++stayed;
        if (found->second != layout->itemAt(i)) ++putAgain;
      }
    }
    EXPECT_GE(stayed, int(list.size()) - 1);
    EXPECT_EQ(putAgain, 0) << "widgets put in the list again: " << putAgain << " of " << stayed;
    // As a sidebar given the list at once shows it.
    MeetingWindowState freshState;
    MeetingSidebar fresh(freshState, {});
    fresh.setClock([] { return kNow; });
    fresh.show(list, running ? std::optional<Meeting>(live) : std::nullopt, running, !running);
    EXPECT_EQ(listItems(sidebar), listItems(fresh));
    EXPECT_EQ(state.selection(), MeetingSelection::meeting("M120"));
    EXPECT_TRUE(sidebar.rows()[std::size_t(at(list, "M120") - list.begin())]->isSelected());
    EXPECT_EQ(sidebar.focusWidget(), scroll);
    EXPECT_EQ(scroll->verticalScrollBar()->value(), scrolled) << "the list scrolled";
  }
}

// Two files of one meeting (a sync tool's copy) list it once, however the
// list changes after.
TEST_F(MeetingViews, AMeetingListedTwiceShowsOnce) {
  const Meeting a = test::meeting("A", "Standup", kNow - 2h, 900);
  const Meeting b = test::meeting("B", "Review", kNow - 5h, 900);
  MeetingWindowState state;
  MeetingSidebar sidebar(state, {});
  sidebar.setClock([] { return kNow; });
  const std::vector<std::vector<Meeting>> lists = {{a, a, b}, {a, b, b}, {a}, {a, a}, {b, a, a, b}, {}};
  for (const auto& list : lists) {
    sidebar.show(list, std::nullopt, false, true);
    QCoreApplication::processEvents();
    std::vector<Meeting> once;
    for (const Meeting& m : list)
      if (std::none_of(once.begin(), once.end(), [&m](const Meeting& o) { return o.id == m.id; })) once.push_back(m);
    MeetingWindowState freshState;
    MeetingSidebar fresh(freshState, {});
    fresh.setClock([] { return kNow; });
    fresh.show(once, std::nullopt, false, true);
    EXPECT_EQ(listItems(sidebar), listItems(fresh)) << list.size() << " listed";
    EXPECT_EQ(sidebar.rows().size(), once.size());
  }
}

TEST_F(MeetingViews, TheLiveLightIsSteadyInAStillPicture) {
  MeetingWindowState state;
  MeetingSidebar sidebar(state, {});
  // An odd period: the light is dimmed on screen.
  const auto odd = dates::fromSecondsSinceReferenceDate(0.9);
  sidebar.setClock([odd] { return odd; });
  sidebar.show({}, liveMeeting(), true, false);
  EXPECT_EQ(sidebar.liveRow()->lightOpacity(), 0.3);
  Snapshot::set(&sidebar, true);
  sidebar.show({}, liveMeeting(), true, false);
  EXPECT_EQ(sidebar.liveRow()->lightOpacity(), 1.0);
}

struct WindowRig {
  test::FakeNotes notes;
  // Answers every request from the event loop, in German of a sort.
  MeetingTranslator translator{[](const std::string& text, std::function<void(MeetingTranslator::Outcome)> done) {
                                 QTimer::singleShot(0, [text, done] {
                                   done(MeetingTranslator::Translated{"(de) " + text, true});
                                 });
                               },
                               [] { return std::string("German"); }};
  DetailRig detail;
  MeetingWindowController controller{notes, translator, detail.services()};
  ~WindowRig() {
    if (controller.window()) delete controller.window();
  }
};

TEST_F(MeetingViews, WindowIsBuiltAgainAfterCloseWithTheSelectionKept) {
  WindowRig rig;
  rig.notes.meetings_ = {savedMeeting(), test::meeting("M2", "Retro", kNow - 26h)};
  rig.controller.show();
  QWidget* window = rig.controller.window();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->windowTitle(), QStringLiteral("Meeting Notes"));
  EXPECT_EQ(window->size(), QSize(900, 620));
  EXPECT_EQ(window->minimumSize(), QSize(680, 420));
  EXPECT_FALSE(window->windowFlags() & Qt::FramelessWindowHint);
  EXPECT_EQ(rig.controller.state().selection(), MeetingSelection::meeting("M1")) << "the newest by default";
  EXPECT_EQ(rig.controller.view()->detail(), MeetingNotesView::Detail::meeting);

  rig.controller.state().setSelection(MeetingSelection::meeting("M2"));
  QPointer<QWidget> closed(window);
  window->close();
  ASSERT_TRUE(waitUntil([&] { return closed.isNull(); })) << "dropped on close";
  EXPECT_EQ(rig.controller.window(), nullptr);
  rig.controller.show();
  ASSERT_NE(rig.controller.window(), nullptr);
  EXPECT_EQ(rig.controller.state().selection(), MeetingSelection::meeting("M2"));
  auto* detail = qobject_cast<MeetingDetailView*>(rig.controller.view()->detailWidget());
  ASSERT_NE(detail, nullptr);
  EXPECT_EQ(detail->meetingId(), "M2");

  // Deleting the selected meeting keeps the selection and shows the empty state.
  find<KeyButton>(detail, "deleteMeeting")->click();
  EXPECT_EQ(rig.controller.state().selection(), MeetingSelection::meeting("M2"));
  EXPECT_EQ(rig.controller.view()->detail(), MeetingNotesView::Detail::empty);
  // Either arrow then selects the first entry.
  QKeyEvent up(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier);
  QApplication::sendEvent(rig.controller.view()->sidebar()->list(), &up);
  EXPECT_EQ(rig.controller.state().selection(), MeetingSelection::meeting("M1"));
}

// The window opened before the saved meetings were read shows the newest
// once they are.
TEST_F(MeetingViews, AWindowOpenedBeforeTheListWasReadShowsTheNewestOnceItIs) {
  WindowRig rig;
  rig.notes.loading_ = true;
  rig.controller.show();
  EXPECT_EQ(rig.controller.state().selection(), std::nullopt);
  EXPECT_EQ(rig.controller.view()->detail(), MeetingNotesView::Detail::empty);
  rig.notes.loading_ = false;
  rig.notes.setMeetings({savedMeeting(), test::meeting("M2", "Retro", kNow - 26h)});
  EXPECT_EQ(rig.controller.state().selection(), MeetingSelection::meeting("M1"));
  EXPECT_EQ(rig.controller.view()->detail(), MeetingNotesView::Detail::meeting);
}

TEST_F(MeetingViews, OpeningWhileRecordingSelectsLiveAndTakeNotesNowToo) {
  WindowRig rig;
  rig.notes.meetings_ = {savedMeeting()};
  rig.controller.state().setSelection(MeetingSelection::meeting("M1"));
  rig.controller.show();
  EXPECT_EQ(rig.controller.state().selection(), MeetingSelection::meeting("M1")) << "not recording: kept";

  rig.controller.view()->sidebar()->noteButton()->click();
  EXPECT_EQ(rig.notes.calls, std::vector<std::string>{"start - -"});
  EXPECT_EQ(rig.controller.state().selection(), MeetingSelection::live());
  EXPECT_EQ(rig.controller.view()->detail(), MeetingNotesView::Detail::empty) << "no live meeting yet";
  rig.notes.phase_ = Phase::starting;
  rig.notes.setLive(liveMeeting());
  EXPECT_EQ(rig.controller.view()->detail(), MeetingNotesView::Detail::live);

  rig.controller.state().setSelection(MeetingSelection::meeting("M1"));
  rig.controller.show();
  EXPECT_EQ(rig.controller.state().selection(), MeetingSelection::live());
}

// --- The cards -----------------------------------------------------------------------

struct PromptRig {
  ManualBootClock clock;
  test::FakeNotes notes;
  int attentions = 0;
  std::vector<std::string> links;
  std::vector<std::string> opened;
  std::optional<std::string> link;
  std::vector<std::string> attendees;
  MeetingPrompt prompt{environment()};

  MeetingPrompt::Environment environment() {
    MeetingPrompt::Environment env;
    env.clock = &clock;
    env.notes = &notes;
    env.now = [] { return kNow; };
    env.playAttention = [this] { ++attentions; };
    env.openLink = [this](const std::string& l) { links.push_back(l); };
    env.openMeeting = [this](const std::string& id) { opened.push_back(id); };
    env.meetingLink = [this](const CalendarEvent&) { return link; };
    env.attendeeNames = [this](const CalendarEvent&) { return attendees; };
    env.fades = [] { return false; };
    return env;
  }
};

CalendarEvent upcoming(std::string title) {
  CalendarEvent e;
  e.id = "work/uid/";
  e.title = std::move(title);
  e.start = kNow + 121s;
  return e;
}

TEST_F(MeetingViews, TheCardSitsTopRightNeverTakesTheKeyboardAndStartsNotes) {
  PromptRig rig;
  EXPECT_EQ(MeetingPrompt::placement(QRect(0, 30, 1920, 1050), QSize(330, 170)), QPoint(1920 - 330 - 12, 38));
  rig.prompt.show({"Zoom", "us.zoom"});
  QWidget* panel = rig.prompt.panel();
  ASSERT_NE(panel, nullptr);
  EXPECT_TRUE(panel->windowFlags() & Qt::WindowDoesNotAcceptFocus);
  EXPECT_TRUE(panel->testAttribute(Qt::WA_ShowWithoutActivating));
  EXPECT_TRUE(panel->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_EQ(panel->width(), 330);
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_EQ(panel->pos(), MeetingPrompt::placement(area, panel->size()));
  EXPECT_EQ(rig.attentions, 1);
  find<KeyButton>(panel, "mainAction")->click();
  EXPECT_EQ(rig.notes.calls, std::vector<std::string>{"start Zoom us.zoom"});
  rig.notes.setPhase(Phase::starting);
  EXPECT_EQ(rig.prompt.panel(), nullptr) << "notes that start end the card";
  rig.notes.setPhase(Phase::idle);
  rig.prompt.show({"Zoom", "us.zoom"});
  find<KeyButton>(rig.prompt.panel(), "notNow")->click();
  EXPECT_EQ(rig.prompt.panel(), nullptr);
}

TEST_F(MeetingViews, ACardHidesAfterItsTimeAndACancelledHideNeverHidesTheNext) {
  PromptRig rig;
  rig.prompt.show({"Zoom", "us.zoom"});
  rig.clock.advance(20s);
  rig.prompt.showBrief(upcoming("Standup"), std::nullopt);  // replaces the prompt
  EXPECT_EQ(rig.attentions, 2);
  EXPECT_EQ(rig.clock.pendingAlarms(), 1u);
  rig.clock.advance(15s);  // past the prompt's 30 seconds
  ASSERT_NE(rig.prompt.panel(), nullptr);
  EXPECT_EQ(rig.prompt.card()->objectName(), QStringLiteral("meetingBriefCard"));
  rig.clock.advance(164s);
  EXPECT_NE(rig.prompt.panel(), nullptr);
  rig.clock.advance(1s);  // 180 seconds of the brief
  EXPECT_EQ(rig.prompt.panel(), nullptr);
}

TEST_F(MeetingViews, TheBriefShowsItsPeopleLastTimeAndPlansTheNotes) {
  PromptRig rig;
  rig.attendees = {"Mirel", "Tovan", "Ada", "Bo"};
  rig.link = "https://meet.example.com/abc";
  Meeting previous = savedMeeting();
  rig.prompt.showBrief(upcoming("Standup"), previous);
  QWidget* card = rig.prompt.card();
  EXPECT_EQ(find<Legend>(card, "countdown")->text(), QStringLiteral("In 3 min"));
  EXPECT_EQ(find<QLabel>(card, "people")->text(), QStringLiteral("With Mirel, Tovan and 2 more"));
  QStringList last;
  for (QLabel* l : card->findChildren<QLabel*>(QStringLiteral("lastTime"))) last << l->text();
  EXPECT_EQ(last, (QStringList{QStringLiteral("\u00B7 Mirel: send the deck"), QStringLiteral("\u00B7 Tovan: book the room")}));
  find<KeyButton>(card, "openLastNotes")->click();
  EXPECT_EQ(rig.opened, std::vector<std::string>{"M1"});
  EXPECT_NE(rig.prompt.panel(), nullptr) << "the brief stays";
  KeyButton* join = find<KeyButton>(card, "mainAction");
  EXPECT_EQ(join->text(), QStringLiteral("Join & Take Notes"));
  join->click();
  EXPECT_EQ(rig.links, std::vector<std::string>{"https://meet.example.com/abc"});
  EXPECT_EQ(rig.notes.planned_, rig.clock.now() + 900s);
  EXPECT_EQ(rig.prompt.panel(), nullptr);

  // No title, no people, no link, no previous notes.
  PromptRig bare;
  bare.prompt.showBrief(upcoming(""), std::nullopt);
  QWidget* plain = bare.prompt.card();
  EXPECT_EQ(find<QLabel>(plain, "briefTitle")->text(), QStringLiteral("Meeting"));
  EXPECT_EQ(find<QLabel>(plain, "people"), nullptr);
  EXPECT_EQ(find<KeyButton>(plain, "openLastNotes"), nullptr);
  find<KeyButton>(plain, "mainAction")->click();
  EXPECT_TRUE(bare.links.empty());
  EXPECT_EQ(bare.notes.planned_, bare.clock.now() + 900s);
}

bool near(const QColor& a, const QColor& b) { return testing::nearColour(a, b); }

// A title too long for two lines shows two whole lines, the second cut with
// "…": no line is cut through.
TEST_F(MeetingViews, ALongBriefTitleTakesTwoLinesThenAnEllipsis) {
  PromptRig rig;
  const QString title = QStringLiteral(
      "Quarterly planning with the platform, design, research and support teams about the roadmap for next year");
  rig.prompt.showBrief(upcoming(title.toStdString()), std::nullopt);
  QWidget* card = rig.prompt.card();
  auto* label = find<QLabel>(card, "briefTitle");
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->text(), title);
  const int line = QFontMetrics(label->font()).lineSpacing();
  EXPECT_EQ(label->height(), 2 * line);
  const QImage picture = card->grab().toImage();
  picture.save(outputPath("meeting-brief-long-title.png"));
  // Above the first line's letters, paper: a line cut through leaves ink at
  // the label's top edge.
  const QRect box(label->mapTo(card, QPoint(0, 0)), label->size());
  const QColor paper = Theme::paper.resolved(Theme::appearanceOf(card));
  int inked = 0;
  for (int y = box.top(); y < box.top() + 2; ++y)
    for (int x = box.left(); x <= box.right(); ++x) inked += !near(picture.pixelColor(x, y), paper);
  EXPECT_EQ(inked, 0);
  auto* clamped = qobject_cast<ClampedLabel*>(label);
  ASSERT_NE(clamped, nullptr);
  const QStringList shown = clamped->shownLines();
  ASSERT_EQ(shown.size(), 2);
  EXPECT_TRUE(shown[0].startsWith(QStringLiteral("Quarterly planning")));
  EXPECT_TRUE(shown[1].endsWith(QChar(0x2026))) << shown[1].toStdString();
  // A short title keeps its one line.
  rig.prompt.showBrief(upcoming("Standup"), std::nullopt);
  auto* shortTitle = find<QLabel>(rig.prompt.card(), "briefTitle");
  EXPECT_EQ(shortTitle->height(), line);
}


// --- Pictures ------------------------------------------------------------------------

// Why a meeting's notes ended stays beside its summary, once; a meeting
// that could not be written says so in its detail and its row until it is.
TEST_F(MeetingViews, AMeetingSaysWhyItEndedAndWhileItIsNotSaved) {
  const std::string why = "Notes stopped: the sound server (PulseAudio or PipeWire) went away and didn't come back.";
  const std::string full = "Could not write the file \"/home/u/.local/share/Velmo/Meetings/M1.json\": No space left on device.";
  for (const bool summarized : {true, false}) {
    for (const bool dark : {false, true}) {
      WindowRig rig;
      Meeting m = savedMeeting();
      m.endNote = why;
      if (!summarized) m.summary.reset();
      rig.notes.lastError_ = why;
      rig.notes.meetings_ = {m, test::meeting("M2", "Retro", kNow - 26h)};
      rig.notes.unsaved_ = {{"M1", full}};
      rig.controller.show();
      QWidget* window = rig.controller.window();
      const Appearance appearance = dark ? Appearance::dark : Appearance::light;
      Theme::setAppearance(window, appearance);
      Snapshot::set(window, true);
      QCoreApplication::processEvents();
      const std::string name = std::string(summarized ? "summarized" : "unsummarized") + (dark ? " dark" : " light");
      int shown = 0;
      for (const QLabel* label : window->findChildren<QLabel*>())
        if (label->text().toStdString() == why && label->isVisible()) ++shown;
      EXPECT_EQ(shown, 1) << name;
      auto* note = find<QLabel>(window, "endNote");
      ASSERT_NE(note, nullptr) << name;
      EXPECT_TRUE(note->isVisible()) << name;
      auto* unsaved = find<QLabel>(window, "notSaved");
      ASSERT_NE(unsaved, nullptr) << name;
      EXPECT_EQ(unsaved->text().toStdString(),
                "Not saved yet: " + full + " Velmo tries again when there's room, and as it quits.");
      ASSERT_EQ(rig.controller.view()->sidebar()->rows().size(), 2u);
      EXPECT_TRUE(rig.controller.view()->sidebar()->rows()[0]->detail().endsWith(QStringLiteral(" \u00B7 Not saved")))
          << rig.controller.view()->sidebar()->rows()[0]->detail().toStdString();
      EXPECT_FALSE(rig.controller.view()->sidebar()->rows()[1]->detail().contains(QStringLiteral("Not saved")));
      ASSERT_TRUE(window->grab().toImage().save(
          outputPath(QString::fromStdString("meeting-ended-" + std::string(summarized ? "summary-" : "") +
                                            (dark ? "dark" : "light") + ".png"))));

      // Written at last.
      rig.notes.setUnsaved({});
      QCoreApplication::processEvents();
      EXPECT_EQ(find<QLabel>(window, "notSaved"), nullptr) << name;
      EXPECT_FALSE(rig.controller.view()->sidebar()->rows()[0]->detail().contains(QStringLiteral("Not saved")));
      EXPECT_NE(find<QLabel>(window, "endNote"), nullptr) << name;
    }
  }
}

TEST_F(MeetingViews, PicturesInBothAppearances) {
  for (const bool dark : {false, true}) {
    const Appearance appearance = dark ? Appearance::dark : Appearance::light;
    const QString side = dark ? QStringLiteral("dark") : QStringLiteral("light");

    WindowRig rig;
    Meeting m = savedMeeting();
    rig.notes.meetings_ = {m, test::meeting("M2", "Retro", kNow - 26h)};
    rig.controller.show();
    QWidget* window = rig.controller.window();
    Theme::setAppearance(window, appearance);
    Snapshot::set(window, true);
    QCoreApplication::processEvents();
    const QImage saved = window->grab().toImage();
    ASSERT_TRUE(saved.save(outputPath("meeting-window-" + side + ".png")));
    // The sidebar's well and the detail's paper.
    EXPECT_TRUE(near(saved.pixelColor(5, 600), Theme::well.resolved(appearance)));
    EXPECT_TRUE(near(saved.pixelColor(120, 400), Theme::well.resolved(appearance))) << "under the rows";
    EXPECT_TRUE(near(saved.pixelColor(890, 600), Theme::paper.resolved(appearance)));

    rig.notes.phase_ = Phase::recording;
    Meeting live = liveMeeting();
    live.startedAt = dates::now() - 754s;  // the window's clocks run on the real one
    live.segments = {test::segment("L1", Meeting::Speaker::others, 2, "Can everyone see my screen?"),
                     test::segment("L2", Meeting::Speaker::you, 5, "Yes, go ahead.")};
    rig.notes.volatile_ = {{Meeting::Speaker::others, "So the first slide shows"}};
    rig.notes.lastError_ = "Velmo can't hear the call's sound.";
    rig.translator.setOn(true);
    rig.notes.setLive(live);
    rig.controller.show();
    auto* liveView = qobject_cast<LiveMeetingView*>(rig.controller.view()->detailWidget());
    ASSERT_NE(liveView, nullptr);
    liveView->translateToggle()->setSegments({});  // as if the lines had just come
    liveView->translateToggle()->setSegments(live.segments);
    ASSERT_TRUE(waitUntil([&] { return rig.translator.translations().size() == 2; }));
    QCoreApplication::processEvents();
    ASSERT_TRUE(window->grab().toImage().save(outputPath("meeting-live-" + side + ".png")));
    rig.notes.lastError_.reset();
    emit rig.notes.lastErrorChanged();
    for (const char* problem : {"Can't hear anything: the sound server stopped. Notes go on when it's back.",
                                "Can't hear your microphone: the sound input isn't one now. Notes go on when it is."}) {
      rig.notes.setHearing(problem);
      // Laid out anew (a line that wraps takes a second pass).
      QLabel* hearing = liveView->hearingLabel();
      ASSERT_TRUE(waitUntil([&] {
        return hearing->isVisible() && hearing->text() == QString::fromUtf8(problem) &&
               hearing->height() >= hearing->heightForWidth(hearing->width()) &&
               liveView->scrollArea()->y() >= liveView->hearingRow()->y() + liveView->hearingRow()->height();
      }));
      const QString picture = QString::fromUtf8(problem).contains(QStringLiteral("microphone"))
                                  ? QStringLiteral("meeting-live-no-microphone-")
                                  : QStringLiteral("meeting-live-deaf-");
      ASSERT_TRUE(window->grab().toImage().save(outputPath(picture + side + ".png")));
      EXPECT_LT(hearing->height(), 2 * QFontMetrics(hearing->font()).lineSpacing()) << "one line: " << problem;
    }
    rig.notes.setHearing(std::nullopt);
    rig.notes.setAudioLeft(108);
    rig.notes.setPhase(Phase::finishing);
    QCoreApplication::processEvents();
    ASSERT_TRUE(window->grab().toImage().save(outputPath("meeting-finishing-" + side + ".png")));
    EXPECT_TRUE(liveView->audioLeftLabel()->isVisible());
    rig.notes.setAudioLeft(0);

    rig.notes.phase_ = Phase::idle;
    rig.notes.lastError_.reset();
    rig.notes.setMeetings({});
    rig.notes.setLive(std::nullopt);
    QCoreApplication::processEvents();
    ASSERT_EQ(rig.controller.view()->detail(), MeetingNotesView::Detail::empty);
    ASSERT_TRUE(window->grab().toImage().save(outputPath("meeting-empty-" + side + ".png")));
    auto* emptyList = find<QLabel>(window, "emptyList");
    ASSERT_NE(emptyList, nullptr);
    EXPECT_TRUE(emptyList->isVisible());
    EXPECT_TRUE(rig.controller.view()->sidebar()->rows().empty());
    rig.translator.setOn(false);

    PromptRig prompt;
    prompt.prompt.show({"Zoom", "us.zoom"});
    Theme::setAppearance(prompt.prompt.panel(), appearance);
    const QImage card = prompt.prompt.panel()->grab().toImage();
    ASSERT_TRUE(card.save(outputPath("meeting-prompt-" + side + ".png")));
    EXPECT_TRUE(near(card.pixelColor(card.width() / 2, card.height() - 24), Theme::paper.resolved(appearance)));
    EXPECT_TRUE(near(card.pixelColor(card.width() - 7, card.height() / 2), Theme::drop.resolved(appearance)));
    prompt.attendees = {"Mirel", "Tovan", "Ada", "Bo"};
    prompt.link = "https://meet.example.com/abc";
    prompt.prompt.showBrief(upcoming("Weekly planning"), savedMeeting());
    Theme::setAppearance(prompt.prompt.panel(), appearance);
    ASSERT_TRUE(prompt.prompt.panel()->grab().toImage().save(outputPath("meeting-brief-" + side + ".png")));
  }
}

}  // namespace
}  // namespace velmo
