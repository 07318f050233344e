// The feature guide on a real desktop: its grid at the smallest and a wide
// window, its keys typed by the user, and readiness that follows the desktop
// (the accessibility switch, a microphone appearing on the sound server) at
// the next beat of its timer.
#include "app/guides/feature_guide_controller.h"

#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <cstdlib>
#include <filesystem>

#include "app/foundation/app_settings.h"
#include "app/guides/feature_detail.h"
#include "app/guides/feature_guide_view.h"
#include "app/guides/guide_home.h"
#include "app/guides/guide_model.h"
#include "app/look/key_button.h"
#include "app/look/motion.h"
#include "keyboard_helpers.h"
#include "platform/accessibility_reader.h"
#include "platform/audio_recorder.h"
#include "process_setup.h"
#include "pulse/pulse_server.h"
#include "pointer_helpers.h"
#include "x11/x11_session.h"

namespace velmo::test::x11 {
namespace VELMO_UNITY_ID {

// Room for a 1600-point window.
VELMO_PROCESS_SETUP(sizeTheScreen) { setenv("VELMO_X11_SCREEN", "1920x1200x24", 0); }

// The sound server is this process's from the start: the media layer
// connects to one server once, at its first use.
PulseServer* gPulse = nullptr;

class PulseEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    gPulse = new PulseServer;
    if (gPulse->isRunning()) gPulse->exportEnvironment();
  }
  void TearDown() override {
    AudioRecorder::shutdown();
    delete gPulse;
    gPulse = nullptr;
  }
};
VELMO_PROCESS_SETUP(startSoundServer) { ::testing::AddGlobalTestEnvironment(new PulseEnvironment); }

class DesktopGuide : public ::testing::Test {
 protected:
  void SetUp() override {
    Motion::setReduced(true);
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string file = std::string(std::getenv("HOME")) + "/guide-" + info->name() + ".json";
    std::filesystem::remove(file);
    settings = std::make_unique<AppSettings>(UserDefaults(file), std::getenv("HOME"));
    settings->setProvider(Provider::openAI);
    GuideServices services = GuideServices::live();
    services.settings = settings.get();
    services.providerReady = [](Provider) { return true; };
    services.openSettings = [](const QString&) {};
    controller = std::make_unique<FeatureGuideController>(std::move(services));
  }

  void TearDown() override {
    if (QWidget* w = controller->window()) {
      w->close();
      waitUntil([&] { return controller->window() == nullptr; });
    }
    controller.reset();
    Motion::setReduced(false);
  }

  FeatureDetail* detail() { return controller->view() ? controller->view()->detail() : nullptr; }
  GuideHome* home() { return controller->view() ? controller->view()->home() : nullptr; }

  FeatureCard* card(const std::string& id) {
    for (FeatureCard* c : home()->cards()) {
      if (c->feature().id == id) return c;
    }
    return nullptr;
  }

  void showActive(const std::optional<std::string>& feature = std::nullopt) {
    controller->show(feature);
    const Window window = [&] {
      Window found = 0;
      waitUntil([&] { return (found = findWindow("What Velmo Can Do")) != 0; });
      return found;
    }();
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(activate(window));
  }

  static void key(const std::string& name) { ASSERT_EQ(run({"xdotool", "key", "--clearmodifiers", name}).status, 0); }

  std::unique_ptr<AppSettings> settings;
  std::unique_ptr<FeatureGuideController> controller;
};

TEST_F(DesktopGuide, TwoColumnsAtTheSmallestWidthThreeWhenWide) {
  showActive();
  for (const auto& [width, columns] : std::vector<std::pair<int, int>>{{760, 2}, {1600, 3}}) {
    controller->window()->resize(width, 660);
    ASSERT_TRUE(waitUntil([&] { return controller->window()->width() == width; })) << width;
    ASSERT_TRUE(waitUntil([&] { return home()->columns() == columns; })) << width;
    const auto& cards = home()->cards();
    EXPECT_EQ(cards[2]->y() == cards[0]->y(), columns == 3) << width;
  }
  // It never gets narrower than 760.
  controller->window()->resize(500, 400);
  waitUntil([&] { return controller->window()->width() != 1600; });
  EXPECT_GE(controller->window()->width(), 760);
}

