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

// Two screens side by side: the left one (red) at 1 device pixel a point,
// the right one (blue) at 2 and half as tall. The primary screen is the left.
TEST(ScreenRegionCapture, ARectangleIsTakenAsDrawnAcrossScreens) {
  auto solid = [](QSize size, QColor color) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    return image;
  };
  const QRect primary(0, 0, 200, 100);
  RegionSelector::Result selection;
  selection.screens = {FrozenScreen{primary, 1, solid({200, 100}, Qt::red)},
                       FrozenScreen{QRect(200, 0, 100, 50), 2, solid({200, 100}, Qt::blue)}};
  // Root rectangles to placement ones: y up from the primary screen's bottom.
  auto placed = [&](QRectF root) {
    return QRectF(root.x(), primary.height() - root.bottom(), root.width(), root.height());
  };
  struct Probe {
    QPoint at;
    QColor color;
  };
  struct Case {
    const char* name;
    QRectF root;
    QSize size;
    std::vector<Probe> probes;
  };
  const std::vector<Case> cases = {
      {"more on the left screen", QRectF(140, 10, 100, 30), {200, 60},
       {{{5, 5}, Qt::red}, {{115, 30}, Qt::red}, {{125, 30}, Qt::blue}, {{195, 55}, Qt::blue}}},
      {"below the shorter screen nothing shows", QRectF(150, 30, 100, 40), {200, 80},
       {{{5, 70}, Qt::red}, {{190, 10}, Qt::blue}, {{190, 70}, Qt::black}}},
      {"on one screen, its own pixels", QRectF(10, 10, 50, 30), {50, 30}, {{{25, 15}, Qt::red}}},
      {"on the right screen alone", QRectF(220, 10, 30, 20), {60, 40}, {{{30, 20}, Qt::blue}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    selection.rect = placed(c.root);
    const QImage picture = ScreenRegion::capture(selection, primary);
    EXPECT_EQ(picture.size(), c.size);
    for (const Probe& probe : c.probes)
      EXPECT_EQ(picture.pixelColor(probe.at), probe.color) << probe.at.x() << "," << probe.at.y();
  }
  selection.rect = placed(QRectF(400, 10, 30, 20));
  EXPECT_THROW(ScreenRegion::capture(selection, primary), ScreenRegion::CaptureError);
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
  // What the user should know about the reading goes with the count, or
  // alone when nothing was read.
  const std::string note = "Only part of the text could be read in time: some of it may be missing.";
  ScreenRegion::deliverText("one two", std::nullopt, note);
  EXPECT_EQ(Pasteboard::general().string(), "one two");
  EXPECT_EQ(Toast::shared().model().text.toStdString(), "Copied 2 words. " + note);
  EXPECT_EQ(Toast::shared().pendingHideMilliseconds(), 8000);
  ScreenRegion::deliverText("", std::nullopt, note);
  EXPECT_EQ(Pasteboard::general().string(), "one two");
  EXPECT_EQ(Toast::shared().model().text.toStdString(), note);
  ScreenRegion::deliverText(cases[1].text, std::nullopt);

  // Nothing read: the clipboard keeps what it had.
  ScreenRegion::deliverText("", std::nullopt);
  EXPECT_EQ(Pasteboard::general().string(), cases[1].text);
  EXPECT_EQ(Toast::shared().model().text, "No text found there");
  EXPECT_EQ(Toast::shared().model().symbol, "text.viewfinder");
  EXPECT_EQ(Toast::shared().pendingHideMilliseconds(), 2500);
}

}  // namespace
}  // namespace velmo
