// A routine's "Open" in the X session: the orb opens over the app the user
// works in, showing the routine's chat, ready to continue it.
#include <gtest/gtest.h>

#include "app/automation/routine_runner.h"
#include "app/orb/orb_controller.h"
#include "app/orb/orb_session.h"
#include "core/dates.h"
#include "core/uuid.h"
#include "x11/x11_session.h"

namespace velmo::test::x11 {
namespace VELMO_UNITY_ID {

TEST(DesktopRoutineRunner, OpenShowsTheRoutinesChatInTheOrb) {
  QtFixture fixture;
  ConversationRecord record;
  record.id = uuid::make();
  record.created = record.updated = dates::now();
  record.appName = "Routine · Morning brief";
  record.turns.push_back({"What is on today?", "Two meetings and a dentist."});

  // Not in the history: the chat as it was when the answer came is shown.
  RoutineRunner runner(RoutineRunner::Services::standard());
  runner.open(record.id, record);
  OrbController& orb = OrbController::shared();
  ASSERT_TRUE(waitUntil(
      [&] { return orb.isVisible() && orb.session() != nullptr && orb.session()->conversationID() == record.id; },
      20s));
  ASSERT_EQ(orb.session()->turns().size(), 1u);
  EXPECT_EQ(orb.session()->turns()[0].prompt, "What is on today?");
  EXPECT_EQ(orb.session()->turns()[0].response, "Two meetings and a dentist.");
  // Opened for the app in front, as a question asked there would be.
  ASSERT_TRUE(orb.session()->context().app.has_value());
  EXPECT_EQ(orb.session()->context().app->processIdentifier, fixture.pid());
  orb.close();
  ASSERT_TRUE(waitUntil([&] { return !orb.isVisible(); }, 20s));
}

}  // namespace
}  // namespace velmo::test::x11
