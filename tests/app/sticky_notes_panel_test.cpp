#include "app/quick/sticky_notes_panel.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "app/foundation/app_settings.h"
#include "app/foundation/toast.h"
#include "app/quick/note_dictation.h"
#include "app/quick/quick_panel.h"
#include "app/quick/sticky_note_store.h"
#include "app/quick/sticky_notes_view.h"
#include "platform/boot_clock.h"
#include "qt/fake_voice.h"
#include "qt/test_home.h"
#include "qt/wait_until.h"

namespace velmo {
namespace VELMO_UNITY_ID {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Color = StickyNote::Color;
using Sound = SoundDesign::Sound;
using testing::waitUntil;

class StickyPanelModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string dir = testing::testHome() + "/sticky-panel-" + info->name();
    fs::remove_all(dir);
    file_ = dir + "/StickyNotes.json";
    store_ = std::make_unique<StickyNoteStore>(file_, &toast_);
    ASSERT_TRUE(waitUntil([&] { return store_->isLoaded(); }));
    model_ = std::make_unique<StickyPanelModel>(services());
  }

  StickyPanelModel::Services services() {
    StickyPanelModel::Services s;
    s.store = store_.get();
    s.dictation = voice_.dictation.get();
    s.clock = &clock_;
    s.playCue = [this](Sound sound) { cues_.push_back(sound); };
    s.putOnClipboard = [this](const std::string& text) { clipboard_.push_back(text); };
    return s;
  }

  std::string file_;
  Toast toast_;
  std::unique_ptr<StickyNoteStore> store_;
  testing::FakeVoice voice_;
  ManualBootClock clock_;
  std::unique_ptr<StickyPanelModel> model_;
  std::vector<Sound> cues_;
  std::vector<std::string> clipboard_;
};

TEST(StickyPanelModel, DictatedTextJoinsWithOneSpaceOrAfterALineBreak) {
  struct Case {
    std::string existing, dictated, joined;
  };
  for (const Case& c : {Case{"A", "B", "A B"}, Case{"A\n", "B", "A\nB"}, Case{"", "B", "B"}, Case{"A ", "B", "A  B"}}) {
    EXPECT_EQ(StickyPanelModel::joined(c.existing, c.dictated), c.joined) << "[" << c.existing << "]";
  }
}

TEST(StickyPanelModel, NoteColoursAreDimmedInTheDarkAndInkStaysTheSame) {
  const QColor dark = StickyPanelModel::paper(Color::yellow, Appearance::dark);
  EXPECT_NEAR(dark.redF(), 0.8712, 1e-4);
  EXPECT_NEAR(dark.greenF(), 0.8008, 1e-4);
  EXPECT_NEAR(dark.blueF(), 0.4928, 1e-4);
  struct Case {
    Color color;
    double r, g, b;
  };
  for (const Case& c : {Case{Color::yellow, 0.99, 0.91, 0.56}, Case{Color::pink, 0.98, 0.79, 0.83},
                        Case{Color::blue, 0.75, 0.86, 0.97}, Case{Color::green, 0.79, 0.91, 0.72},
                        Case{Color::orange, 0.99, 0.82, 0.63}, Case{Color::purple, 0.86, 0.81, 0.96}}) {
    const QColor light = StickyPanelModel::paper(c.color, Appearance::light);
    const QColor darkened = StickyPanelModel::paper(c.color, Appearance::dark);
    EXPECT_NEAR(light.redF(), c.r, 1e-4) << sticky_color::rawValue(c.color);
    EXPECT_NEAR(light.greenF(), c.g, 1e-4);
    EXPECT_NEAR(light.blueF(), c.b, 1e-4);
    EXPECT_NEAR(darkened.redF(), c.r * 0.88, 1e-4);
    EXPECT_NEAR(darkened.blueF(), c.b * 0.88, 1e-4);
  }
  EXPECT_EQ(StickyPanelModel::ink(), QColor::fromRgbF(0.13f, 0.12f, 0.10f));
}

TEST_F(StickyPanelModelTest, StickAddsTheDraftInItsColourAndEmptiesIt) {
  model_->setDraftColor(Color::green);
  model_->setDraft("   \n ");
  model_->stick();
  EXPECT_TRUE(store_->notes().empty());
  EXPECT_EQ(model_->draft(), "   \n ");
  EXPECT_TRUE(cues_.empty());

  model_->setDraft("  two words\n");
  model_->stick();
  ASSERT_EQ(store_->notes().size(), 1u);
  EXPECT_EQ(store_->notes()[0].text, "two words");
  EXPECT_EQ(store_->notes()[0].color, Color::green);
  EXPECT_EQ(model_->draft(), "");
  EXPECT_EQ(model_->draftColor(), Color::green);
  EXPECT_EQ(cues_, std::vector<Sound>{Sound::done});
}

