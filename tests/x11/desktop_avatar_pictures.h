// Pictures of the desktop avatar, the morph and the Appearance page as the
// screen shows them, grabbed from the X root window over a backdrop window of
// one known colour. Each picture is checked against what the window painted
// (blended over the backdrop with a compositor; without one, only the pixels
// the window's shape keeps, as they are stored), then written under the
// test binary's folder, look/<folder>, one PNG each and a contact sheet per
// group, for a person to look at. Shared by the tests with and without a
// compositor.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QScreen>
#include <QWindow>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/avatar/appearance_settings.h"
#include "app/avatar/avatar_model.h"
#include "app/avatar/avatar_stage.h"
#include "app/avatar/avatar_view.h"
#include "app/avatar/avatar_window.h"
#include "app/avatar/desktop_avatar.h"
#include "app/avatar/pixel_transition.h"
#include "app/foundation/app_settings.h"
#include "app/foundation/assistant_status.h"
#include "app/foundation/screen_coordinates.h"
#include "app/look/appearance.h"
#include "app/look/theme.h"
#include "app/orb/orb_controller.h"
#include "desktop_helpers.h"
#include "platform/screen_capture.h"
#include "platform/user_defaults.h"
#include "platform/window_shape.h"
#include "x11/x11_session.h"
// After Qt: Xlib's macros clash with Qt's names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace velmo::test::x11::pictures {

inline const QColor kBackdrop(0x5B, 0x70, 0x83);

// A plain window of another client's, painted by the X server in one colour,
// under whatever the test shows.
class Backdrop {
 public:
  static constexpr QRect kArea{300, 100, 900, 650};

  Backdrop() : display_(XOpenDisplay(nullptr)) {
    if (!display_) return;
    const QRect at = kArea;
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), at.x(), at.y(), at.width(), at.height(), 0,
                                  0, kBackdrop.rgb() & 0xffffff);
    XSizeHints hints{};
    hints.flags = USPosition | PPosition;
    hints.x = at.x();
    hints.y = at.y();
    XSetWMNormalHints(display_, window_, &hints);
    XStoreName(display_, window_, "Backdrop");
    XSelectInput(display_, window_, ExposureMask);
    XMapWindow(display_, window_);
    XFlush(display_);
  }
  ~Backdrop() {
    if (display_) XCloseDisplay(display_);
  }
  Backdrop(const Backdrop&) = delete;
  Backdrop& operator=(const Backdrop&) = delete;

  // Whether the window shows its colour over all of `area` (root
  // coordinates).
  static bool shows(const QRect& area) {
    const QImage image = ScreenCapture::grabArea(area);
    if (image.isNull()) return false;
    for (int y = 0; y < image.height(); y += 7)
      for (int x = 0; x < image.width(); x += 7)
        if (image.pixelColor(x, y).rgb() != kBackdrop.rgb()) return false;
    return true;
  }

 private:
  Display* display_;
  ::Window window_ = 0;
};

inline bool compositing() { return WindowShape::compositorRunning(); }

inline QString folder(const QString& name) {
  const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/look/") + name;
  QDir().mkpath(dir);
  return dir;
}

// The largest difference of one colour channel between two pictures of the
// same size, and where; -1 when their sizes differ.
struct Difference {
  int most = -1;
  QPoint at;
};

inline Difference compare(const QImage& a, const QImage& b) {
  if (a.size() != b.size() || a.isNull()) return {};
  const QImage x = a.convertToFormat(QImage::Format_RGB32), y = b.convertToFormat(QImage::Format_RGB32);
  Difference d{0, {}};
  for (int row = 0; row < x.height(); ++row) {
    const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
    const auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
    for (int col = 0; col < x.width(); ++col) {
      const int most = std::max({std::abs(qRed(p[col]) - qRed(q[col])), std::abs(qGreen(p[col]) - qGreen(q[col])),
                                 std::abs(qBlue(p[col]) - qBlue(q[col]))});
      if (most > d.most) d = {most, QPoint(col, row)};
    }
  }
  return d;
}

