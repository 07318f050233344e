#include "platform/key_sender.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include "platform/mac_key_codes.h"

namespace velmo {
namespace VELMO_UNITY_ID {

using namespace std::chrono_literals;
using Clock = SentKeyLog::Clock;

TEST(KeySender, MarkerIsTheFourLettersWithTheFirstOnTop) {
  EXPECT_EQ(KeySender::marker, 0x564C4D4Fu);
  EXPECT_EQ(KeySender::maskCommand, 0x100000u);
}

TEST(KeySender, MacKeyCodesNameTheKeysAtTheirPlace) {
  struct Case {
    int code;
    unsigned long keysym;
  } cases[] = {{9, XK_v}, {8, XK_c}, {124, XK_Right}, {123, XK_Left}, {0, XK_a}, {49, XK_space},
               {36, XK_Return}, {53, XK_Escape}, {122, XK_F1}, {29, XK_0}, {55, XK_Control_L}};
  for (const Case& c : cases) EXPECT_EQ(MacKeyCodes::keysym(c.code), c.keysym) << c.code;
  for (int code : {-1, 10, 52, 63, 200, 65535}) EXPECT_EQ(MacKeyCodes::keysym(code), std::nullopt) << code;
}

TEST(KeySender, WithoutADisplayNothingIsSent) {
  // The offscreen test platform has no X display.
  auto sender = makeX11KeySender();
  EXPECT_FALSE(sender->send(KeySender::keyV, KeySender::maskCommand));
  EXPECT_FALSE(sender->modifiersHeld());
}

TEST(SentKeyLog, EachSentEventMatchesOneSeenEvent) {
  SentKeyLog log;
  const auto t0 = Clock::now();
  log.record(55, true, t0);
  log.record(55, false, t0 + 1ms);
  log.record(55, true, t0 + 2ms);

  // Direction and keycode must match; an event seen before it was sent is
  // not ours.
  EXPECT_FALSE(log.claim(56, true, t0 + 5ms));
  EXPECT_FALSE(log.claim(55, true, t0 - 1ms));
  // Two presses were sent: two seen presses are ours, a third is the user's.
  EXPECT_TRUE(log.claim(55, true, t0 + 5ms));
  EXPECT_TRUE(log.claim(55, true, t0 + 6ms));
  EXPECT_FALSE(log.claim(55, true, t0 + 7ms));
  EXPECT_TRUE(log.claim(55, false, t0 + 7ms));
  EXPECT_FALSE(log.claim(55, false, t0 + 8ms));
}

TEST(SentKeyLog, OldEntriesNoLongerMatchAndAreForgotten) {
  SentKeyLog log;
  const auto now = Clock::now();
  log.record(11, true, now - 5s);
  log.record(10, true, now - 1500ms);
  // Seen within the window: ours. Sent longer ago than the window: not.
  EXPECT_FALSE(log.claim(10, true, now, 1s));
  EXPECT_TRUE(log.claim(10, true, now, 2s));
  const auto recent = log.recent(now);
  ASSERT_EQ(recent.size(), 1u);  // the five-second-old entry is gone
  EXPECT_EQ(recent[0].keycode, 10u);
  EXPECT_TRUE(recent[0].claimed);
  log.clear();
  EXPECT_TRUE(log.recent().empty());
}

}  // namespace
}  // namespace velmo
