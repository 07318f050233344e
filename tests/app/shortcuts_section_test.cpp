// The General page's keyboard shortcuts: rows from the settings, what "Add
// Shortcut" appends, the recorder and picker writing back, and the marks for
// a combination the desktop refused or one used twice.
#include "app/settings/shortcuts_section.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QKeyEvent>
#include <QMenu>
#include <QTest>
#include <map>

#include "app/foundation/app_settings.h"
#include "app/look/fonts.h"
#include "app/look/form_controls.h"
#include "app/look/key_button.h"
#include "app/look/small_views.h"
#include "app/shell/hot_key_center.h"
#include "qt/settings_kit.h"

namespace velmo {
namespace VELMO_UNITY_ID {

using Kind = Shortcut::Action::Kind;

constexpr std::uint32_t space = 49;
constexpr std::uint32_t one = 18;
constexpr std::uint32_t kKey = 40;
constexpr std::uint32_t superAlt = Shortcut::control | Shortcut::option;

std::optional<std::uint32_t> keyCodeOf(const QKeyEvent& event) {
  static const std::map<int, std::uint32_t> codes = {
      {Qt::Key_Space, space}, {Qt::Key_K, kKey}, {Qt::Key_1, one}, {Qt::Key_Escape, 53}};
  if (auto it = codes.find(event.key()); it != codes.end()) return it->second;
  return std::nullopt;
}

SelectionAction textAction(const char* id, const char* title, const char* symbol) {
  SelectionAction a;
  a.id = id;
  a.title = title;
  a.symbol = symbol;
  a.prompt = "Fix: {{selection}}";
  return a;
}

const SelectionAction polish = textAction("C0000000-0000-4000-8000-000000000001", "Polish", "wand.and.stars");
const SelectionAction shorten = textAction("C0000000-0000-4000-8000-000000000002", "Shorten", "scissors");

class ShortcutsSectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Fonts::installAppFont();
    AppSettings& s = AppSettings::shared();
    s.setShortcuts({});
    s.setActions({});
    // As the app does: every published list is registered again.
    QObject::connect(&s, &AppSettings::shortcutsChanged, &centre,
                     [this](const std::vector<Shortcut>& list) { centre.registerShortcuts(list); });
  }
  void TearDown() override {
    AppSettings::shared().setShortcuts({});
    AppSettings::shared().setActions({});
  }

  std::unique_ptr<ShortcutsSection> section() {
    return std::make_unique<ShortcutsSection>(&AppSettings::shared(), &centre, keyCodeOf);
  }
  static QString pickerText(const ShortcutsSection::Row& row) {
    const int i = row.action->currentIndex();
    return i < 0 ? QString() : row.action->titles().at(i);
  }
  static std::optional<QString> mark(const ShortcutsSection::Row& row) {
    if (row.mark->isHidden()) return std::nullopt;
    return row.markText->text();
  }

  InMemoryGlobalHotkeys hotkeys;
  HotKeyCenter centre{hotkeys};
};

TEST_F(ShortcutsSectionTest, AnEmptyListShowsTheAddKeyAndTheHint) {
  auto s = section();
  ASSERT_NE(s->header(), nullptr);
  EXPECT_EQ(s->header()->text(), QStringLiteral("Keyboard shortcuts"));
  ASSERT_NE(s->footer(), nullptr);
  EXPECT_EQ(s->footer()->text(),
            QStringLiteral("Click a shortcut, then press the keys you want. Tap an \u201cOpen Velmo\u201d shortcut to "
                           "open or close Velmo, or hold it to dictate. A quick-action shortcut runs that action on "
                           "your selected text."));
  EXPECT_TRUE(s->rows().empty());
  EXPECT_EQ(s->addButton()->text(), QStringLiteral("Add Shortcut"));
  EXPECT_EQ(s->addButton()->symbol(), QStringLiteral("plus"));
  EXPECT_FALSE(s->emptyLabel()->isHidden());
  EXPECT_EQ(s->emptyLabel()->text(),
            QStringLiteral("No shortcut: open Velmo from the avatar, the tray menu or a typed trigger."));

  s->addButton()->click();
  const auto& list = AppSettings::shared().shortcuts();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].label(), "Alt+Space");
  EXPECT_EQ(list[0].action, Shortcut::Action::open());
  ASSERT_EQ(s->rows().size(), 1u);
  EXPECT_EQ(s->rows()[0].recorder->shortcut(), list[0]);
  EXPECT_EQ(pickerText(s->rows()[0]), QStringLiteral("Open Velmo"));
  EXPECT_EQ(s->rows()[0].remove->toolTip(), QStringLiteral("Remove this shortcut"));
  EXPECT_EQ(s->rows()[0].remove->symbolName(), QStringLiteral("minus.circle.fill"));
  EXPECT_FALSE(mark(s->rows()[0]));
  EXPECT_TRUE(s->emptyLabel()->isHidden());
}