// How a window's painted picture (premultiplied, with alpha) shows over the
// backdrop: blended by a compositor; without one the shape keeps the pixels
// of half opacity or more, which show as they are stored.
inline QImage onBackdrop(const QImage& painted, bool composited) {
  QImage shown(painted.size(), QImage::Format_RGB32);
  shown.fill(kBackdrop);
  if (composited) {
    QPainter p(&shown);
    p.drawImage(0, 0, painted);
    return shown;
  }
  const QImage argb = painted.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < argb.height(); ++y) {
    const auto* from = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
    auto* to = reinterpret_cast<QRgb*>(shown.scanLine(y));
    for (int x = 0; x < argb.width(); ++x)
      if (qAlpha(from[x]) >= 128) to[x] = from[x] | 0xff000000u;
  }
  return shown;
}

// Pixels of `image` that differ from the backdrop.
inline int painted(const QImage& image) {
  int n = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (image.pixelColor(x, y).rgb() != kBackdrop.rgb()) ++n;
  return n;
}

// Grabs `area` until it matches `expected` within `tolerance` (the screen
// may still show an earlier frame); the last grab.
inline QImage grabMatching(const QRect& area, const QImage& expected, int tolerance, Difference& difference) {
  QImage grabbed;
  waitUntil([&] {
    grabbed = ScreenCapture::grabArea(area);
    difference = compare(grabbed, expected);
    return difference.most >= 0 && difference.most <= tolerance;
  });
  return grabbed;
}

// Pictures side by side, a row per group of `columns`, on the backdrop.
inline void sheet(const std::vector<QImage>& images, int columns, const QString& path) {
  if (images.empty()) return;
  int w = 0, h = 0;
  for (const QImage& i : images) {
    w = std::max(w, i.width());
    h = std::max(h, i.height());
  }
  const int rows = (static_cast<int>(images.size()) + columns - 1) / columns;
  QImage out((w + 8) * columns + 8, (h + 8) * rows + 8, QImage::Format_RGB32);
  out.fill(Qt::white);
  QPainter p(&out);
  for (std::size_t i = 0; i < images.size(); ++i)
    p.drawImage(8 + static_cast<int>(i % columns) * (w + 8), 8 + static_cast<int>(i / columns) * (h + 8), images[i]);
  p.end();
  out.save(path);
}

// --- The avatar's looks -------------------------------------------------------------------

struct Look {
  const char* name;
  AvatarHalo halo;
  AvatarEffect effect;
  AssistantStatus::Phase phase;
  bool asleep;
};

inline const Look kLooks[] = {
    {"calm", AvatarHalo::shadow, AvatarEffect::none, AssistantStatus::Phase::idle, false},
    {"glow", AvatarHalo::status, AvatarEffect::none, AssistantStatus::Phase::thinking, false},
    {"sparkles", AvatarHalo::shadow, AvatarEffect::sparkles, AssistantStatus::Phase::idle, false},
    {"asleep", AvatarHalo::shadow, AvatarEffect::none, AssistantStatus::Phase::idle, true},
};

