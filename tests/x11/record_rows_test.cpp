// The record pages (Assistants, Projects, Routines) of the settings window
// under real hands, on a real desktop, with 500 records of realistic length:
// what is typed right after a click on a row lands in its editor as it
// opens; a double click or a held key acts once; and rows moved while an
// editor eases (another row opened, the wheel, a new window size, a delete)
// end in their places, the keyboard never left on a delete key or a
// selected text.
#include <gtest/gtest.h>

#include <QAbstractAnimation>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/automation/assistants_settings.h"
#include "app/automation/projects_settings.h"
#include "app/automation/record_list_page.h"
#include "app/automation/routines_settings.h"
#include "app/automation/settings_rows.h"
#include "app/foundation/app_settings.h"
#include "app/look/handheld_form.h"
#include "app/look/held_keys.h"
#include "app/look/elided_label.h"
#include "app/look/key_button.h"
#include "app/look/theme.h"
#include "app/settings/settings_window.h"
#include "core/process.h"
#include "core/uuid.h"
#include "hand_typing.h"
#include "keyboard_helpers.h"
#include "pointer_helpers.h"
#include "settings_pages.h"
#include "x11/x11_session.h"

namespace velmo::test::x11 {
namespace VELMO_UNITY_ID {

constexpr int kRecords = 500;
constexpr int kMiddle = kRecords / 2;

const std::string kNotes =
    "Keep answers short. The client prefers British spelling, plain words and no exclamation marks.\n"
    "Deadlines are on Fridays; mention them when a task is late.";

// A page's records and how to reach them, for a table of pages.
struct ListKind {
  const char* page;
  const char* addKey;
  std::function<void()> write;  // kRecords records of realistic length
  std::function<std::size_t()> count;
  std::function<std::string(std::size_t)> name;   // as stored now
  std::function<std::string(std::size_t)> notes;  // the long text, as stored now
};

std::string recordName(const char* kind, std::size_t i) {
  return std::string(kind) + " for the spring catalogue launch, client " + std::to_string(i);
}

ListKind projectsKind() {
  AppSettings& s = AppSettings::shared();
  return {"Projects", "New Project",
          [&s] {
            std::vector<Project> list;
            for (std::size_t i = 0; i < kRecords; ++i) {
              Project p = projects::newProject(i);
              p.name = recordName("Project", i);
              p.instructions = kNotes;
              p.files = {"/home/sam/Documents/clients/spring/brief.md", "/home/sam/Documents/clients/prices.csv"};
              list.push_back(p);
            }
            s.setActiveProjectID(std::string());
            s.setProjects(list);
          },
          [&s] { return s.projects().size(); }, [&s](std::size_t i) { return s.projects().at(i).name; },
          [&s](std::size_t i) { return s.projects().at(i).instructions; }};
}

ListKind assistantsKind() {
  AppSettings& s = AppSettings::shared();
  return {"Assistants", "Add Assistant",
          [&s] {
            std::vector<Assistant> list;
            for (std::size_t i = 0; i < kRecords; ++i) {
              Assistant a = assistants::newAssistant(i);
              a.name = recordName("Assistant", i);
              a.instructions = kNotes;
              list.push_back(a);
            }
            s.setAssistants(list);
          },
          [&s] { return s.assistants().size(); }, [&s](std::size_t i) { return s.assistants().at(i).name; },
          [&s](std::size_t i) { return s.assistants().at(i).instructions; }};
}

ListKind routinesKind() {
  AppSettings& s = AppSettings::shared();
  return {"Routines", "New Routine",
          [&s] {
            std::vector<Routine> list;
            for (std::size_t i = 0; i < kRecords; ++i) {
              Routine r;
              r.id = uuid::make();
              r.name = recordName("Routine", i);
              r.prompt = kNotes;
              r.hour = 8;
              r.weekdays = {2, 3, 4, 5, 6};
              r.enabled = false;
              list.push_back(r);
            }
            s.setRoutines(list);
          },
          [&s] { return s.routines().size(); }, [&s](std::size_t i) { return s.routines().at(i).name; },
          [&s](std::size_t i) { return s.routines().at(i).prompt; }};
}

// The animations running in the window, for a failure's message.
std::string runningAnimations(QWidget* window) {
  std::string out;
  for (const QAbstractAnimation* a : window->findChildren<QAbstractAnimation*>()) {
    if (a->state() != QAbstractAnimation::Running) continue;
    out += std::string(a->parent() != nullptr ? a->parent()->metaObject()->className() : "?") + " at " +
           std::to_string(a->currentTime()) + " of " + std::to_string(a->duration()) + " ms; ";
  }
  return out;
}

// Writes the records and opens the settings window on their page, still.
RecordListPage* showPage(const ListKind& kind) { return showRecordPage(kind.page, kind.write); }

RowHeader* headerNamed(RecordListPage* page, const std::string& name) {
  for (RowHeader* header : page->findChildren<RowHeader*>())
    if (header->accessibleName() == QString::fromStdString(name)) return header;
  return nullptr;
}

// The row (the card's row widget) a widget stands in.
QWidget* rowOf(QWidget* inner) {
  for (QWidget* w = inner; w != nullptr && w->parentWidget() != nullptr; w = w->parentWidget())
    if (qobject_cast<HandheldSectionCard*>(w->parentWidget()->parentWidget())) return w;
  return nullptr;
}

QWidget* editorOf(QWidget* row) {
  auto* frame = row->findChild<DisclosureFrame*>();
  return frame != nullptr ? frame->editor() : nullptr;
}

HandheldSectionCard* cardOf(RecordListPage* page) { return page->section()->card(); }

// The header of the middle record, scrolled to near the top of the view,
// with the rows after it below.
RowHeader* middleHeader(RecordListPage* page, const ListKind& kind) {
  RowHeader* header = headerNamed(page, kind.name(kMiddle));
  if (header == nullptr) return nullptr;
  page->verticalScrollBar()->setValue(header->mapTo(page->widget(), QPoint(0, 0)).y() - 80);
  waitUntil([&] { return !animating(page->window()); });
  return header;
}

// One xdotool program of a hand's moves, this thread serving Qt meanwhile.
bool runHand(std::vector<std::string> arguments) {
  auto done = std::make_shared<std::atomic<int>>(0);
  process::Options options;
  options.executable = "xdotool";
  options.arguments = std::move(arguments);
  auto child = process::Child::start(options, {{}, [done](int status) { *done = status == 0 ? 1 : 2; }});
  return waitUntil([&] { return *done != 0; }, 60s) && *done == 1;
}

// A click as a hand makes it (the button down 90 ms), then, 50 ms after it
// is up, `text` typed by hand (see hand_typing.h): well within the 200 ms
// the editor takes to open.
std::vector<std::string> clickThenType(const std::string& text) {
  std::vector<std::string> moves{"mousedown", "1", "sleep", "0.09", "mouseup", "1", "sleep", "0.05"};
  for (const std::string& move : xdotoolMoves(handMoves(text))) moves.push_back(move);
  return moves;
}

// Rows of the card that stand over one another, among those the view
// shows (rows out of view may wait for their place until the easing ends).
std::string overlapsInView(HandheldSectionCard* card) {
  const QRect view = card->visibleRegion().boundingRect();
  std::string out;
  const QWidget* last = nullptr;
  for (int i = 0; i < card->rowCount(); ++i) {
    const QWidget* holder = card->row(i)->parentWidget();
    if (holder->isHidden() || !holder->geometry().intersects(view)) continue;
    if (last != nullptr && last->geometry().bottom() >= holder->geometry().top())
      out += "row " + std::to_string(i) + " at " + std::to_string(holder->y()) + " over the one above, ending at " +
             std::to_string(last->geometry().bottom()) + "; ";
    last = holder;
  }
  return out;
}

// Rows at rest that are not where the card's layout puts them.
std::string outOfPlace(HandheldSectionCard* card) {
  std::vector<std::pair<QWidget*, QRect>> before;
  for (int i = 0; i < card->rowCount(); ++i)
    if (QWidget* holder = card->row(i)->parentWidget(); !holder->isHidden()) before.push_back({holder, holder->geometry()});
  card->layout()->invalidate();
  card->layout()->activate();
  std::string out;
  for (std::size_t i = 0; i < before.size(); ++i) {
    const auto& [holder, was] = before[i];
    if (holder->geometry() != was)
      out += "row " + std::to_string(i) + " stood at " + std::to_string(was.y()) + "+" + std::to_string(was.height()) +
             ", belongs at " + std::to_string(holder->y()) + "+" + std::to_string(holder->height()) + "; ";
  }
  return out;
}

QString picturePath(const QString& name) {
  const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/look/record_rows");
  QDir().mkpath(dir);
  return dir + QLatin1Char('/') + name + QStringLiteral(".png");
}

// Typed right after a click on a row's header, while its editor is still
// opening, as a hand types (keys overlapping, Shift held across capitals,
// Caps Lock tapped mid-word, Tab): every key lands, in order and case, in
// the field that shows the caret, and the row stays open.
TEST(DesktopRecordRows, TypingRightAfterAClickLandsInTheOpeningEditor) {
  enum class Lands { name, notes };
  struct Case {
    const char* name;
    ListKind kind;
    bool chevron;  // the click on the row's "Details" key rather than its header
    const char* typed;
    std::string shows;  // what the hand leaves in the field
    Lands lands;
  };
  const Case cases[] = {
      {"a project", projectsKind(), false, " Spring QUick qu\u21EAick\u21EA plan", " Spring QUick quICK plan", Lands::name},
      {"an assistant", assistantsKind(), false, " Spring QUick qu\u21EAick\u21EA plan", " Spring QUick quICK plan",
       Lands::name},
      {"a routine", routinesKind(), false, " Spring QUick qu\u21EAick\u21EA plan", " Spring QUick quICK plan", Lands::name},
      {"a project's Details key", projectsKind(), true, " and Autumn", " and Autumn", Lands::name},
      {"a project, Tab on to its notes", projectsKind(), false, "<Tab>Ask me First. ", "Ask me First. ", Lands::notes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordListPage* page = showPage(c.kind);
    ASSERT_NE(page, nullptr);
    RowHeader* header = middleHeader(page, c.kind);
    ASSERT_NE(header, nullptr);
    QWidget* target = header;
    if (c.chevron) {
      for (RowHeader* other : rowOf(header)->findChildren<RowHeader*>())
        if (other->accessibleName() == QStringLiteral("Details")) target = other;
      ASSERT_NE(target, header);
    }
    const std::string name = c.kind.name(kMiddle);
    const std::string notes = c.kind.notes(kMiddle);
    ASSERT_TRUE(pointAt(target));
    ASSERT_TRUE(runHand(clickThenType(c.typed)));
    ASSERT_TRUE(keysHandled());
    ASSERT_TRUE(page->expanded().has_value()) << "the row closed";
    QWidget* editor = editorOf(rowOf(header));
    ASSERT_NE(editor, nullptr);
    QWidget* focus = QApplication::focusWidget();
    ASSERT_TRUE(focus != nullptr && editor->isAncestorOf(focus)) << "the keyboard is on " << named(focus);
    if (c.lands == Lands::name) {
      EXPECT_EQ(c.kind.name(kMiddle), name + c.shows);
      EXPECT_EQ(c.kind.notes(kMiddle), notes);
      auto* field = qobject_cast<QLineEdit*>(focus);
      ASSERT_NE(field, nullptr) << named(focus);
      EXPECT_EQ(field->text().toStdString(), name + c.shows);
      EXPECT_EQ(field->cursorPosition(), field->text().size()) << "the caret is not after the typed text";
    } else {
      EXPECT_EQ(c.kind.name(kMiddle), name);
      EXPECT_EQ(c.kind.notes(kMiddle), c.shows + notes);
      EXPECT_NE(qobject_cast<QPlainTextEdit*>(focus), nullptr) << named(focus);
    }
  }
  SettingsWindowController::shared().window()->close();
}

// A double click on a row's header or on a page's add key acts once, as a
// single click does; so does Return held on them into the server's repeats.
TEST(DesktopRecordRows, ADoubleClickOrAHeldKeyActsOnce) {
  enum class On { header, addKey };
  enum class How { doubleClick, heldReturn };
  struct Case {
    const char* name;
    ListKind kind;
    On on;
    How how;
  };
  const Case cases[] = {
      {"a project's header, double click", projectsKind(), On::header, How::doubleClick},
      {"a routine's header, double click", routinesKind(), On::header, How::doubleClick},
      {"New Project, double click", projectsKind(), On::addKey, How::doubleClick},
      {"Add Assistant, double click", assistantsKind(), On::addKey, How::doubleClick},
      {"an assistant's header, Return held", assistantsKind(), On::header, How::heldReturn},
      {"New Routine, Return held", routinesKind(), On::addKey, How::heldReturn},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordListPage* page = showPage(c.kind);
    ASSERT_NE(page, nullptr);
    QAbstractButton* control = nullptr;
    if (c.on == On::header) {
      control = middleHeader(page, c.kind);
    } else {
      for (KeyButton* key : page->findChildren<KeyButton*>())
        if (key->text() == QString::fromUtf8(c.kind.addKey)) control = key;
      if (control != nullptr) page->ensureWidgetVisible(control);
    }
    ASSERT_NE(control, nullptr);
    waitUntil([&] { return !animating(page->window()); });
    const std::size_t before = c.kind.count();
    int clicks = 0;
    const auto counting = QObject::connect(control, &QAbstractButton::clicked, [&] { ++clicks; });
    if (c.how == How::doubleClick) {
      ASSERT_TRUE(pointAt(control));
      ASSERT_EQ(run({"xdotool", "click", "--repeat", "2", "--delay", "90", "1"}).status, 0);
    } else {
      control->setFocus(Qt::TabFocusReason);
      ASSERT_TRUE(waitUntil([&] { return control->hasFocus(); }));
      ASSERT_TRUE(waitUntil([] { return !HeldKeys::lastPressRepeated(Qt::Key_Return); }));
      ASSERT_EQ(holdKey("Return", "1.5"), 0);
    }
    ASSERT_TRUE(keysHandled());
    QObject::disconnect(counting);
    EXPECT_EQ(clicks, 1);
    if (c.on == On::header) {
      ASSERT_TRUE(waitUntil([&] { return !animating(page->window()); }));
      EXPECT_TRUE(page->expanded().has_value());
      EXPECT_TRUE(editorOf(rowOf(control))->isVisible()) << "the row is not open";
      EXPECT_EQ(c.kind.count(), before);
    } else {
      EXPECT_EQ(c.kind.count(), before + 1);
    }
  }
  SettingsWindowController::shared().window()->close();
}

// A page's add key pressed by the keyboard (Return or Space held into the
// server's repeats, Return tapped with the next key down before it is up,
// Space tapped), then the new record's name typed at once by hand, keys
// overlapping and Shift held, while its editor eases open: one record is
// added, and every letter lands in its name field, in order and case, in
// place of the name it was given, and is stored.
TEST(DesktopRecordRows, ANewRecordIsNamedByTheKeysRightAfterIt) {
  struct Case {
    const char* name;
    ListKind kind;
    const char* keys;   // the add key's press, then the name
    const char* typed;  // the name the hand leaves
  };
  const Case cases[] = {
      {"New Project, Return held", projectsKind(), "<Return:1000>Spring LAUNCH, Plan", "Spring LAUNCH, Plan"},
      {"Add Assistant, Return tapped, the name rolling over it", assistantsKind(), "<Return>Copy EDITOR for Sam",
       "Copy EDITOR for Sam"},
      {"New Routine, Space", routinesKind(), "<space:150>Morning BRIEF at 8", "Morning BRIEF at 8"},
      {"New Project, Space held", projectsKind(), "<space:1000>Autumn RANGE", "Autumn RANGE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordListPage* page = showPage(c.kind);
    ASSERT_NE(page, nullptr);
    KeyButton* add = nullptr;
    for (KeyButton* key : page->findChildren<KeyButton*>())
      if (key->text() == QString::fromUtf8(c.kind.addKey)) add = key;
    ASSERT_NE(add, nullptr);
    page->ensureWidgetVisible(add);
    add->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(waitUntil([&] { return add->hasFocus() && !animating(page->window()); }));
    ASSERT_TRUE(waitUntil([] { return !HeldKeys::lastPressRepeated(Qt::Key_Return); }));
    const std::size_t before = c.kind.count();
    ASSERT_TRUE(HandTyping(c.keys).finished());
    ASSERT_TRUE(keysHandled());
    ASSERT_EQ(c.kind.count(), before + 1);
    EXPECT_EQ(c.kind.name(before), c.typed);
    QWidget* focus = QApplication::focusWidget();
    auto* field = qobject_cast<QLineEdit*>(focus);
    ASSERT_NE(field, nullptr) << "the keyboard is on " << named(focus);
    EXPECT_EQ(field->text().toStdString(), c.typed);
    EXPECT_TRUE(page->expanded().has_value());
    ASSERT_TRUE(waitUntil([&] { return !animating(page->window()); }));
    EXPECT_TRUE(editorOf(rowOf(field))->isAncestorOf(field));
    EXPECT_EQ(outOfPlace(cardOf(page)), "");
  }
  SettingsWindowController::shared().window()->close();
}

// A record renamed while its row shows (a 300-character name, emoji, right
// to left, a line separator pasted in, then a few words typed by hand
// while the window switches light and dark): the row's name shows the name
// as it is now, cut afresh at its width, on one line.
TEST(DesktopRecordRows, ARenamedRecordShowsItsNameAsItIsNow) {
  const ListKind kind = projectsKind();
  RecordListPage* page = showPage(kind);
  ASSERT_NE(page, nullptr);
  QWidget* window = page->window();
  RowHeader* header = middleHeader(page, kind);
  ASSERT_NE(header, nullptr);
  ASSERT_TRUE(pointAt(header));
  ASSERT_EQ(run({"xdotool", "click", "1"}).status, 0);
  ASSERT_TRUE(waitUntil([&] { return page->expanded().has_value() && !animating(window); }));
  auto* field = qobject_cast<QLineEdit*>(QApplication::focusWidget());
  ASSERT_NE(field, nullptr) << named(QApplication::focusWidget());
  ElidedLabel* label = nullptr;
  for (ElidedLabel* l : rowOf(field)->findChildren<ElidedLabel*>())
    if (l->text().toStdString() == kind.name(kMiddle)) label = l;
  ASSERT_NE(label, nullptr);
  // What the label must draw: the name now, its line breaks read as spaces,
  // cut at the label's width now.
  const auto expected = [&] {
    QString flat = label->text();
    for (const char16_t breaking : {u'\n', u'\r', u'\u2028', u'\u2029'})
      flat.replace(QChar(breaking), QLatin1Char(' '));
    return QFontMetrics(label->font()).elidedText(flat, Qt::ElideRight, label->contentsRect().width());
  };
  struct Name {
    const char* name;
    QString pasted;
  };
  const Name names[] = {
      {"300 characters", QString(QStringLiteral("Spring catalogue and the summer range ")).repeated(8).left(300)},
      {"emoji", QStringLiteral("\U0001F680 Launch \U0001F389\U0001F468\u200D\U0001F469\u200D\U0001F467 party")},
      {"right to left", QStringLiteral("\u05E4\u05E8\u05D5\u05D9\u05E7\u05D8 \u05D4\u05D0\u05D1\u05D9\u05D1 launch")},
      {"a line separator", QStringLiteral("First line\u2028second line")},
      {"short again", QStringLiteral("Brief")},
  };
  int turn = 0;
  for (const Name& n : names) {
    SCOPED_TRACE(n.name);
    field->selectAll();
    field->insert(n.pasted);
    ASSERT_TRUE(waitUntil([&] { return QString::fromStdString(kind.name(kMiddle)).startsWith(n.pasted.left(5)); }));
    // Typed on by hand while the window switches light and dark.
    QTimer flip;
    QObject::connect(&flip, &QTimer::timeout, [&] {
      Theme::setAppearance(window, ++turn % 2 ? Appearance::dark : Appearance::light);
    });
    flip.start(120);
    ASSERT_TRUE(HandTyping(" Extra WORDS").finished());
    flip.stop();
    ASSERT_TRUE(keysHandled());
    ASSERT_TRUE(waitUntil([&] { return !animating(window); }));
    QCoreApplication::processEvents();
    const QString now = QString::fromStdString(kind.name(kMiddle));
    EXPECT_EQ(field->text(), now);
    EXPECT_TRUE(now.endsWith(QStringLiteral(" Extra WORDS"))) << now.toStdString();
    EXPECT_EQ(label->text(), now);
    EXPECT_EQ(label->shownText().toStdString(), expected().toStdString());
  }
  Theme::setAppearance(window, std::nullopt);
  SettingsWindowController::shared().window()->close();
}

// Rows moved while an editor eases end in their places: another row opened
// while the first opens, the wheel turned, the window resized, the opening
// row deleted. Mid-way no row in view stands over another; at rest every
// row stands where the card lays it out, and after a delete the keyboard is
// on the next row's header, never on a delete key or a selected text.
// Pictured mid-way and at rest, light and dark.
TEST(DesktopRecordRows, RowsEndInPlaceWhateverMovesThemMidEasing) {
  struct Case {
    const char* name;
    // Done right after the click that opens the middle row, while it opens.
    std::function<void(RecordListPage* page, QWidget* row)> act;
    bool deletes = false;
  };
  const ListKind kind = projectsKind();
  const auto clickOn = [](QWidget* widget) {
    const QPoint at = widget->mapToGlobal(widget->rect().center());
    run({"xdotool", "mousemove", std::to_string(at.x()), std::to_string(at.y()), "click", "1"});
  };
  const Case cases[] = {
      {"another row opened", [&](RecordListPage* page, QWidget*) { clickOn(headerNamed(page, kind.name(kMiddle + 2))); }},
      {"the wheel turned", [](RecordListPage*, QWidget*) { run({"xdotool", "click", "5", "click", "5", "click", "4"}); }},
      {"the window resized",
       [](RecordListPage* page, QWidget*) {
         QWidget* window = page->window();
         window->resize(window->width() - 140, window->height() - 80);
       }},
      {"the row deleted",
       [](RecordListPage*, QWidget* row) {
         auto* remove = editorOf(row)->findChild<KeyButton*>();
         for (KeyButton* key : editorOf(row)->findChildren<KeyButton*>())
           if (key->isDestructive()) remove = key;
         remove->setFocus(Qt::TabFocusReason);
         run({"xdotool", "key", "space"});
       },
       true},
  };
  for (const Case& c : cases) {
    for (const Appearance appearance : {Appearance::light, Appearance::dark}) {
      const char* suffix = appearance == Appearance::light ? "light" : "dark";
      SCOPED_TRACE(std::string(c.name) + ", " + suffix);
      RecordListPage* page = showPage(kind);
      ASSERT_NE(page, nullptr);
      QWidget* window = page->window();
      Theme::setAppearance(window, appearance);
      const QSize size = window->size();
      RowHeader* header = middleHeader(page, kind);
      ASSERT_NE(header, nullptr);
      QWidget* row = rowOf(header);
      const std::string next = kind.name(kMiddle + 1);
      ASSERT_TRUE(pointAt(header));
      ASSERT_EQ(run({"xdotool", "click", "1"}).status, 0);
      ASSERT_TRUE(waitUntil([&] { return page->expanded().has_value(); }));
      c.act(page, row);
      ASSERT_TRUE(keysHandled());
      const QString name = QString::fromUtf8(c.name).replace(QLatin1Char(' '), QLatin1Char('-'));
      if (animating(window)) {
        const QImage midway = window->grab().toImage();
        EXPECT_TRUE(midway.save(picturePath(name + QStringLiteral("-midway-") + QString::fromUtf8(suffix))));
        EXPECT_EQ(overlapsInView(cardOf(page)), "");
      }
      ASSERT_TRUE(waitUntil([&] { return !animating(window); })) << runningAnimations(window);
      QCoreApplication::processEvents();
      const QImage rest = window->grab().toImage();
      EXPECT_TRUE(rest.save(picturePath(name + QStringLiteral("-rest-") + QString::fromUtf8(suffix))));
      EXPECT_EQ(overlapsInView(cardOf(page)), "");
      EXPECT_EQ(outOfPlace(cardOf(page)), "");
      if (c.deletes) {
        EXPECT_EQ(kind.count(), std::size_t(kRecords - 1));
        QWidget* focus = QApplication::focusWidget();
        EXPECT_EQ(focus, headerNamed(page, next)) << named(focus);
        auto* key = qobject_cast<KeyButton*>(focus);
        EXPECT_FALSE(key != nullptr && key->isDestructive()) << named(focus);
        auto* line = qobject_cast<QLineEdit*>(focus);
        EXPECT_FALSE(line != nullptr && line->hasSelectedText()) << named(focus);
      }
      Theme::setAppearance(window, std::nullopt);
      window->resize(size);
    }
  }
  SettingsWindowController::shared().window()->close();
}

// An open editor whose content changes while it shows (another writer adds
// or removes a project's files, at rest or while the row still opens) takes
// its new height: the editor is given all it needs, its frame shows all of
// it, and the rows below move to make room, in light and dark.
TEST(DesktopRecordRows, AnOpenEditorTakesItsNewHeightWhenItsContentChanges) {
  struct Case {
    const char* name;
    std::size_t files;  // how many files the other writer leaves
    bool midway;        // written while the row still opens
  };
  const Case cases[] = {
      {"files added at rest", 9, false},
      {"files added while it opens", 9, true},
      {"files removed at rest", 0, false},
  };
  const ListKind kind = projectsKind();
  for (const Case& c : cases) {
    for (const Appearance appearance : {Appearance::light, Appearance::dark}) {
      const char* suffix = appearance == Appearance::light ? "light" : "dark";
      SCOPED_TRACE(std::string(c.name) + ", " + suffix);
      RecordListPage* page = showPage(kind);
      ASSERT_NE(page, nullptr);
      QWidget* window = page->window();
      Theme::setAppearance(window, appearance);
      RowHeader* header = middleHeader(page, kind);
      ASSERT_NE(header, nullptr);
      QWidget* row = rowOf(header);
      ASSERT_TRUE(pointAt(header));
      ASSERT_EQ(run({"xdotool", "click", "1"}).status, 0);
      ASSERT_TRUE(waitUntil([&] { return page->expanded().has_value(); }));
      if (!c.midway) {
        ASSERT_TRUE(waitUntil([&] { return !animating(window); }));
      }
      QWidget* editor = editorOf(row);
      ASSERT_NE(editor, nullptr);
      const int before = editor->height();
      // Another writer: the settings as stored, with the files changed.
      std::vector<Project> list = AppSettings::shared().projects();
      list.at(kMiddle).files.clear();
      for (std::size_t i = 0; i < c.files; ++i)
        list.at(kMiddle).files.push_back("/home/sam/Documents/clients/spring/notes-" + std::to_string(i) + ".md");
      AppSettings::shared().setProjects(list);
      ASSERT_TRUE(waitUntil([&] { return !animating(window); }));
      QCoreApplication::processEvents();
      row = rowOf(headerNamed(page, kind.name(kMiddle)));
      ASSERT_NE(row, nullptr);
      editor = editorOf(row);
      ASSERT_NE(editor, nullptr);
      auto* frame = row->findChild<DisclosureFrame*>();
      ASSERT_TRUE(editor->isVisible() && frame->isVisible()) << "the row closed";
      const auto needs = [&] {
        return editor->hasHeightForWidth() ? editor->heightForWidth(editor->width()) : editor->sizeHint().height();
      };
      // Laid out within a few turns of the event loop, as a hand sees it.
      waitUntil([&] { return editor->height() == needs() && frame->height() == editor->height(); }, 2s);
      EXPECT_EQ(editor->height(), needs()) << "the editor is laid out at another height than it needs";
      EXPECT_EQ(frame->height(), editor->height()) << "the frame cuts or pads the editor";
      if (c.files > 2) {
        EXPECT_GT(editor->height(), before);
      }
      if (c.files < 2) {
        EXPECT_LT(editor->height(), before);
      }
      const QString name = QString::fromUtf8(c.name).replace(QLatin1Char(' '), QLatin1Char('-'));
      const QImage rest = window->grab().toImage();
      EXPECT_TRUE(rest.save(picturePath(QStringLiteral("content-") + name + QLatin1Char('-') + QString::fromUtf8(suffix))));
      EXPECT_EQ(overlapsInView(cardOf(page)), "");
      EXPECT_EQ(outOfPlace(cardOf(page)), "");
      Theme::setAppearance(window, std::nullopt);
    }
  }
  SettingsWindowController::shared().window()->close();
}

// A record's Delete key pressed as hands do, on a long list: a double
// click, Space or Return held into the server's repeats. One record goes
// (the second click or the repeats reach what moved under them: the next
// row's header), the keyboard lands on the next row's header, never on a
// delete key, and the rows end in their places.
TEST(DesktopRecordRows, ADeleteKeyPressedHardRemovesOneRecord) {
  enum class How { doubleClick, heldSpace, heldReturn };
  struct Case {
    const char* name;
    ListKind kind;
    How how;
  };
  const Case cases[] = {
      {"a project, double click", projectsKind(), How::doubleClick},
      {"an assistant, double click", assistantsKind(), How::doubleClick},
      {"a routine, Space held", routinesKind(), How::heldSpace},
      {"a project, Return held", projectsKind(), How::heldReturn},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordListPage* page = showPage(c.kind);
    ASSERT_NE(page, nullptr);
    QWidget* window = page->window();
    RowHeader* header = middleHeader(page, c.kind);
    ASSERT_NE(header, nullptr);
    const std::string doomed = c.kind.name(kMiddle);
    const std::string next = c.kind.name(kMiddle + 1);
    ASSERT_TRUE(pointAt(header));
    ASSERT_EQ(run({"xdotool", "click", "1"}).status, 0);
    ASSERT_TRUE(waitUntil([&] { return page->expanded().has_value() && !animating(window); }));
    KeyButton* remove = nullptr;
    for (KeyButton* key : editorOf(rowOf(header))->findChildren<KeyButton*>())
      if (key->isDestructive()) remove = key;
    ASSERT_NE(remove, nullptr);
    page->ensureWidgetVisible(remove);
    ASSERT_TRUE(waitUntil([&] { return !animating(window); }));
    const std::size_t before = c.kind.count();
    if (c.how == How::doubleClick) {
      ASSERT_TRUE(pointAt(remove));
      ASSERT_EQ(run({"xdotool", "click", "--repeat", "2", "--delay", "90", "1"}).status, 0);
    } else {
      remove->setFocus(Qt::TabFocusReason);
      ASSERT_TRUE(waitUntil([&] { return remove->hasFocus(); }));
      const char* key = c.how == How::heldSpace ? "space" : "Return";
      ASSERT_EQ(holdKey(key, "1.5"), 0);
    }
    ASSERT_TRUE(keysHandled());
    ASSERT_TRUE(waitUntil([&] { return !animating(window); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(c.kind.count(), before - 1);
    EXPECT_EQ(headerNamed(page, doomed), nullptr) << "the record's row is still shown";
    EXPECT_NE(headerNamed(page, next), nullptr) << "the next record went too";
    QWidget* focus = QApplication::focusWidget();
    // A second click goes where the pointer is now; keys follow the row.
    if (c.how != How::doubleClick) {
      EXPECT_EQ(focus, headerNamed(page, next)) << named(focus);
    }
    auto* key = qobject_cast<KeyButton*>(focus);
    EXPECT_FALSE(key != nullptr && key->isDestructive()) << named(focus);
    EXPECT_EQ(overlapsInView(cardOf(page)), "");
    EXPECT_EQ(outOfPlace(cardOf(page)), "");
  }
  SettingsWindowController::shared().window()->close();
}

// The window made narrow, then wide again, while long names show cut: each
// name in view is cut where its width now ends, whole where it fits.
TEST(DesktopRecordRows, CutNamesFollowTheWindowsWidth) {
  const ListKind kind = projectsKind();
  RecordListPage* page = showPage(kind);
  ASSERT_NE(page, nullptr);
  QWidget* window = page->window();
  // Names long enough to be cut at the window's narrowest.
  std::vector<Project> list = AppSettings::shared().projects();
  for (std::size_t i = kMiddle; i < kMiddle + 8; ++i)
    list.at(i).name += " and the summer range, with the photographs for the printed brochure";
  AppSettings::shared().setProjects(list);
  ASSERT_NE(middleHeader(page, kind), nullptr);
  const QSize size = window->size();
  int cut = 0;
  const auto cutWrong = [&] {
    std::string out;
    cut = 0;
    const QRect view(page->viewport()->mapToGlobal(QPoint(0, 0)), page->viewport()->size());
    for (ElidedLabel* label : page->findChildren<ElidedLabel*>()) {
      if (!label->isVisible() || !view.contains(QRect(label->mapToGlobal(QPoint(0, 0)), label->size()))) continue;
      const bool fits = label->sizeHint().width() <= label->width();
      const QString shown = label->shownText();
      cut += label->isElided() ? 1 : 0;
      // Cut afresh at its width now, at one end or the middle.
      const QString flat = label->text().replace(QLatin1Char('\n'), QLatin1Char(' '));
      bool fresh = false;
      for (const Qt::TextElideMode mode : {Qt::ElideRight, Qt::ElideMiddle, Qt::ElideLeft})
        fresh = fresh || shown == QFontMetrics(label->font()).elidedText(flat, mode, label->contentsRect().width());
      if (fits == label->isElided() || !fresh)
        out += label->text().toStdString() + " shows \"" + shown.toStdString() + "\" at " +
               std::to_string(label->width()) + "; ";
    }
    return out;
  };
  // As narrow as the window goes, wider than it was, then back.
  for (const int width : {size.width() + 300, window->minimumWidth(), size.width() + 120}) {
    SCOPED_TRACE(width);
    window->resize(width, size.height());
    ASSERT_TRUE(waitUntil([&] { return window->width() == width && !animating(window); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(cutWrong(), "");
    if (width == window->minimumWidth()) {
      EXPECT_GT(cut, 0) << "no name is cut at the narrowest";
    }
  }
  window->resize(size);
  SettingsWindowController::shared().window()->close();
}

}  // namespace VELMO_UNITY_ID
}  // namespace velmo::test::x11