TEST_F(ShortcutsSectionTest, AddPicksTheNextCombination) {
  const Shortcut altSpace = Shortcut::make(space, Shortcut::option, Shortcut::Action::of(Kind::search));
  const Shortcut ctrlShiftK =
      Shortcut::make(kKey, Shortcut::command | Shortcut::shift, Shortcut::Action::of(Kind::palette));
  struct Case {
    const char* name;
    std::vector<Shortcut> list;
    std::vector<SelectionAction> actions;
    std::uint32_t keyCode;
    std::uint32_t modifiers;
    Shortcut::Action action;
    const char* label;
  };
  const Case cases[] = {
      {"empty list", {}, {}, space, Shortcut::option, Shortcut::Action::open(), "Alt+Space"},
      {"empty list with text actions", {}, {polish}, space, Shortcut::option, Shortcut::Action::open(), "Alt+Space"},
      {"Alt+Space taken", {altSpace}, {}, space, superAlt, Shortcut::Action::open(), "Super+Alt+Space"},
      {"Alt+Space taken, text actions", {altSpace}, {polish, shorten}, one, superAlt,
       Shortcut::Action::quickAction(polish.id), "Super+Alt+1"},
      {"another combination", {ctrlShiftK}, {}, space, Shortcut::option, Shortcut::Action::open(), "Alt+Space"},
      {"another combination, text actions", {ctrlShiftK}, {shorten}, one, Shortcut::option,
       Shortcut::Action::quickAction(shorten.id), "Alt+1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppSettings& settings = AppSettings::shared();
    settings.setShortcuts(c.list);
    settings.setActions(c.actions);
    auto s = section();
    s->addButton()->click();
    const auto& list = settings.shortcuts();
    ASSERT_EQ(list.size(), c.list.size() + 1);
    const Shortcut& added = list.back();
    EXPECT_EQ(added.keyCode, c.keyCode);
    EXPECT_EQ(added.modifiers, c.modifiers);
    EXPECT_EQ(added.action, c.action);
    EXPECT_EQ(added.label(), c.label);
    for (std::size_t i = 0; i + 1 < list.size(); ++i) EXPECT_NE(list[i].id, added.id);
    ASSERT_EQ(s->rows().size(), list.size());
    EXPECT_EQ(s->rows().back().id, added.id);
  }
}

TEST_F(ShortcutsSectionTest, TwoAddsGiveTwoRowsMarkedUsedTwiceAndRemoveTakesOnlyOne) {
  AppSettings& settings = AppSettings::shared();
  settings.setShortcuts({Shortcut::make(space, Shortcut::option, Shortcut::Action::open())});
  auto s = section();
  s->addShortcut();
  s->addShortcut();
  ASSERT_EQ(s->rows().size(), 3u);
  EXPECT_NE(s->rows()[1].id, s->rows()[2].id);
  EXPECT_FALSE(mark(s->rows()[0]));
  EXPECT_EQ(mark(s->rows()[1]), QStringLiteral("Used twice"));
  EXPECT_EQ(mark(s->rows()[2]), QStringLiteral("Used twice"));
  EXPECT_EQ(pickerText(s->rows()[2]), QStringLiteral("Open Velmo"));

  const std::string kept = s->rows()[2].id;
  s->rows()[1].remove->click();
  ASSERT_EQ(settings.shortcuts().size(), 2u);
  EXPECT_EQ(settings.shortcuts()[1].id, kept);
  ASSERT_EQ(s->rows().size(), 2u);
  EXPECT_EQ(s->rows()[1].id, kept);
  EXPECT_FALSE(mark(s->rows()[0]));
  EXPECT_FALSE(mark(s->rows()[1]));
}

TEST_F(ShortcutsSectionTest, ARecordedCombinationIsStoredAndMarkedWhenUsedTwice) {
  AppSettings& settings = AppSettings::shared();
  settings.setShortcuts({Shortcut::make(space, Shortcut::option, Shortcut::Action::open()),
                         Shortcut::make(kKey, Shortcut::command, Shortcut::Action::of(Kind::clipboard))});
  auto s = section();
  s->resize(560, 300);
  s->show();
  const std::string second = settings.shortcuts()[1].id;

  // Alt+Space into the second row: both rows now share it.
  ShortcutRecorder* recorder = s->rows()[1].recorder;
  QTest::mouseClick(recorder, Qt::LeftButton);
  ASSERT_TRUE(recorder->isRecording());
  EXPECT_TRUE(centre.isSuspended) << "hotkeys rest while a row listens";
  QTest::keyClick(recorder, Qt::Key_Space, Qt::AltModifier);
  EXPECT_FALSE(recorder->isRecording());
  ASSERT_EQ(settings.shortcuts().size(), 2u);
  EXPECT_EQ(settings.shortcuts()[1].id, second);
  EXPECT_EQ(settings.shortcuts()[1].label(), "Alt+Space");
  EXPECT_EQ(settings.shortcuts()[1].action, Shortcut::Action::of(Kind::clipboard)) << "the action stays";
  EXPECT_EQ(s->rows()[1].recorder, recorder) << "the row stays while its entry does";
  EXPECT_EQ(mark(s->rows()[0]), QStringLiteral("Used twice"));
  EXPECT_EQ(mark(s->rows()[1]), QStringLiteral("Used twice"));

  // Changing one of them clears both marks.
  QTest::mouseClick(recorder, Qt::LeftButton);
  QTest::keyClick(recorder, Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(settings.shortcuts()[1].label(), "Ctrl+Shift+K");
  EXPECT_FALSE(mark(s->rows()[0]));
  EXPECT_FALSE(mark(s->rows()[1]));
  EXPECT_FALSE(centre.isSuspended);
  EXPECT_EQ(hotkeys.grabs().size(), 2u);
}

TEST_F(ShortcutsSectionTest, ACombinationTheDesktopRefusedIsMarkedInUse) {
  AppSettings& settings = AppSettings::shared();
  const Shortcut open = Shortcut::make(space, Shortcut::option, Shortcut::Action::open());
  hotkeys.heldElsewhere.insert(*HotKeyCenter::combination(open));
  settings.setShortcuts({open, Shortcut::make(space, Shortcut::option, Shortcut::Action::of(Kind::search)),
                         Shortcut::make(kKey, Shortcut::command, Shortcut::Action::of(Kind::palette))});
  ASSERT_EQ(centre.failed().size(), 2u);
  auto s = section();
  // Refused wins over used twice; a row that registered shows nothing.
  EXPECT_EQ(mark(s->rows()[0]), QStringLiteral("In use by another app"));
  EXPECT_EQ(mark(s->rows()[1]), QStringLiteral("In use by another app"));
  EXPECT_FALSE(mark(s->rows()[2]));
  EXPECT_EQ(settings.shortcuts().size(), 3u) << "a refused shortcut stays in the list";

  // The other app lets go: the next registration clears the marks, even
  // when it comes after the settings changed.
  hotkeys.heldElsewhere.clear();
  centre.registerShortcuts(settings.shortcuts());
  EXPECT_EQ(mark(s->rows()[0]), QStringLiteral("Used twice"));
  EXPECT_EQ(mark(s->rows()[1]), QStringLiteral("Used twice"));
}

TEST_F(ShortcutsSectionTest, ConflictRule) {
  const Shortcut a = Shortcut::make(space, Shortcut::option, Shortcut::Action::open());
  const Shortcut b = Shortcut::make(space, Shortcut::option, Shortcut::Action::of(Kind::search));
  const Shortcut c = Shortcut::make(space, superAlt, Shortcut::Action::open());
  const Shortcut d = Shortcut::make(one, Shortcut::option, Shortcut::Action::open());
  struct Case {
    const char* name;
    Shortcut shortcut;
    std::vector<Shortcut> list;
    std::set<std::string> failed;
    std::optional<QString> mark;
  };
  const Case cases[] = {
      {"alone", a, {a}, {}, std::nullopt},
      {"same keys, other action", a, {a, b}, {}, QStringLiteral("Used twice")},
      {"other modifiers", a, {a, c}, {}, std::nullopt},
      {"other key", a, {a, d}, {}, std::nullopt},
      {"refused", a, {a}, {a.id}, QStringLiteral("In use by another app")},
      {"the other one refused", a, {a, b}, {b.id}, QStringLiteral("Used twice")},
      // Our own other row holds the keys: the refusal is ours, not another app's.
      {"refused because the other one holds it", b, {a, b}, {b.id}, QStringLiteral("Used twice")},
      {"both refused: another app holds it", b, {a, b}, {a.id, b.id}, QStringLiteral("In use by another app")},
      {"refused, the other row has other keys", a, {a, c}, {a.id}, QStringLiteral("In use by another app")},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(ShortcutsSection::conflict(k.shortcut, k.list, k.failed), k.mark);
  }
}

TEST_F(ShortcutsSectionTest, ThePickerOffersTheActionsAndTheSavedTextActions) {
  AppSettings& settings = AppSettings::shared();
  settings.setShortcuts({Shortcut::make(space, Shortcut::option, Shortcut::Action::open())});
  auto s = section();
  s->show();
  const QStringList fixed = {"Open Velmo",
                             "Grab text from the screen",
                             "Ask about part of the screen",
                             "Search everything",
                             "Command palette",
                             "Clipboard history",
                             "Translate part of the screen",
                             "Sticky notes (hold to dictate one)"};
  MenuPicker* picker = s->rows()[0].action;
  EXPECT_EQ(picker->titles(), fixed);
  EXPECT_EQ(picker->dividerBefore(), -1);
  auto menuOf = [](MenuPicker* p) {
    p->showChoices();
    QMenu* menu = p->findChildren<QMenu*>().constLast();
    return menu;
  };
  QMenu* menu = menuOf(picker);
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->actions().size(), 8);
  for (QAction* a : menu->actions()) EXPECT_FALSE(a->isSeparator());
  menu->close();

  // Each fixed entry is stored as its action.
  for (int i = 0; i < fixed.size(); ++i) {
    emit picker->activated(i);
    EXPECT_EQ(settings.shortcuts()[0].action, Shortcut::Action::of(ShortcutsSection::fixedActions()[i].second));
    EXPECT_EQ(pickerText(s->rows()[0]), fixed[i]);
  }

  // Saved text actions follow a divider, with their symbols.
  settings.setActions({polish, shorten});
  picker = s->rows()[0].action;
  EXPECT_EQ(picker->titles(), (fixed + QStringList{"Polish", "Shorten"}));
  EXPECT_EQ(picker->symbols().mid(8), (QStringList{"wand.and.stars", "scissors"}));
  menu = menuOf(picker);
  ASSERT_EQ(menu->actions().size(), 11);
  EXPECT_TRUE(menu->actions()[8]->isSeparator());
  EXPECT_EQ(menu->actions()[10]->text(), QStringLiteral("Shorten"));
  EXPECT_FALSE(menu->actions()[10]->icon().isNull());
  menu->close();
  emit picker->activated(9);
  EXPECT_EQ(settings.shortcuts()[0].action, Shortcut::Action::quickAction(shorten.id));
  EXPECT_EQ(pickerText(s->rows()[0]), QStringLiteral("Shorten"));

  // The action goes: the shortcut goes with it, and the row.
  settings.setActions({polish});
  EXPECT_TRUE(settings.shortcuts().empty());
  EXPECT_TRUE(s->rows().empty());
  EXPECT_FALSE(s->emptyLabel()->isHidden());
}

TEST_F(ShortcutsSectionTest, RendersLightAndDark) {
  AppSettings& settings = AppSettings::shared();
  for (const bool full : {false, true}) {
    if (full) {
      settings.setActions({polish});
      const Shortcut open = Shortcut::make(space, Shortcut::option, Shortcut::Action::open());
      hotkeys.heldElsewhere.insert(*HotKeyCenter::combination(open));
      settings.setShortcuts({open, Shortcut::make(kKey, Shortcut::command, Shortcut::Action::of(Kind::clipboard)),
                             Shortcut::make(kKey, Shortcut::command, Shortcut::Action::quickAction(polish.id))});
    }
    for (const bool dark : {false, true}) {
      HandheldForm form;
      auto* s = new ShortcutsSection(&settings, &centre, keyCodeOf);
      form.addSection(s);
      form.show();
      const QString name = QStringLiteral("shortcuts-section-%1-%2.png")
                               .arg(full ? QStringLiteral("full") : QStringLiteral("empty"),
                                    dark ? QStringLiteral("dark") : QStringLiteral("light"));
      testing::shoot(form, QSize(618, form.content()->sizeHint().height()),
                     dark ? Appearance::dark : Appearance::light, name);
    }
  }
}

}  // namespace
}  // namespace velmo