TEST_F(StickyPanelModelTest, EachCopyKeepsItsMarkForItsOwnFullTime) {
  const StickyNote a = *store_->add("A", Color::yellow);
  const StickyNote b = *store_->add("B", Color::pink);
  model_->copy(a);
  EXPECT_EQ(clipboard_, std::vector<std::string>{"A"});
  EXPECT_EQ(cues_, std::vector<Sound>{Sound::copy});
  EXPECT_EQ(model_->copied(), a.id);
  clock_.advance(1s);
  model_->copy(b);
  EXPECT_EQ(model_->copied(), b.id);
  clock_.advance(500ms);  // A's time is up; B's mark stays
  EXPECT_EQ(model_->copied(), b.id);
  clock_.advance(850ms);
  EXPECT_EQ(model_->copied(), b.id);
  clock_.advance(100ms);
  EXPECT_EQ(model_->copied(), std::nullopt);
}

TEST_F(StickyPanelModelTest, TheMicrophonesToggleAndDeliverWhereTheDictationWasAimed) {
  model_->setDraft("A");
  model_->dictateIntoDraft();
  EXPECT_TRUE(voice_.dictation->starting());
  // The editor's microphone while the composer's dictation starts stops it.
  const StickyNote note = *store_->add("note", Color::blue);
  model_->dictateInto(note.id);
  EXPECT_EQ(voice_.recorder->starts, 1);
  voice_.finish("B");
  EXPECT_EQ(model_->draft(), "A B");
  EXPECT_EQ(store_->note(note.id)->text, "note");

  model_->dictateInto(note.id);
  voice_.finish("more");
  EXPECT_EQ(store_->note(note.id)->text, "note more");
}

TEST_F(StickyPanelModelTest, DeletingTheNoteADictationIsAimedAtTurnsTheMicrophoneOff) {
  const StickyNote target = *store_->add("target", Color::yellow);
  const StickyNote other = *store_->add("other", Color::yellow);
  struct Case {
    const char* name;
    bool recording;  // else still starting
    std::string deleted;
    bool cancelled;
  };
  for (const Case& c : {Case{"another note", true, other.id, false}, Case{"while recording", true, target.id, true},
                        Case{"while starting", false, target.id, true}}) {
    SCOPED_TRACE(c.name);
    if (!store_->note(target.id)) store_->undoDelete();
    if (!store_->note(other.id)) store_->undoDelete();
    model_->dictateInto(target.id);
    if (c.recording) voice_.recorder->comeUp();
    const int cancels = voice_.recorder->cancels;
    model_->deleteNote(c.deleted);
    EXPECT_FALSE(store_->note(c.deleted));
    EXPECT_EQ(voice_.recorder->cancels > cancels, c.cancelled);
    EXPECT_EQ(voice_.dictation->isActive(), !c.cancelled);
    if (voice_.dictation->isActive()) voice_.dictation->cancel();
    if (voice_.recorder->pending) voice_.recorder->comeUp();
  }
}

TEST_F(StickyPanelModelTest, TheBoardGoingAwayUnseenEndsOnlyItsOwnDictationAndKeepsItsWords) {
  model_->setDraft("Idea:");
  model_->dictateIntoDraft();
  voice_.recorder->comeUp();
  model_->finishBoardDictation();
  EXPECT_FALSE(voice_.dictation->isActive());
  ASSERT_EQ(voice_.transcripts.size(), 1u) << "what was said is written down";
  voice_.transcripts.front().done(std::string("call the printer"), std::nullopt);
  voice_.transcripts.clear();
  EXPECT_EQ(model_->draft(), "Idea: call the printer");

  // The held notes key's dictation is not the board's.
  voice_.dictation->start([](std::string) {});
  voice_.recorder->comeUp();
  model_->finishBoardDictation();
  EXPECT_TRUE(voice_.dictation->isRecording());
  voice_.dictation->cancel();
}

// --- the panel ---------------------------------------------------------------------------