TEST_F(DesktopGuide, KeysStepThePageButArrowsStayInAFocusedField) {
  showActive("snippets");
  key("Right");
  ASSERT_TRUE(waitUntil([&] { return detail() && detail()->feature().id == "dictionary"; }));
  key("Left");
  ASSERT_TRUE(waitUntil([&] { return detail() && detail()->feature().id == "snippets"; }));

  QPlainTextEdit* field = detail()->practiceField();
  field->setFocus();
  ASSERT_TRUE(waitUntil([&] { return field->hasFocus(); }));
  ASSERT_EQ(run({"xdotool", "type", "--delay", "20", "hello"}).status, 0);
  ASSERT_TRUE(waitUntil([&] { return field->toPlainText() == "hello"; }));
  key("Left");
  key("Left");
  ASSERT_TRUE(waitUntil([&] { return field->textCursor().position() == 3; }));
  EXPECT_EQ(detail()->feature().id, "snippets");
  // Escape is "All features", from the field too: one press.
  key("Escape");
  ASSERT_TRUE(waitUntil([&] { return home() != nullptr; }));
}

// The arrows clicked in quick succession with animations on, as quick hands
// do: every click moves one page the way its arrow points, also when it
// comes while the last page still slides in from the right.
TEST_F(DesktopGuide, QuickClicksOnAnArrowEachMoveTheWayItPoints) {
  Motion::setReduced(false);
  struct Case {
    bool next;
    int clicks;
    int gapMs;
  };
  const Case cases[] = {{true, 2, 10},  {true, 2, 50},   {true, 2, 100}, {true, 6, 250},
                        {false, 2, 10}, {false, 2, 100}, {false, 6, 250}};
  showActive("dictate");
  std::unique_ptr<InputLog> log;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.next ? "next" : "previous") + " " + std::to_string(c.clicks) + " clicks " +
                 std::to_string(c.gapMs) + " ms apart");
    const auto& features = controller->model().features();
    // From the middle of the list, with room for every click.
    const std::size_t start = features.size() / 2;
    controller->show(features[start].id);
    QWidget* window = controller->window();
    ASSERT_TRUE(waitUntil([&] { return activeWindow() == window->winId() && !controller->view()->isMoving(); }));
    if (!log) log = std::make_unique<InputLog>(window->windowHandle());
    std::vector<std::size_t> visited;
    const QMetaObject::Connection followed =
        QObject::connect(&controller->model(), &GuideModel::selectedChanged, [&] {
          if (const auto& selected = controller->model().selected())
            visited.push_back(controller->model().indexOf(*selected).value_or(0));
        });
    ASSERT_TRUE(pointAt(c.next ? detail()->nextButton() : detail()->previousButton()));
    log->clear();
    ASSERT_EQ(run({"xdotool", "click", "--repeat", std::to_string(c.clicks), "--delay", std::to_string(c.gapMs), "1"})
                  .status,
              0);
    ASSERT_TRUE(waitUntil([&] { return log->releases == c.clicks && !controller->view()->isMoving(); }))
        << log->releases << " of " << c.clicks << " clicks came up";
    QObject::disconnect(followed);
    std::vector<std::size_t> expected;
    for (int i = 1; i <= c.clicks; ++i) expected.push_back(c.next ? start + std::size_t(i) : start - std::size_t(i));
    EXPECT_EQ(visited, expected);
  }
}

// A held arrow moves one page, and a held Escape goes back to all features
// once and leaves the guide open: the X server repeats a held key as
// release and press pairs, which Qt flags as repeats only some of the time.
TEST_F(DesktopGuide, AHeldKeyMovesOnePage) {
  struct Case {
    const char* key;
    int places;  // where the page moves; 0: home
  };
  const Case cases[] = {{"Right", 1}, {"Left", -1}, {"Escape", 0}};
  showActive("snippets");
  std::unique_ptr<InputLog> log;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const auto& features = controller->model().features();
    const std::size_t start = features.size() / 2;
    controller->show(features[start].id);
    QWidget* window = controller->window();
    ASSERT_TRUE(waitUntil([&] { return activeWindow() == window->winId() && detail() != nullptr; }));
    detail()->setFocus();
    if (!log) log = std::make_unique<InputLog>(window->windowHandle());
    log->clear();
    ASSERT_EQ(holdKey(c.key, "1.5"), 0);
    ASSERT_TRUE(waitUntil([&] { return log->releases > 0 && !controller->view()->isMoving(); }));
    // The server repeated the key (its presses go to the page's shortcuts;
    // the releases come to the window).
    EXPECT_GE(log->releases, 5);
    if (c.places == 0) {
      EXPECT_EQ(home() != nullptr, true);
    } else {
      ASSERT_NE(detail(), nullptr);
      EXPECT_EQ(detail()->feature().id, features[std::size_t(int(start) + c.places)].id);
    }
    QCoreApplication::processEvents();
    EXPECT_TRUE(controller->window() && controller->window()->isVisible());
  }
}

