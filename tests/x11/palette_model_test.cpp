// The command palette's rows on the app's real windows in the X session:
// "Open Velmo" and a question open the orb for the app the palette was
// opened over, and "Settings" opens the settings window.
#include <gtest/gtest.h>

#include <QWidget>

#include "app/orb/orb_controller.h"
#include "app/orb/orb_session.h"
#include "app/quick/palette_model.h"
#include "app/settings/settings_window.h"
#include "desktop_helpers.h"

namespace velmo::test::x11 {
namespace VELMO_UNITY_ID {

const PaletteModel::Item* find(const std::vector<PaletteModel::Item>& items, const std::string& id) {
  for (const PaletteModel::Item& item : items)
    if (item.id == id) return &item;
  return nullptr;
}

TEST(DesktopPaletteModel, RowsOpenTheOrbAndTheSettings) {
  QtFixture fixture;
  // The shell hands the palette its window openers at start.
  PaletteModel::Services::setWindowOpeners([] { SettingsWindowController::shared().show(); }, [] {});
  PaletteModel model(PaletteModel::Services::standard());
  model.setContext(captureFocused(false));
  OrbController& orb = OrbController::shared();

  // "Open Velmo": the orb, for the fixture.
  const auto rows = model.items();
  const PaletteModel::Item* open = find(rows, "Open Velmo");
  ASSERT_NE(open, nullptr);
  model.perform(*open);
  ASSERT_TRUE(waitUntil([&] { return orb.isVisible() && orb.session() != nullptr; }, 20s));
  EXPECT_EQ(orb.session()->context().app->processIdentifier, fixture.pid());
  EXPECT_TRUE(orb.session()->turns().empty());
  orb.close();
  ASSERT_TRUE(waitUntil([&] { return !orb.isVisible(); }, 20s));

  // A question: the orb opens and asks it.
  model.openVelmo(std::string("what is two and two"));
  ASSERT_TRUE(waitUntil([&] { return orb.isVisible() && orb.session() != nullptr; }, 20s));
  ASSERT_TRUE(waitUntil([&] { return !orb.session()->turns().empty(); }, 20s));
  EXPECT_EQ(orb.session()->turns()[0].prompt, "what is two and two");
  orb.close();
  ASSERT_TRUE(waitUntil([&] { return !orb.isVisible(); }, 20s));

  // "Settings": the settings window.
  model.setQuery("settings");
  const auto found = model.items();
  const PaletteModel::Item* settings = find(found, "Settings");
  ASSERT_NE(settings, nullptr);
  model.perform(*settings);
  SettingsWindowController& controller = SettingsWindowController::shared();
  ASSERT_NE(controller.window(), nullptr);
  EXPECT_TRUE(waitUntil([&] { return findWindow("Velmo Settings") == controller.window()->winId(); }, 20s));
  controller.window()->close();
}

}  // namespace
}  // namespace velmo::test::x11
