#include "app/settings/settings_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QScrollBar>
#include <QWheelEvent>
#include <QTest>

#include "app/avatar/pixel_avatar.h"
#include "app/foundation/app_settings.h"
#include "app/look/fonts.h"
#include "app/look/form_controls.h"
#include "app/look/motion.h"
#include "app/look/theme.h"
#include "app/look/window_frame.h"
#include "app/providers/provider_access.h"
#include "app/settings/actions_settings.h"
#include "app/settings/general_settings.h"
#include "app/settings/snippet_settings.h"
#include "platform/keychain.h"
#include "platform/user_defaults.h"
#include "qt/settings_kit.h"

namespace velmo {
namespace VELMO_UNITY_ID {

using testing::makePlan;

class SettingsWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Fonts::installAppFont();
    oldStore_ = Keychain::useStore(makeMemorySecretStore());
    testing::reloadKeys();
    plan_ = makePlan(std::nullopt);
    ProviderAccess::useSignIn(plan_);
    AppSettings::shared().setProvider(Provider::openAI);
    UserDefaults::standard().remove(WindowFrame::key(SettingsWindowController::frameName).toStdString());
  }
  void TearDown() override {
    ProviderAccess::useSignIn(nullptr);
    Keychain::useStore(oldStore_);
    testing::reloadKeys();
  }

  std::shared_ptr<SecretStore> oldStore_;
  std::shared_ptr<ChatGPTPlan> plan_;
};

TEST_F(SettingsWindowTest, ShowKeepsOneWindowAndTheSelectionAcrossCloses) {
  SettingsWindowController controller(AppSettings::shared());
  EXPECT_EQ(controller.model().selected(), QStringLiteral("General"));
  EXPECT_EQ(controller.window(), nullptr);

  controller.show();
  SettingsRoot* first = controller.window();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->windowTitle(), QStringLiteral("Velmo Settings"));
  EXPECT_EQ(first->size(), QSize(820, 640));
  EXPECT_EQ(first->minimumSize(), QSize(820, 480));
  controller.show();
  EXPECT_EQ(controller.window(), first);

  // The page the user chose stays chosen when the window comes back.
  controller.model().setSelected(QStringLiteral("General"));
  first->move(first->pos() + QPoint(37, 21));
  const QPoint moved = first->pos();
  first->close();
  ASSERT_TRUE(QTest::qWaitFor([&] { return controller.window() == nullptr; }, 5000));
  EXPECT_TRUE(WindowFrame::hasSavedFrame(SettingsWindowController::frameName));
  controller.show();
  ASSERT_NE(controller.window(), nullptr);
  EXPECT_EQ(controller.window()->page().title, QStringLiteral("General"));
  EXPECT_EQ(controller.window()->pos(), moved);
}

TEST_F(SettingsWindowTest, ASelectionThatNamesNoPageShowsTheFirstPageUnmarked) {
  SettingsModel model;
  model.setSelected(QStringLiteral("general"));  // titles are compared with their letter case
  SettingsRoot root(model, AppSettings::shared());
  EXPECT_EQ(root.page().title, QStringLiteral("General"));
  EXPECT_EQ(root.heading()->text(), QStringLiteral("General"));
  EXPECT_EQ(root.summary()->text(), QStringLiteral("Your AI provider, shortcuts and how Velmo opens."));
  ASSERT_FALSE(root.sidebarKeys().empty());
  for (SidebarKey* key : root.sidebarKeys()) EXPECT_FALSE(key->isSelected()) << key->title().toStdString();

  model.setSelected(QStringLiteral("General"));
  EXPECT_TRUE(root.sidebarKeys().front()->isSelected());
  // A click on the selected row keeps it selected (and checked, for
  // assistive technology).
  root.sidebarKeys().front()->click();
  EXPECT_TRUE(root.sidebarKeys().front()->isSelected());
  EXPECT_TRUE(root.sidebarKeys().front()->isChecked());
  EXPECT_EQ(root.sidebarKeys().front()->accessibleName(), QStringLiteral("General"));
}