TEST(StickyNotesPanelPlacement, OnThePointersScreenCentredATenthBelowTheTop) {
  using Screen = StickyNotesPanel::Screen;
  const std::vector<Screen> screens = {{QRect(0, 0, 1280, 1024), QRect(0, 30, 1280, 994), true},
                                       {QRect(1280, 0, 1920, 1080), QRect(1280, 0, 1920, 1040), false}};
  struct Case {
    const char* name;
    QPoint pointer;
    std::optional<QPoint> topLeft;
  };
  for (const Case& c : {Case{"second screen", QPoint(1500, 500), QPoint(1280 + 960 - 310, 104)},
                        Case{"first screen", QPoint(10, 10), QPoint(640 - 310, 30 + 99)},
                        Case{"off every screen: the main one", QPoint(-50, -50), QPoint(640 - 310, 30 + 99)}}) {
    EXPECT_EQ(StickyNotesPanel::placement(c.pointer, screens), c.topLeft) << c.name;
  }
  EXPECT_EQ(StickyNotesPanel::placement(QPoint(0, 0), {}), std::nullopt);
}

class StickyNotesPanelTest : public StickyPanelModelTest {
 protected:
  void SetUp() override {
    StickyPanelModelTest::SetUp();
    StickyNotesPanel::Services s;
    s.settings = &AppSettings::shared();
    s.pointer = [] { return QPoint(5, 5); };
    panel_ = std::make_unique<StickyNotesPanel>(s, services());
  }
  void TearDown() override { panel_.reset(); }
  StickyPanelModel& model() { return panel_->model(); }

  std::unique_ptr<StickyNotesPanel> panel_;
};

TEST_F(StickyNotesPanelTest, ShowReplacesAGivenDraftAndColourAndAlwaysClearsSearchAndEditor) {
  const StickyNote note = *store_->add("open me", Color::yellow);
  model().setDraft("old");
  model().setQuery("milk");
  model().setEditing(note.id);
  panel_->show(std::string("new text"), Color::green, false);
  EXPECT_TRUE(panel_->isVisible());
  EXPECT_EQ(panel_->panel()->size(), QSize(620, 600));
  EXPECT_EQ(model().draft(), "new text");
  EXPECT_EQ(model().draftColor(), Color::green);
  EXPECT_EQ(model().query(), "");
  EXPECT_EQ(model().editing(), std::nullopt);
  EXPECT_TRUE(model().revealed());
  const int focus = model().focusComposer();

  model().setQuery("x");
  panel_->show(std::nullopt, std::nullopt, false);
  EXPECT_EQ(model().draft(), "new text");
  EXPECT_EQ(model().draftColor(), Color::green);
  EXPECT_EQ(model().query(), "");
  EXPECT_EQ(model().focusComposer(), focus + 1);
}

TEST_F(StickyNotesPanelTest, CloseDropsEmptiedNotesWritesAtOnceAndDiscardsARecording) {
  const StickyNote kept = *store_->add("kept", Color::yellow);
  const StickyNote emptied = *store_->add("soon empty", Color::yellow);
  panel_->show(std::nullopt, std::nullopt, false);
  model().setEditing(emptied.id);
  store_->update(emptied.id, [](StickyNote& n) { n.text = "  "; });
  model().setDraft("draft");
  model().dictateIntoDraft();
  voice_.recorder->comeUp();
  const auto saves = store_->saveCount();

  panel_->close();
  EXPECT_FALSE(panel_->isVisible());
  EXPECT_FALSE(voice_.dictation->isActive());
  EXPECT_TRUE(voice_.transcripts.empty());  // discarded, not transcribed
  EXPECT_EQ(model().editing(), std::nullopt);
  EXPECT_EQ(model().draft(), "draft");
  EXPECT_FALSE(store_->hasPendingSave());
  store_->waitForWrites();
  EXPECT_GT(store_->saveCount(), saves);
  ASSERT_EQ(store_->notes().size(), 1u);
  EXPECT_EQ(store_->notes()[0].id, kept.id);
}

TEST_F(StickyNotesPanelTest, HidingUnseenCancelsTheBoardsDictation) {
  panel_->show(std::nullopt, std::nullopt, false);
  model().dictateIntoDraft();
  voice_.recorder->comeUp();
  ASSERT_TRUE(panel_->panel()->onAutoHide);
  panel_->panel()->orderOut();
  panel_->panel()->onAutoHide();
  EXPECT_FALSE(voice_.dictation->isActive());
}

TEST_F(StickyNotesPanelTest, ShowWithDictateTogglesDictationIntoTheDraft) {
  panel_->show(std::nullopt, std::nullopt, true);
  EXPECT_TRUE(voice_.dictation->starting());
  panel_->show(std::nullopt, std::nullopt, true);
  voice_.finish("spoken");
  EXPECT_EQ(model().draft(), "spoken");
}

}  // namespace
}  // namespace velmo
