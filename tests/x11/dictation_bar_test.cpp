// The dictation bar on a desktop without a compositor (the headless X
// session has none): around the pill and its shadow the screen shows the
// window behind the bar, not a black rectangle.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/foundation/app_settings.h"
#include "app/voice/dictate_anywhere.h"
#include "app/voice/dictation_bar.h"
#include "app/voice/voice_recorder.h"
#include "platform/accessibility_reader.h"
#include "x11/x11_session.h"

namespace velmo::test::x11 {
namespace VELMO_UNITY_ID {

using namespace std::chrono_literals;

std::string home() { return std::getenv("HOME"); }

// A recording that starts at once.
class QuietRecorder : public VoiceRecorder {
 public:
  void start(std::function<void(std::optional<std::string>)> done) override {
    setStartedAt(Clock::now());
    setLevel(0.5);
    done(std::nullopt);
  }
  std::optional<std::string> stop() override {
    const std::string file = home() + "/bar-take.m4a";
    std::ofstream(file) << "audio";
    return file;
  }
  void cancel() override { setStartedAt(std::nullopt); }
};

QRgb onScreen(QPoint global) {
  return QGuiApplication::primaryScreen()->grabWindow(0, global.x(), global.y(), 1, 1).toImage().pixel(0, 0) |
         0xff000000u;
}

TEST(DesktopDictationBar, TheScreenShowsWhatIsBehindItsClearEdge) {
  // A window behind the whole bottom of the screen.
  QtFixture fixture;
  const std::string id = std::to_string(fixture.window());
  ASSERT_EQ(run({"xdotool", "windowmove", id, "0", "0", "windowsize", id, "100%", "100%"}).status, 0);
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  ASSERT_EQ(run({"xdotool", "mousemove", std::to_string(screen.center().x()), std::to_string(screen.center().y())})
                .status,
            0);

  const std::string file = home() + "/bar-settings.json";
  std::filesystem::remove(file);
  AppSettings settings(UserDefaults(file), home());
  settings.setDictateAnywhere(true);
  DictateAnywhere::Services s;
  s.accessibilityTrusted = [] { return true; };
  s.currentTarget = [] {
    CapturedContext target;
    target.app = RunningApplication{};
    target.focusedElement = InMemoryElement::make(AccessibleRole::textArea);
    return target;
  };
  s.transcribe = [](const std::string&, std::function<void(std::string)>,
                    std::function<void(Transcription::Result)>) {};
  s.providerReady = [] { return false; };
  s.refocus = [](const CapturedContext&, std::function<void(bool)> done) { done(true); };
  s.paste = [](std::string, const CapturedContext&, std::function<void(bool)> done) { done(true); };
  s.copy = [](const std::string&, const CapturedContext&) {};
  DictateAnywhere dictation(settings, s, new QuietRecorder);
  dictation.recorder().setParent(&dictation);
  dictation.update();
  TypedKeys::Key key;
  key.keysym = 0xffea;  // the right Alt, the dictation key
  key.keycode = 108;
  key.isModifier = true;
  // A double tap: recording, hands free.
  for (const bool down : {true, false, true, false}) {
    key.down = down;
    dictation.handle(key);
  }
  ASSERT_TRUE(waitUntil([&] { return dictation.phase().is(DictateAnywhere::Phase::Kind::listening); }));

  DictationBar bar(dictation);
  bar.show();
  QWidget* panel = bar.panel();
  ASSERT_TRUE(waitUntil([&] { return panel->isVisible() && panel->windowHandle()->isExposed(); }));
  const QRect frame = panel->geometry();
  ASSERT_TRUE(frame.bottom() < screen.bottom() && frame.top() > screen.top());
  // Just above the bar: the fixture's own colour, which is not black.
  const QRgb behind = onScreen(QPoint(frame.left() + 2, frame.top() - 4));
  ASSERT_NE(behind, 0xff000000u);
  // The bar's corners and its side show it too, while its middle is the
  // dark pill.
  for (const QPoint p : {frame.topLeft() + QPoint(2, 2), frame.bottomRight() - QPoint(2, 2),
                         QPoint(frame.left() + 3, frame.center().y())}) {
    EXPECT_TRUE(waitUntil([&] { return onScreen(p) == behind; }, 5s))
        << p.x() << "," << p.y() << ": " << QColor(onScreen(p)).name().toStdString();
  }
  auto* view = panel->findChild<DictationBarView*>();
  ASSERT_NE(view, nullptr);
  const QRectF body = view->bodyRect();
  const QColor pill(onScreen(view->mapToGlobal(QPoint(int(body.left()) + 6, int(body.center().y())))));
  EXPECT_LT(pill.lightness(), 60) << pill.name().toStdString();

  dictation.cancel();
  bar.hide();
}

}  // namespace
}  // namespace velmo::test::x11