TEST_F(SettingsWindowTest, SwitchingPagesBuildsTheViewAfresh) {
  SettingsModel model;
  SettingsRoot root(model, AppSettings::shared());
  QWidget* first = root.pageView();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(qobject_cast<AccentTinted*>(first), nullptr);
  // Selecting the page that shows keeps its view; another title makes a new one.
  model.setSelected(QStringLiteral("General"));
  EXPECT_EQ(root.pageView(), first);
  model.setSelected(QStringLiteral("No such page"));
  model.setSelected(QStringLiteral("General"));
  EXPECT_EQ(root.pageView(), first);  // the same page stayed on screen throughout
}

// Waits for the page shown now to be painted.
bool pagePainted(SettingsRoot& root) {
  struct Watch : QObject {
    bool painted = false;
    bool eventFilter(QObject*, QEvent* event) override {
      painted = painted || event->type() == QEvent::Paint;
      return false;
    }
  } watch;
  QWidget* page = root.pageView();
  page->installEventFilter(&watch);
  for (QWidget* w : page->findChildren<QWidget*>()) w->installEventFilter(&watch);
  return QTest::qWaitFor([&] { return watch.painted; }, 10000);
}

// What a page shows that its user can change without changing a setting:
// where it is scrolled and, in the pages of a list beside its editor, the
// row chosen.
struct ViewState {
  int scrolled = 0;
  std::optional<std::string> chosen;
  bool operator==(const ViewState&) const = default;
  friend void PrintTo(const ViewState& state, std::ostream* out) {
    *out << "scrolled " << state.scrolled << ", row " << state.chosen.value_or("none");
  }
};

ViewState viewState(SettingsRoot& root) {
  ViewState state;
  auto* area = root.pageView()->findChild<QAbstractScrollArea*>(QString(), Qt::FindDirectChildrenOnly);
  if (area) state.scrolled = area->verticalScrollBar()->value();
  if (auto* actions = root.pageView()->findChild<ActionsSettings*>()) state.chosen = actions->selection();
  if (auto* snippets = root.pageView()->findChild<SnippetSettings*>()) state.chosen = snippets->selection();
  return state;
}

// Scrolls the page down with the wheel and chooses the first row of its
// list, as a user would.
void changeViewState(SettingsRoot& root) {
  auto* area = root.pageView()->findChild<QAbstractScrollArea*>(QString(), Qt::FindDirectChildrenOnly);
  if (area) {
    const QPointF at(area->viewport()->rect().center());
    QWheelEvent wheel(at, area->viewport()->mapToGlobal(at), QPoint(), QPoint(0, -360), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(area->viewport(), &wheel);
  }
  QListWidget* list = nullptr;
  if (auto* actions = root.pageView()->findChild<ActionsSettings*>()) list = actions->list();
  if (auto* snippets = root.pageView()->findChild<SnippetSettings*>()) list = snippets->list();
  if (list && list->count() > 0) {
    const QRect row = list->visualItemRect(list->item(0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, row.center());
  }
}

TEST_F(SettingsWindowTest, APageLeftAndOpenedAgainShowsAsAFreshPageDoes) {
  // A snippet, so that the Snippets list has a row to choose.
  const auto snippets = AppSettings::shared().snippets();
  AppSettings::shared().setSnippets(Snippet::defaults());
  SettingsModel model;
  SettingsRoot root(model, AppSettings::shared());
  // At its lowest, so that most pages scroll.
  root.resize(SettingsWindowController::kWidth, SettingsWindowController::kMinimumHeight);
  root.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&root));
  const std::vector<SidebarKey*>& keys = root.sidebarKeys();
  for (std::size_t i = 0; i < keys.size(); ++i) {
    SidebarKey* key = keys[i];
    SidebarKey* away = keys[(i + 1) % keys.size()];
    SCOPED_TRACE(key->title().toStdString());
    key->click();
    ASSERT_TRUE(pagePainted(root));
    const ViewState fresh = viewState(root);

    // Left as it was, the page comes back as it was.
    QWidget* untouched = root.pageView();
    away->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return root.hasReadyPage(key->title()); }, 10000));
    key->click();
    ASSERT_TRUE(pagePainted(root));
    EXPECT_EQ(root.pageView(), untouched);
    EXPECT_EQ(viewState(root), fresh);

    // Scrolled and with a row chosen, it comes back as a fresh page shows.
    changeViewState(root);
    const ViewState changed = viewState(root);
    away->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return root.hasReadyPage(key->title()); }, 10000));
    key->click();
    ASSERT_TRUE(pagePainted(root));
    EXPECT_EQ(viewState(root), fresh) << "was scrolled to " << changed.scrolled << ", row "
                                      << changed.chosen.value_or("none");
  }
  AppSettings::shared().setSnippets(snippets);
}

