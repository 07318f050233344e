#include "app/quick/screen_region.h"

#include <gtest/gtest.h>

#include "app/foundation/toast.h"
#include "platform/pasteboard.h"

namespace velmo {
namespace VELMO_UNITY_ID {

// Without an X11 display (the offscreen platform here, Wayland for users)
// the run ends with the lock toast and no overlay.
TEST(ScreenRegionRun, WithoutX11SaysSoAndShowsNoOverlay) {
  for (auto purpose : {ScreenRegion::Purpose::grabText, ScreenRegion::Purpose::ask, ScreenRegion::Purpose::translate}) {
    Toast::shared().hide();
    ScreenRegion::run(purpose);
    EXPECT_EQ(RegionSelector::current(), nullptr);
    const ToastModel& toast = Toast::shared().model();
    EXPECT_EQ(toast.text, ScreenRegion::kNoScreenText);
    EXPECT_EQ(toast.symbol, "lock");
    EXPECT_FALSE(toast.busy);
    EXPECT_FALSE(toast.action.has_value());
    EXPECT_EQ(Toast::shared().pendingHideMilliseconds(), 4000);
  }
}

TEST(ScreenRegionEndings, GrabTextPutsTheTextOnTheClipboardAndCountsWords) {
  struct Case {
    std::string text;
    QString toast;
  } cases[] = {
      {"Hello", "Copied 1 word"},
      {"one two three four\nfive six seven eight\nnine ten eleven twelve", "Copied 12 words"},
  };
  for (const auto& c : cases) {
    ScreenRegion::deliverText(c.text, std::nullopt);
    EXPECT_EQ(Pasteboard::general().string(), c.text);
    const ToastModel& toast = Toast::shared().model();
    EXPECT_EQ(toast.text, c.toast);
    EXPECT_EQ(toast.symbol, "doc.on.clipboard");
    ASSERT_TRUE(toast.action);
    EXPECT_EQ(toast.action->title, "Ask Velmo");
    EXPECT_EQ(Toast::shared().pendingHideMilliseconds(), 4000);
  }
  // Nothing read: the clipboard keeps what it had.
  ScreenRegion::deliverText("", std::nullopt);
  EXPECT_EQ(Pasteboard::general().string(), cases[1].text);
  EXPECT_EQ(Toast::shared().model().text, "No text found there");
  EXPECT_EQ(Toast::shared().model().symbol, "text.viewfinder");
  EXPECT_EQ(Toast::shared().pendingHideMilliseconds(), 2500);
}

}  // namespace
}  // namespace velmo