// Tab reaches every card of the home page in reading order, and every
// control of a feature's page; Return on a card opens its page, Space on
// "All features" comes back.
TEST_F(DesktopGuide, TabReachesEveryCardAndControlInReadingOrder) {
  showActive();
  QWidget* window = controller->window();
  for (const bool page : {false, true}) {
    SCOPED_TRACE(page ? "a feature's page" : "the home page");
    if (page) {
      controller->show("snippets");
      ASSERT_TRUE(waitUntil([&] { return detail() != nullptr && !controller->view()->isMoving(); }));
    }
    const std::vector<QWidget*> stops = tabWalk(window);
    std::string walked;
    for (QWidget* stop : stops) walked += "\n  " + named(stop);
    for (QWidget* control : shownControls(window)) {
      EXPECT_TRUE(std::find(stops.begin(), stops.end(), control) != stops.end())
          << named(control) << " is never reached; Tab went to:" << walked;
    }
    EXPECT_EQ(outOfReadingOrder(window, stops), std::vector<std::string>{}) << "Tab went to:" << walked;
  }

  controller->show();
  ASSERT_TRUE(waitUntil([&] { return home() != nullptr; }));
  FeatureCard* target = card("snippets");
  ASSERT_NE(target, nullptr);
  if (QWidget* focus = QApplication::focusWidget()) focus->clearFocus();
  // Tab as far as the card, then Return.
  for (int i = 0; i < 120 && !target->hasFocus(); ++i) {
    QWidget* before = QApplication::focusWidget();
    key("Tab");
    waitUntil([&] { return QApplication::focusWidget() != before; }, 5s);
  }
  ASSERT_TRUE(target->hasFocus());
  key("Return");
  ASSERT_TRUE(waitUntil([&] { return detail() && detail()->feature().id == "snippets"; }));
  detail()->backButton()->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(waitUntil([&] { return detail()->backButton()->hasFocus(); }));
  key("space");
  EXPECT_TRUE(waitUntil([&] { return home() != nullptr; }));
}

TEST_F(DesktopGuide, AllowingAccessibilityClearsTheMarkAtTheNextTick) {
  ASSERT_TRUE(setAccessibilityEnabled(false));
  ASSERT_TRUE(waitUntil([] { return !AccessibilityReader::shared().isTrusted(); }));
  showActive();
  ASSERT_TRUE(waitUntil([&] { return card("page") && card("page")->showsMark(); }));
  EXPECT_FALSE(card("selection")->showsMark());

  controller->show("page");
  ASSERT_NE(detail(), nullptr);
  ASSERT_FALSE(detail()->fixButton()->isHidden());
  EXPECT_EQ(detail()->fixButton()->text(), "Allow Accessibility\u2026");
  detail()->fixButton()->click();
  ASSERT_TRUE(waitUntil([] { return AccessibilityReader::shared().isTrusted(); }));
  const int tick = controller->model().tick();
  ASSERT_TRUE(waitUntil([&] { return detail()->statusReady(); }));
  EXPECT_LE(controller->model().tick(), tick + 1) << "shown at the next beat";
  controller->show();
  EXPECT_FALSE(card("page")->showsMark());
}

TEST_F(DesktopGuide, AMicrophoneOnTheSoundServerMakesVoiceReady) {
  ASSERT_TRUE(gPulse && gPulse->isRunning()) << (gPulse ? gPulse->log() : "");
  PulseServer& pulse = *gPulse;
  showActive("voice");
  ASSERT_TRUE(waitUntil([&] { return !AudioRecorder::hasMicrophone(); }));
  controller->model().setTick(controller->model().tick() + 1);
  EXPECT_FALSE(detail()->statusReady());
  EXPECT_EQ(detail()->statusText(), "Needs the microphone.");
  EXPECT_EQ(detail()->fixButton()->text(), "Open Sound Settings\u2026");

  ASSERT_TRUE(pulse.pactl({"load-module", "module-null-source", "source_name=velmo_guide_mic"}).has_value());
  ASSERT_TRUE(waitUntil([&] { return detail()->statusReady(); }, 20s));
  EXPECT_EQ(detail()->statusText(), "Ready to use");
}

}  // namespace
}  // namespace velmo::test::x11