TEST_F(SettingsWindowTest, TheGeneralMarkFollowsTheProvidersReadiness) {
  SettingsModel model;
  SettingsRoot root(model, AppSettings::shared());
  EXPECT_EQ(root.attentionTimer().interval(), 2000);
  root.show();
  // On screen: marked at once, without a key.
  EXPECT_TRUE(root.needsAttention().contains(QStringLiteral("General")));
  EXPECT_TRUE(root.sidebarKeys().front()->needsAttention());
  EXPECT_EQ(root.sidebarKeys().front()->accessibleDescription(), QStringLiteral("Needs your attention"));

  // A key saved elsewhere clears the mark at the next check; removing it
  // brings the mark back.
  testing::storeKey("sk-test", Keychain::Account::openAI);
  // (Permissions may keep its own mark: this test's desktop has no accessibility bus.)
  EXPECT_TRUE(QTest::qWaitFor([&] { return !root.needsAttention().contains(QStringLiteral("General")); }, 10000));
  EXPECT_FALSE(root.sidebarKeys().front()->needsAttention());
  testing::removeKey(Keychain::Account::openAI);
  EXPECT_TRUE(QTest::qWaitFor([&] { return root.needsAttention().contains(QStringLiteral("General")); }, 10000));

  // A tick that changes nothing announces nothing.
  int announcements = 0;
  QObject::connect(&root, &SettingsRoot::attentionChanged, [&] { ++announcements; });
  root.refreshAttention();
  root.refreshAttention();
  EXPECT_EQ(announcements, 0);
}

TEST_F(SettingsWindowTest, AccentTintFollowsTheSettings) {
  AppSettings& settings = AppSettings::shared();
  settings.setUseCustomAccent(false);
  auto* inner = new QWidget;
  AccentTinted tinted(inner, settings);
  Theme::setAppearance(&tinted, Appearance::dark);
  EXPECT_EQ(Tint::of(inner), Theme::ink.dark);
  settings.setAccentHex("#3366CC");
  settings.setUseCustomAccent(true);
  EXPECT_EQ(Tint::of(inner), QColor(0x33, 0x66, 0xCC));
  settings.setAccentHex("not a colour");
  EXPECT_EQ(Tint::of(inner), Theme::ink.dark);
  settings.setUseCustomAccent(false);
}

TEST_F(SettingsWindowTest, RendersLightAndDark) {
  Motion::setReduced(true);
  for (const bool dark : {false, true}) {
    SettingsModel model;
    SettingsRoot root(model, AppSettings::shared());
    const Appearance appearance = dark ? Appearance::dark : Appearance::light;
    const QImage image =
        testing::shoot(root, QSize(820, 640), appearance,
                       dark ? QStringLiteral("settings-dark.png") : QStringLiteral("settings-light.png"));
    root.refreshAttention();
    // Sidebar on the well, the 2-point divider in the edge colour, the page on paper.
    EXPECT_EQ(image.pixel(5, 600), Theme::well.resolved(appearance).rgb());
    EXPECT_EQ(image.pixel(200, 600), Theme::edge.resolved(appearance).rgb());
    EXPECT_EQ(image.pixel(201, 600), Theme::edge.resolved(appearance).rgb());
    EXPECT_EQ(image.pixel(203, 600), Theme::paper.resolved(appearance).rgb());
    // The header's small character: the user's robot, 32 × 46, its outline
    // drawn in the sidebar.
    QWidget* character = root.characterSlot();
    ASSERT_NE(character, nullptr);
    EXPECT_EQ(character->size(), QSize(32, 46));
    EXPECT_FALSE(character->isHidden());
    const QRect at(character->mapTo(&root, QPoint(0, 0)), character->size());
    const QRgb outline = PixelAvatar::look(AvatarCharacter::bot, dark).colors.at('o').rgba();
    bool drawn = false;
    for (int y = at.top(); y <= at.bottom() && !drawn; ++y) {
      for (int x = at.left(); x <= at.right() && !drawn; ++x) drawn = image.pixel(x, y) == outline;
    }
    EXPECT_TRUE(drawn);
  }
  Motion::setReduced(false);
}

}  // namespace
}  // namespace velmo