// Each look, light and dark, as the screen shows the avatar's window.
inline void avatarLooks(const QString& dir) {
  Backdrop backdrop;
  const QRect area(500, 200, 150, 150);
  ASSERT_TRUE(waitUntil([&] { return Backdrop::shows(area); }, 20s));
  const bool composited = compositing();
  AppSettings& settings = AppSettings::shared();
  settings.setSleepAfterMinutes(1);
  // A moment well past any mood change: the frames are the steady ones.
  const dates::TimePoint t = dates::now() + std::chrono::hours(1);
  std::vector<QImage> all;
  for (const bool dark : {false, true}) {
    for (const Look& look : kLooks) {
      SCOPED_TRACE(std::string(look.name) + (dark ? " dark" : " light"));
      settings.setAvatarHalo(look.halo);
      settings.setAvatarEffect(look.effect);
      AssistantStatus::shared().setPhase(look.phase);
      AvatarModel model(&settings, &AvatarStage::shared(), [&look] { return look.asleep ? 1000.0 : 0.0; });
      // The mood settles before the frame that is pictured.
      model.mood(look.phase, t - std::chrono::seconds(30), look.effect != AvatarEffect::none);
      // Two seconds of effect before the pictured moment, so particles are
      // on their way rather than all at their start.
      for (int i = 1; i <= 20; ++i) model.effectClock(t - std::chrono::duration<double>(2.0 - i * 0.1), 1.0);
      AvatarView::Sources sources;
      sources.clock = [t] { return t; };
      sources.pointer = [] { return std::optional<QPointF>(); };
      sources.dark = [dark] { return dark; };
      sources.reduceMotion = [] { return false; };
      AvatarWindow window(&model, sources);
      window.move(area.topLeft());
      window.show();
      ASSERT_TRUE(waitUntil([&] { return window.windowHandle()->isExposed(); }));
      ASSERT_EQ(window.isComposited(), composited);
      QImage expected(150, 150, QImage::Format_ARGB32_Premultiplied);
      expected.fill(Qt::transparent);
      {
        QPainter p(&expected);
        window.view()->paintFrame(p);
      }
      expected = onBackdrop(expected, true);  // the frame is drawn at full strength without a compositor
      Difference d;
      const QImage shown = grabMatching(area, expected, composited ? 2 : 0, d);
      EXPECT_LE(d.most, composited ? 2 : 0) << "at " << d.at.x() << ", " << d.at.y();
      EXPECT_GT(painted(shown), 1000) << "the character shows";
      // The body's middle is the character's own colour, never the backdrop.
      EXPECT_NE(shown.pixelColor(75, 75).rgb(), kBackdrop.rgb());
      const AvatarView::Frame& frame = window.view()->frame();
      if (look.asleep) {
        EXPECT_TRUE(frame.snoreTime.has_value()) << "snores";
      }
      if (look.halo == AvatarHalo::status) {
        ASSERT_TRUE(frame.glowColor.has_value());
        EXPECT_EQ(frame.glowOpacity, 0.75) << "lit while the assistant thinks";
        // A compositor blends the glow's soft edge over the backdrop beside
        // the head; without one only its strong middle is left, behind it.
        if (composited) {
          EXPECT_NE(shown.pixelColor(108, 75).rgb(), kBackdrop.rgb()) << "the glow beside the head";
        }
      }
      if (look.effect == AvatarEffect::sparkles) {
        EXPECT_GT(frame.effectClock, 1);
      }
      shown.save(dir + QStringLiteral("/avatar-%1-%2.png").arg(look.name, dark ? "dark" : "light"));
      all.push_back(shown);
    }
  }
  AssistantStatus::shared().setPhase(AssistantStatus::Phase::idle);
  sheet(all, 4, dir + QStringLiteral("/avatar-looks.png"));
}

// --- The morph -----------------------------------------------------------------------------

