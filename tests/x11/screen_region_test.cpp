// Screen regions on the headless X session: the overlays over every screen,
// the drag and Escape through the grabbed pointer and keyboard (xdotool acts
// as the user), the text read from what was on screen, and the endings.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>
#include <future>

#include "app/foundation/app_settings.h"
#include "app/foundation/screen_coordinates.h"
#include "app/foundation/toast.h"
#include "app/look/fonts.h"
#include "app/meetings/translator.h"
#include "app/orb/orb_controller.h"
#include "app/orb/orb_session.h"
#include "app/quick/region_selector.h"
#include "app/quick/screen_region.h"
#include "core/screen_text.h"
#include "core/text.h"
#include "core/json.h"
#include "desktop_helpers.h"
#include "replay_server.h"

// Last: Xlib's macros clash with Qt's names.
#include <X11/Xlib.h>

namespace velmo::test::x11 {
namespace VELMO_UNITY_ID {

const std::vector<std::string> kLines = {
    "Quarterly report 2026: revenue rose 14.5% to $3,280.",
    "Contact maria.lopez@example.com before Friday.",
    "The meeting moved from 10:30 to 11:45, room B-204.",
};

// A window of known text at a known place, above everything.
class TextWindow {
 public:
  explicit TextWindow(QPoint topLeft) {
    window_.setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint |
                           Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus);
    window_.setAttribute(Qt::WA_ShowWithoutActivating);
    window_.setStyleSheet("background: #f6f5f2; color: #1c1c1d;");
    auto* layout = new QVBoxLayout(&window_);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->setSpacing(8);
    for (const auto& line : kLines) {
      auto* label = new QLabel(QString::fromStdString(line));
      label->setFont(Fonts::system(13));
      layout->addWidget(label);
    }
    window_.adjustSize();
    window_.move(topLeft);
    window_.show();
    EXPECT_TRUE(waitUntil([&] { return window_.isVisible() && window_.windowHandle()->isExposed(); }));
    // One more round of events so the pixels are on screen before a grab.
    waitUntil([] { return false; }, std::chrono::milliseconds(150));
  }
  QRect frame() const { return window_.geometry(); }

