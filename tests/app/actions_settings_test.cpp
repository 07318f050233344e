#include "app/settings/actions_settings.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QListWidget>
#include <QSplitter>
#include <filesystem>

#include "app/foundation/app_settings.h"
#include "app/look/fonts.h"
#include "app/look/form_controls.h"
#include "app/settings/plain_editor.h"
#include "core/uuid.h"
#include "qt/settings_kit.h"
#include "qt/test_home.h"

namespace velmo {
namespace VELMO_UNITY_ID {

class ActionsSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Fonts::installAppFont();
    std::filesystem::remove(file);
    settings = std::make_unique<AppSettings>(UserDefaults(file), testing::testHome());
  }

  static SelectionAction action(std::string title) {
    SelectionAction a;
    a.id = uuid::make();
    a.title = std::move(title);
    a.symbol = "bolt";
    a.prompt = "Do {{selection}}";
    return a;
  }
  // A shortcut bound to the action.
  static Shortcut bound(const SelectionAction& a) {
    Shortcut s;
    s.id = uuid::make();
    s.keyCode = 18;
    s.modifiers = 0x900;
    s.action.kind = Shortcut::Action::Kind::quickAction;
    s.action.actionID = a.id;
    return s;
  }
  std::vector<std::string> titles() const {
    std::vector<std::string> list;
    for (const auto& a : settings->actions()) list.push_back(a.title);
    return list;
  }

  const std::string file = testing::testHome() + "/actions-page.json";
  std::unique_ptr<AppSettings> settings;
};

TEST_F(ActionsSettingsTest, LayoutAndThePlaceholderWhileNothingIsSelected) {
  ActionsSettings page(settings.get());
  EXPECT_EQ(page.splitter()->orientation(), Qt::Horizontal);
  EXPECT_EQ(page.list()->dragDropMode(), QAbstractItemView::InternalMove);
  QWidget* left = page.splitter()->widget(0);
  EXPECT_EQ(left->minimumWidth(), 170);
  EXPECT_EQ(left->maximumWidth(), 200);
  EXPECT_EQ(page.splitter()->widget(1)->minimumWidth(), 360);
  EXPECT_EQ(page.list()->count(), 5);
  EXPECT_FALSE(page.removeButton()->isEnabled());
  EXPECT_EQ(page.editor(), nullptr);
  EXPECT_EQ(page.placeholder()->text(),
            QStringLiteral("Actions appear in the orb when text is selected.\nSelect one to edit it."));
  EXPECT_GE(page.promptEditor()->minimumHeight(), 180);
  EXPECT_EQ(page.promptEditor()->font().family(), Fonts::monospacedFamily());
  EXPECT_EQ(page.resultPicker()->titles(),
            (QStringList{QStringLiteral("Show in the orb"), QStringLiteral("Replace the selection")}));
}

TEST_F(ActionsSettingsTest, AddOpensANewActionAndRemoveEmptiesTheEditor) {
  ActionsSettings page(settings.get());
  page.add();
  ASSERT_EQ(settings->actions().size(), 6u);
  const SelectionAction& added = settings->actions().back();
  EXPECT_EQ(added.title, "New action");
  EXPECT_EQ(added.symbol, "sparkles");
  EXPECT_EQ(added.prompt, "{{selection}}");
  EXPECT_EQ(added.output, SelectionAction::Output::show);
  EXPECT_EQ(page.selection(), added.id);
  EXPECT_NE(page.editor(), nullptr);
  EXPECT_EQ(page.titleField()->text(), QStringLiteral("New action"));
  EXPECT_EQ(page.list()->currentRow(), 5);

  page.removeSelected();
  EXPECT_EQ(settings->actions().size(), 5u);
  EXPECT_FALSE(page.selection());
  EXPECT_EQ(page.editor(), nullptr);
  EXPECT_FALSE(page.removeButton()->isEnabled());

  // Removing everything stores an empty list, read back as empty.
  while (!settings->actions().empty()) {
    page.select(settings->actions().front().id);
    page.removeSelected();
  }
  settings->defaults().flush();
  EXPECT_TRUE(AppSettings(UserDefaults(file), testing::testHome()).actions().empty());
}

TEST_F(ActionsSettingsTest, EditsGoStraightIntoTheListAndTheRow) {
  ActionsSettings page(settings.get());
  const std::string id = settings->actions()[1].id;
  page.select(id);
  page.titleField()->setText(QStringLiteral("Fix it"));
  emit page.titleField()->textEdited(QStringLiteral("Fix it"));
  EXPECT_EQ(settings->actions()[1].title, "Fix it");
  EXPECT_EQ(page.list()->item(1)->text(), QStringLiteral("Fix it"));
  // Any text is stored as typed.
  emit page.symbolField()->textEdited(QStringLiteral("no.such.symbol"));
  EXPECT_EQ(settings->actions()[1].symbol, "no.such.symbol");
  emit page.titleField()->textEdited(QString());
  EXPECT_EQ(settings->actions()[1].title, "");
  emit page.resultPicker()->activated(1);
  EXPECT_EQ(settings->actions()[1].output, SelectionAction::Output::replace);
  page.promptEditor()->setPlainText(QStringLiteral("No placeholder"));
  EXPECT_EQ(settings->actions()[1].prompt, "No placeholder");
  EXPECT_EQ(settings->actions()[1].id, id);
  EXPECT_EQ(page.selection(), id);
}