// The seven steps from the avatar's square (with its character) or from the
// bar at the orb's top edge (without), light and dark.
inline void morphSteps(const QString& dir, bool fromAvatar) {
  Backdrop backdrop;
  ASSERT_TRUE(waitUntil([&] { return Backdrop::shows(QRect(520, 200, 520, 340)); }, 20s));
  const bool composited = compositing();
  // Placement coordinates (y up from the screen's bottom).
  const QRectF card(650, 300, 360, 260);
  const QRectF avatarFrame(500, 450, 150, 150);
  const QRectF from = fromAvatar ? OrbController::avatarSquare(avatarFrame) : OrbController::bar(card);
  const std::optional<AvatarCharacter> character =
      fromAvatar ? std::optional(AvatarCharacter::bot) : std::nullopt;
  const double frameTime = 600;  // no step comes by itself
  std::vector<QImage> all;
  for (const bool dark : {false, true}) {
    Theme::setAppAppearance(dark ? Appearance::dark : Appearance::light);
    dates::TimePoint now = dates::now();
    PixelTransition morph(nullptr, [&now] { return now; });
    const dates::TimePoint start = now;
    morph.run(from, card, false, character, frameTime, {});
    QWidget* overlay = morph.overlay();
    ASSERT_NE(overlay, nullptr);
    ASSERT_TRUE(waitUntil([&] { return overlay->windowHandle() && overlay->windowHandle()->isExposed(); }));
    const QRect area = overlay->geometry();
    for (int step = 0; step <= PixelTransitionFrame::kLastStep; ++step) {
      SCOPED_TRACE("step " + std::to_string(step) + (dark ? " dark" : " light"));
      now = start + std::chrono::duration<double>((step + 0.5) * frameTime);
      morph.refresh();
      const auto frame = morph.currentFrame();
      ASSERT_TRUE(frame.has_value());
      ASSERT_EQ(frame->step, step);
      QImage painting(area.size(), QImage::Format_ARGB32_Premultiplied);
      painting.fill(Qt::transparent);
      {
        QPainter p(&painting);
        frame->paint(p, dark ? Appearance::dark : Appearance::light);
      }
      const QImage expected = onBackdrop(painting, composited);
      Difference d;
      const QImage shown = grabMatching(area, expected, 2, d);
      EXPECT_LE(d.most, 2) << "at " << d.at.x() << ", " << d.at.y();
      const QRect cardRect = frame->card().toAlignedRect();
      const QColor paper = Theme::paper.resolved(dark ? Appearance::dark : Appearance::light);
      if (frame->showsCard()) {
        // The card's middle is paper unless the portrait rides on it; a point
        // well off the card and its shadow is the backdrop.
        const QPoint probe = frame->showsPortrait() ? QPoint(cardRect.left() + 6, cardRect.center().y())
                                                    : cardRect.center();
        if (cardRect.width() > 12 && cardRect.height() > 12) {
          EXPECT_EQ(shown.pixelColor(probe).rgb(), paper.rgb()) << "the card at " << probe.x() << ", " << probe.y();
        }
      }
      if (frame->showsPortrait()) {
        // The character's outline and face, in ink, ride on the card.
        const QRect portrait = frame->portraitFrame().toAlignedRect();
        int drawn = 0;
        for (int y = portrait.top(); y <= portrait.bottom(); ++y)
          for (int x = portrait.left(); x <= portrait.right(); ++x) {
            const QColor c = shown.pixelColor(x, y);
            drawn += c.rgb() != paper.rgb() && c.rgb() != kBackdrop.rgb();
          }
        EXPECT_GT(drawn, 200) << "the character rides on the card";
      }
      const QPoint off(std::min(cardRect.right() + 20, area.width() - 1), std::max(cardRect.top() - 20, 0));
      EXPECT_EQ(shown.pixelColor(off).rgb(), kBackdrop.rgb()) << "off the card";
      if (step == PixelTransitionFrame::kLastStep) {
        // The last step is the orb's card exactly.
        const QRectF root =
            ScreenCoordinates::rootFromPlacement(card, ScreenCoordinates::primaryScreenGeometry());
        EXPECT_EQ(frame->card().translated(area.topLeft()), root);
      }
      shown.save(dir + QStringLiteral("/morph-%1-%2-%3.png")
                           .arg(fromAvatar ? "avatar" : "bar", dark ? "dark" : "light")
                           .arg(step));
      all.push_back(shown);
    }
  }
  Theme::setAppAppearance(Appearance::light);
  sheet(all, PixelTransition::kFrames, dir + QStringLiteral("/morph-%1.png").arg(fromAvatar ? "avatar" : "bar"));
}

// --- The Appearance page -------------------------------------------------------------------