 private:
  QWidget window_;
};

// One answer of the provider's Responses stream.
std::string answerStream(const std::string& text) {
  const std::string quoted = JSON(text).encodedOrThrow();
  return "event: response.created\ndata: {\"type\":\"response.created\",\"response\":{\"id\":\"resp_1\"}}\n\n"
         "event: response.output_text.delta\ndata: {\"type\":\"response.output_text.delta\",\"delta\":" +
         quoted +
         "}\n\n"
         "event: response.output_item.done\ndata: {\"type\":\"response.output_item.done\",\"item\":{\"id\":\"m1\","
         "\"type\":\"message\",\"role\":\"assistant\",\"content\":[{\"type\":\"output_text\",\"text\":" +
         quoted +
         "}]}}\n\n"
         "event: response.completed\ndata: {\"type\":\"response.completed\",\"response\":{\"id\":\"resp_1\","
         "\"status\":\"completed\"}}\n\n";
}

double accuracy(const std::string& expected, const std::string& read) {
  const auto e = text::toUTF32(expected);
  const auto r = text::toUTF32(read);
  std::vector<std::size_t> row(r.size() + 1);
  for (std::size_t j = 0; j <= r.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= e.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= r.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (e[i - 1] == r[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return 1.0 - double(row[r.size()]) / double(e.size());
}

// Runs xdotool while this thread keeps serving Qt events (the overlays
// answer the pointer and keys it sends).
bool xdotoolServing(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  return runServing(argv).status == 0;
}

bool drag(QPoint from, QPoint to) {
  const QPoint middle = (from + to) / 2;
  return xdotoolServing({"mousemove", std::to_string(from.x()), std::to_string(from.y()), "mousedown", "1",
                         "mousemove", std::to_string(middle.x()), std::to_string(middle.y()), "mousemove",
                         std::to_string(to.x()), std::to_string(to.y()), "mouseup", "1"});
}

int visibleOverlays() {
  int count = 0;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == "velmoRegionOverlay" && w->isVisible()) ++count;
  return count;
}

bool overlaysUp() {
  return waitUntil([] {
    return RegionSelector::current() != nullptr &&
           visibleOverlays() == int(QGuiApplication::screens().size());
  });
}

bool overlaysGone() {
  return waitUntil([] { return RegionSelector::current() == nullptr && visibleOverlays() == 0; });
}

class ScreenRegions : public ::testing::Test {
 protected:
  void SetUp() override {
    Toast::shared().hide();
    ASSERT_TRUE(waitUntil([] { return !Toast::shared().isShowing(); }));
  }
  void TearDown() override {
    if (RegionSelector::current()) RegionSelector::current()->finish(std::nullopt);
    OrbController::shared().close();
    Toast::shared().hide();
  }
};

TEST_F(ScreenRegions, GrabTextCopiesWhatWasOnScreenAndCountsTheWords) {
  TextWindow text(QPoint(200, 150));
  ScreenRegion::run(ScreenRegion::Purpose::grabText);
  ASSERT_TRUE(overlaysUp());
  const QRect frame = text.frame();
  ASSERT_TRUE(drag(frame.topLeft() + QPoint(4, 4), frame.bottomRight() - QPoint(4, 4)));
  ASSERT_TRUE(overlaysGone());
  ASSERT_TRUE(waitUntil([] { return Toast::shared().model().text.startsWith("Copied "); }, 30s))
      << Toast::shared().model().text.toStdString();
  const std::string copied = runServing({"xclip", "-selection", "clipboard", "-o"}).output.bytes();
  const std::string expected = text::join(kLines, "\n");
  EXPECT_GE(accuracy(expected, copied), 0.98) << copied;
  const ToastModel& toast = Toast::shared().model();
  EXPECT_EQ(toast.text.toStdString(), ScreenText::copiedWordsText(ScreenText::wordCount(copied)));
  EXPECT_EQ(toast.symbol, "doc.on.clipboard");
  ASSERT_TRUE(toast.action);
  EXPECT_EQ(toast.action->title, "Ask Velmo");
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);

  // "Ask Velmo": the orb with the text as the selection and no picture.
  toast.action->run();
  OrbController& orb = OrbController::shared();
  ASSERT_TRUE(waitUntil([&] { return orb.isVisible() && orb.session() != nullptr; }, 20s));
  EXPECT_EQ(orb.session()->context().selectedText, copied);
  EXPECT_FALSE(orb.session()->attachedImage());
}

TEST_F(ScreenRegions, EscapeTinyDragsAndANewerRunEndWithNothing) {
  const int generation = Toast::shared().generation();
  struct Case {
    const char* name;
    std::function<bool()> act;
  } cases[] = {
      {"Escape before dragging", [] { return xdotoolServing({"key", "Escape"}); }},
      {"4 × 100 drag", [] { return drag({300, 200}, {304, 300}); }},
      {"a click", [] { return drag({300, 200}, {300, 200}); }},
  };
  for (const auto& c : cases) {
    ScreenRegion::run(ScreenRegion::Purpose::grabText);
    ASSERT_TRUE(overlaysUp()) << c.name;
    EXPECT_NE(QGuiApplication::overrideCursor(), nullptr) << c.name;
    ASSERT_TRUE(c.act()) << c.name;
    ASSERT_TRUE(overlaysGone()) << c.name;
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr) << c.name;
  }
  // A second run while the first is selecting ends the first.
  int firstEnded = 0;
  RegionSelector::select([&](std::optional<RegionSelector::Result> r) { firstEnded += r ? 100 : 1; });
  ASSERT_TRUE(overlaysUp());
  ScreenRegion::run(ScreenRegion::Purpose::grabText);
  EXPECT_EQ(firstEnded, 1);
  ASSERT_TRUE(overlaysUp());
  ASSERT_TRUE(xdotoolServing({"key", "Escape"}));
  ASSERT_TRUE(overlaysGone());
  // None of it showed a toast.
  waitUntil([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(Toast::shared().generation(), generation);
}

TEST_F(ScreenRegions, AnotherClientsKeyboardGrabEndsAtOnceWithAToast) {
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  ASSERT_EQ(XGrabKeyboard(other, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync, CurrentTime),
            GrabSuccess);
  XSync(other, False);
  ScreenRegion::run(ScreenRegion::Purpose::grabText);
  EXPECT_EQ(RegionSelector::current(), nullptr);
  EXPECT_TRUE(overlaysGone());
  EXPECT_EQ(Toast::shared().model().text, RegionSelector::kGrabFailedText);
  EXPECT_EQ(Toast::shared().model().symbol, "exclamationmark.circle");
  EXPECT_EQ(Toast::shared().pendingHideMilliseconds(), 3500);
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
  XUngrabKeyboard(other, CurrentTime);
  XSync(other, False);
  XCloseDisplay(other);

  // Once it lets go, a selection works again.
  ScreenRegion::run(ScreenRegion::Purpose::grabText);
  ASSERT_TRUE(overlaysUp());
  ASSERT_TRUE(xdotoolServing({"key", "Escape"}));
  ASSERT_TRUE(overlaysGone());
}

// Two monitors side by side: each has its overlay; a drag on the second
// comes back in global coordinates, and its picture is what the second
// monitor showed there.
TEST_F(ScreenRegions, ADragOnTheSecondScreen) {
  ASSERT_EQ(run({"xrandr", "--setmonitor", "left", "640/169x800/254+0+0", "screen"}).status, 0);
  ASSERT_EQ(run({"xrandr", "--setmonitor", "right", "640/169x800/254+640+0", "none"}).status, 0);
  struct Restore {
    ~Restore() {
      run({"xrandr", "--delmonitor", "right"});
      run({"xrandr", "--delmonitor", "left"});
    }
  } restore;
  ASSERT_TRUE(waitUntil([] { return QGuiApplication::screens().size() == 2; }, 20s));

  TextWindow text(QPoint(700, 300));
  std::optional<RegionSelector::Result> result;
  bool done = false;
  RegionSelector::select([&](std::optional<RegionSelector::Result> r) {
    result = std::move(r);
    done = true;
  });
  ASSERT_TRUE(overlaysUp());
  EXPECT_EQ(visibleOverlays(), 2);
  const QRect frame = text.frame();
  ASSERT_TRUE(drag(frame.topLeft(), frame.bottomRight() + QPoint(1, 1)));
  ASSERT_TRUE(waitUntil([&] { return done; }));
  ASSERT_TRUE(result);
  // Placement coordinates: y from the primary screen's bottom edge (800).
  EXPECT_EQ(result->rect, QRectF(frame.x(), 800 - (frame.y() + frame.height()), frame.width(), frame.height()));
  const QImage picture = ScreenRegion::capture(*result, ScreenCoordinates::primaryScreenGeometry());
  EXPECT_EQ(picture.size(), frame.size());
  EXPECT_EQ(picture.pixelColor(2, 2), QColor(0xf6, 0xf5, 0xf2));
  const std::string read = [&] {
    std::optional<std::string> out;
    ScreenRegion::recognizeText(picture, [&](std::string t, std::string unavailable, std::string note) {
      EXPECT_EQ(unavailable, "");
      EXPECT_EQ(note, "");
      out = std::move(t);
    });
    EXPECT_TRUE(waitUntil([&] { return out.has_value(); }, 30s));
    return out.value_or("");
  }();
  EXPECT_GE(accuracy(text::join(kLines, "\n"), read), 0.98) << read;
}

TEST_F(ScreenRegions, AskOpensTheOrbWithTheTextAndThePicture) {
  QtFixture fixture;
  TextWindow text(QPoint(200, 420));
  ScreenRegion::run(ScreenRegion::Purpose::ask);
  ASSERT_TRUE(overlaysUp());
  const QRect frame = text.frame();
  ASSERT_TRUE(drag(frame.topLeft(), frame.bottomRight() + QPoint(1, 1)));
  OrbController& orb = OrbController::shared();
  ASSERT_TRUE(waitUntil([&] { return orb.isVisible() && orb.session() != nullptr; }, 30s));
  const CapturedContext& context = orb.session()->context();
  ASSERT_TRUE(context.app);
  EXPECT_EQ(context.app->processIdentifier, fixture.pid());
  ASSERT_TRUE(context.selectedText);
  EXPECT_GE(accuracy(text::join(kLines, "\n"), *context.selectedText), 0.98);
  ASSERT_TRUE(orb.session()->attachedImage());
  const QImage attached = QImage::fromData(QByteArray::fromStdString(*orb.session()->attachedImage()), "JPEG");
  EXPECT_EQ(attached.size(), frame.size());
}

// The translator asks the AI provider (the replay server) for the text
// read from the screen; the orb shows the answer as a finished turn.
TEST_F(ScreenRegions, TranslateShowsAFinishedTurnInTheOrb) {
  AppSettings& settings = AppSettings::shared();
  settings.setProvider(Provider::openAI);
  settings.setOpenAIModel("gpt-test");
  settings.setTranslationLanguage("fr");
  settings.setAiTranslation(true);
  setenv("OPENAI_API_KEY", "sk-test", 1);
  struct Unset {
    ~Unset() { unsetenv("OPENAI_API_KEY"); }
  } unset;
  test::ReplayServer server;
  server.route("POST", "/v1/responses", test::Reply::eventStream(answerStream("Rapport trimestriel")));
  ScreenRegion::setTranslating(
      {[&](std::string text, auto done) {
         Translator::Request request = Translator::Request::current(AppSettings::shared(), std::move(text));
         request.setup.openAIBaseURL = server.baseURL() + "/v1";
         Translator::translate(std::move(request), [done](Translator::Result r) {
           if (r.translation) done(ScreenRegion::Translation{r.translation->text, r.translation->onDevice}, "");
           else done(std::nullopt, r.error.value_or(""));
         });
       },
       [] { return Translator::name(Translator::target(AppSettings::shared())); }});
  TextWindow text(QPoint(200, 150));
  ScreenRegion::run(ScreenRegion::Purpose::translate);
  ASSERT_TRUE(overlaysUp());
  const QRect frame = text.frame();
  ASSERT_TRUE(drag(frame.topLeft(), frame.bottomRight()));
  OrbController& orb = OrbController::shared();
  ASSERT_TRUE(waitUntil([&] { return orb.session() != nullptr && !orb.session()->turns().empty(); }, 60s))
      << Toast::shared().model().text.toStdString();
  ASSERT_EQ(server.requestCount(), 1u);
  EXPECT_EQ(orb.session()->turns()[0].prompt, "Translate into " + Translator::name("fr"));
  EXPECT_EQ(orb.session()->turns()[0].response, "Rapport trimestriel\n\n*Translated by your AI provider.*");

  // A failing translation: its sentence for 6 s, and no orb.
  orb.close();
  ASSERT_TRUE(waitUntil([&] { return !orb.isVisible(); }, 20s));
  ScreenRegion::setTranslating({[](std::string, auto done) { done(std::nullopt, "No provider is ready."); },
                                [] { return std::string("French"); }});
  ScreenRegion::translate("Hello");
  EXPECT_EQ(Toast::shared().model().text, "No provider is ready.");
  EXPECT_EQ(Toast::shared().pendingHideMilliseconds(), 6000);
  EXPECT_FALSE(orb.isVisible());
  // Nothing to translate: the no-text toast, no orb.
  ScreenRegion::translate("");
  EXPECT_EQ(Toast::shared().model().text, "No text found there");
  EXPECT_EQ(Toast::shared().pendingHideMilliseconds(), 2500);
}

}  // namespace
}  // namespace velmo::test::x11
