// The Permissions page on a real desktop: the headless X session's
// accessibility bus switched off shows on the page and in the sidebar, and
// "Allow…" switches it on again, which clears both.
#include "app/settings/permissions_settings.h"

#include <gtest/gtest.h>

#include "app/foundation/app_settings.h"
#include "app/foundation/toast.h"
#include "app/look/fonts.h"
#include "app/look/form_controls.h"
#include "app/look/key_button.h"
#include "app/settings/settings_window.h"
#include "desktop_helpers.h"
#include "platform/accessibility_reader.h"

namespace velmo::test::x11 {
namespace VELMO_UNITY_ID {

SidebarKey* permissionsKey(SettingsRoot& root) {
  for (SidebarKey* key : root.sidebarKeys()) {
    if (key->title() == SettingsPage::permissionsTitle) return key;
  }
  return nullptr;
}

TEST(DesktopPermissionsPage, AllowSwitchesTheAccessibilityBusOnAndClearsTheMarks) {
  Fonts::installAppFont();
  AccessibilityReader& reader = AccessibilityReader::shared();
  ASSERT_TRUE(waitUntil([&] { return reader.isTrusted(); }));
  ASSERT_TRUE(setAccessibilityEnabled(false));
  ASSERT_TRUE(waitUntil([&] { return !reader.isTrusted(); }, 5s));

  SettingsModel model;
  model.setSelected(SettingsPage::permissionsTitle);
  SettingsRoot root(model, AppSettings::shared());
  root.resize(820, 640);
  root.show();
  auto* page = root.pageView()->findChild<PermissionsSettings*>();
  ASSERT_NE(page, nullptr);
  SidebarKey* key = permissionsKey(root);
  ASSERT_NE(key, nullptr);

  PermissionRow* row = page->accessibilityRow();
  EXPECT_EQ(row->statusLabel()->text(), QStringLiteral("Not allowed"));
  EXPECT_TRUE(key->needsAttention());
  // An X11 session shows every window: nothing to ask for.
  EXPECT_EQ(page->screenRow()->statusLabel()->text(), QStringLiteral("Allowed"));
  EXPECT_EQ(page->screenRow()->allowButton(), nullptr);
  ASSERT_NE(row->allowButton(), nullptr);
  EXPECT_EQ(row->openSettingsButton(), nullptr);

  row->allowButton()->click();
  EXPECT_TRUE(waitUntil([&] { return reader.isTrusted(); }, 10s));
  // The page's next tick clears the row, and the sidebar with it.
  EXPECT_TRUE(waitUntil([&] { return row->granted() && !key->needsAttention(); }, 10s));
  EXPECT_TRUE(row->allowButton()->isHidden());
  EXPECT_EQ(Toast::shared().model().text, QString::fromUtf8(AccessibilityReader::restartNote.data(),
                                                            qsizetype(AccessibilityReader::restartNote.size())));
}

}  // namespace
}  // namespace velmo::test::x11