inline void appearancePage(const QString& dir) {
  Backdrop backdrop;
  ASSERT_TRUE(waitUntil([&] { return Backdrop::shows(QRect(340, 140, 560, 560)); }, 20s));
  const std::string home = std::getenv("HOME");
  std::filesystem::remove(home + "/x11-avatar-pictures-page.json");
  AppSettings settings(UserDefaults(home + "/x11-avatar-pictures-page.json"), home);
  settings.setAvatarHalo(AvatarHalo::shadow);
  settings.setAvatarEffect(AvatarEffect::none);
  std::vector<QImage> all;
  for (const bool dark : {false, true}) {
    for (const bool avatarOn : {true, false}) {
      SCOPED_TRACE(std::string(avatarOn ? "avatar on" : "avatar off") + (dark ? " dark" : " light"));
      settings.setShowAvatar(avatarOn);
      // The app in that appearance, as the page's theme picker would set it:
      // the preview's avatar follows the app's, its orb the page's.
      AppearanceCenter::shared().setThemeMode(dark ? ThemeMode::dark : ThemeMode::light);
      Theme::setAppAppearance(dark ? Appearance::dark : Appearance::light);
      ASSERT_EQ(AppearanceCenter::shared().appearance(), dark ? Appearance::dark : Appearance::light);
      AppearanceSettings page(&settings, nullptr);
      Theme::setAppearance(&page, dark ? Appearance::dark : Appearance::light);
      page.resize(560, 620);
      page.move(340, 140);
      page.show();
      ASSERT_TRUE(waitUntil([&] { return page.windowHandle() && page.windowHandle()->isExposed(); }));
      AppearancePreview* preview = page.preview();
      ASSERT_NE(preview, nullptr);
      ASSERT_TRUE(waitUntil([&] { return preview->isVisible() && preview->width() > 0; }));
      const QColor backdropColor = AppearancePreview::backdrop(dark);
      const QRect previewRoot(preview->mapToGlobal(QPoint(0, 0)), preview->size());
      const QRect avatarRoot(preview->mapToGlobal(preview->avatarRect().topLeft()), preview->avatarRect().size());
      const QRect orbRoot(preview->mapToGlobal(preview->orbRect().topLeft()), preview->orbRect().size());
      // The preview's corner shows its backdrop; the orb's picture lies in
      // it; the avatar sits beside the orb only while it is on.
      const auto settled = [&](QImage& image) {
        image = ScreenCapture::grabArea(previewRoot);
        if (image.isNull() || image.pixelColor(2, 2).rgb() != backdropColor.rgb()) return false;
        const QImage orb = ScreenCapture::grabArea(orbRoot.adjusted(20, 20, -20, -20));
        int orbPixels = 0;
        for (int y = 0; y < orb.height(); y += 3)
          for (int x = 0; x < orb.width(); x += 3) orbPixels += orb.pixelColor(x, y).rgb() != backdropColor.rgb();
        if (orbPixels < 50) return false;
        if (!avatarOn) return true;
        const QImage avatar = ScreenCapture::grabArea(avatarRoot);
        int avatarPixels = 0;
        for (int y = 0; y < avatar.height(); ++y)
          for (int x = 0; x < avatar.width(); ++x) avatarPixels += avatar.pixelColor(x, y).rgb() != backdropColor.rgb();
        return avatarPixels > 500;
      };
      QImage previewShot;
      EXPECT_TRUE(waitUntil([&] { return settled(previewShot); }, 20s));
      if (avatarOn) {
        EXPECT_EQ(preview->avatarRect().size(), QSize(AppearancePreview::kAvatarSide, AppearancePreview::kAvatarSide));
        EXPECT_GT(preview->avatarRect().left(), preview->orbRect().left()) << "right of the orb";
      } else {
        EXPECT_TRUE(preview->avatarRect().isEmpty() || !preview->avatar() || !preview->avatar()->isVisible());
        // The orb alone, centred.
        EXPECT_LE(std::abs(preview->orbRect().center().x() - preview->width() / 2), 1);
      }
      EXPECT_EQ(preview->height(), AppearancePreview::kHeight);
      const QImage shown = ScreenCapture::grabArea(QRect(page.mapToGlobal(QPoint(0, 0)), page.size()));
      shown.save(dir + QStringLiteral("/appearance-%1-%2.png").arg(avatarOn ? "avatar" : "no-avatar", dark ? "dark" : "light"));
      all.push_back(shown);
    }
  }
  AppearanceCenter::shared().setThemeMode(ThemeMode::light);
  Theme::setAppAppearance(Appearance::light);
  sheet(all, 4, dir + QStringLiteral("/appearance.png"));
}

}  // namespace velmo::test::x11::pictures