TEST_F(ActionsSettingsTest, ReorderingMovesTheStoredAction) {
  ActionsSettings page(settings.get());
  const auto before = titles();
  page.move(0, 3);
  EXPECT_EQ(titles(), (std::vector<std::string>{before[1], before[2], before[3], before[0], before[4]}));
  // A drop inside the list widget moves its rows; the page stores that order.
  ASSERT_TRUE(page.list()->model()->moveRow(QModelIndex(), 4, QModelIndex(), 0));
  EXPECT_EQ(titles(), (std::vector<std::string>{before[4], before[1], before[2], before[3], before[0]}));
}

TEST_F(ActionsSettingsTest, ResetBringsTheBuiltInsBackAndKeepsTheSelectionOnlyWhenItIsOne) {
  settings->setActions({action("Mine")});
  ActionsSettings page(settings.get());
  page.select(settings->actions()[0].id);
  page.reset();
  EXPECT_EQ(settings->actions(), SelectionAction::defaults());
  EXPECT_EQ(page.editor(), nullptr);  // the selected action is gone
  // A built-in of this run stays open across a reset.
  page.select(SelectionAction::defaults()[2].id);
  page.reset();
  EXPECT_NE(page.editor(), nullptr);
  EXPECT_EQ(page.titleField()->text(), QString::fromStdString(SelectionAction::defaults()[2].title));
}

// The page's edits re-bind quick-action shortcuts as the list's assignment does.
TEST_F(ActionsSettingsTest, ShortcutsFollowRenamesAndMoveToASameTitledActionOnRemove) {
  struct Case {
    const char* name;
    int bound;        // the action the shortcut is bound to
    bool remove;      // remove it (else rename it)
    int boundAfter;   // index in the original list of the action it is bound to after; -1: dropped
  };
  const Case cases[] = {
      {"rename keeps it", 0, false, 0},
      {"remove moves it to the first remaining action of that title", 0, true, 2},
      {"remove without a twin drops it", 3, true, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<SelectionAction> list{action("Twin"), action("Other"), action("Twin"), action("Alone")};
    settings->setActions(list);
    settings->setShortcuts({bound(list[std::size_t(c.bound)])});
    ActionsSettings page(settings.get());
    page.select(list[std::size_t(c.bound)].id);
    if (c.remove) {
      page.removeSelected();
    } else {
      emit page.titleField()->textEdited(QStringLiteral("Renamed"));
    }
    if (c.boundAfter < 0) {
      EXPECT_TRUE(settings->shortcuts().empty());
    } else {
      ASSERT_EQ(settings->shortcuts().size(), 1u);
      EXPECT_EQ(settings->shortcuts()[0].action.actionID, list[std::size_t(c.boundAfter)].id);
    }
  }
}

TEST_F(ActionsSettingsTest, PicturesLightAndDark) {
  for (bool full : {false, true}) {
    settings->setActions(full ? SelectionAction::defaults() : std::vector<SelectionAction>{});
    for (Appearance a : {Appearance::light, Appearance::dark}) {
      ActionsSettings page(settings.get());
      if (full) page.select(settings->actions()[0].id);
      const QString name =
          QStringLiteral("actions-%1-%2.png").arg(full ? "full" : "empty", a == Appearance::dark ? "dark" : "light");
      const QImage picture = testing::shoot(page, QSize(600, 480), a, name);
      ASSERT_EQ(picture.size(), QSize(600, 480));
      // The list stands in its frame, the page's margin away from its edge:
      // the card's border runs down its left side, the paper inside it.
      const QWidget* card = page.findChild<QWidget*>(QStringLiteral("actionsList"));
      ASSERT_NE(card, nullptr);
      const QRect frame(card->mapTo(&page, QPoint(0, 0)), card->size());
      EXPECT_EQ(frame.left(), 24);
      EXPECT_EQ(frame.top(), 24);
      EXPECT_EQ(picture.pixelColor(frame.left(), frame.center().y()).rgb(), Theme::edge.resolved(a).rgb());
      EXPECT_EQ(picture.pixelColor(frame.left() + 4, frame.bottom() - 40).rgb(), Theme::paper.resolved(a).rgb());
      EXPECT_EQ(picture.pixelColor(frame.left() - 6, frame.center().y()).rgb(), Theme::paper.resolved(a).rgb());
      // Before a choice the other pane says what to do, in its middle.
      if (!full) {
        ASSERT_TRUE(page.placeholder()->isVisible());
        EXPECT_EQ(page.placeholder()->text(), ActionsSettings::placeholderText);
        const QRect pane(page.placeholder()->mapTo(&page, QPoint(0, 0)), page.placeholder()->size());
        EXPECT_GT(pane.left(), frame.right());
        EXPECT_NEAR(pane.center().y(), frame.center().y(), 2);
        int inked = 0;
        for (int x = pane.left(); x <= pane.right(); ++x)
          if (std::abs(picture.pixelColor(x, pane.center().y() - 8).lightnessF() -
                       Theme::paper.resolved(a).lightnessF()) > 0.25)
            ++inked;
        EXPECT_GT(inked, 20) << "the placeholder's first line is drawn";
      }
      if (full) {
        // Each row's symbol is drawn in the ink of the page's appearance.
        const QImage icon = page.list()->item(1)->icon().pixmap(16, 16).toImage();
        int inked = 0;
        for (int y = 0; y < icon.height(); ++y)
          for (int x = 0; x < icon.width(); ++x) {
            const QColor c = icon.pixelColor(x, y);
            if (c.alpha() > 128 && (a == Appearance::dark ? c.lightness() > 160 : c.lightness() < 96)) ++inked;
          }
        EXPECT_GT(inked, 0) << name.toStdString();
      }
    }
  }
}

}  // namespace
}  // namespace velmo
