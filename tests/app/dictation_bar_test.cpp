#include "app/voice/dictation_bar.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPainter>
#include <filesystem>
#include <fstream>

#include "app/foundation/app_settings.h"
#include "app/look/fonts.h"
#include "app/look/key_button.h"
#include "app/look/motion.h"
#include "app/look/theme.h"
#include "app/voice/dictate_anywhere.h"
#include "app/voice/voice_recorder.h"
#include "platform/accessibility_reader.h"
#include "qt/settings_kit.h"
#include "qt/test_home.h"

namespace velmo {
namespace VELMO_UNITY_ID {

using Phase = DictateAnywhere::Phase;
using namespace std::chrono_literals;

class ShownRecorder : public VoiceRecorder {
 public:
  void start(std::function<void(std::optional<std::string>)> done) override {
    setStartedAt(Clock::now() - 7s);
    setLevel(0.6);
    done(std::nullopt);
  }
  void reachLimit() {
    if (onLimitReached) onLimitReached();
  }
  std::optional<std::string> stop() override {
    const std::string file = testing::testHome() + "/bar-take.m4a";
    std::ofstream(file) << "audio";
    return file;
  }
  void cancel() override { setStartedAt(std::nullopt); }
};

// Walks a controller through every phase with stand-ins for the desktop.
class DictationBarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Motion::setReduced(true);
    Fonts::installAppFont();
    const std::string file = testing::testHome() + "/bar.json";
    std::filesystem::remove(file);
    settings = std::make_unique<AppSettings>(UserDefaults(file), testing::testHome());
    settings->setDictateAnywhere(true);
    DictateAnywhere::Services s;
    s.accessibilityTrusted = [] { return true; };
    s.currentTarget = [] {
      CapturedContext target;
      target.app = RunningApplication{};
      target.focusedElement = InMemoryElement::make(AccessibleRole::textArea);
      return target;
    };
    s.transcribe = [this](const std::string&, std::function<void(std::string)>,
                          std::function<void(Transcription::Result)> done) { transcribed = std::move(done); };
    s.providerReady = [this] { return polish; };
    s.complete = [this](std::string, std::string, std::function<void(AIText::Result)> done) {
      answered = std::move(done);
      return std::shared_ptr<AIText::Call>();
    };
    s.refocus = [](const CapturedContext&, std::function<void(bool)> done) { done(true); };
    s.paste = [this](std::string, const CapturedContext&, std::function<void(bool)> done) { done(pasteSent); };
    s.copy = [](const std::string&, const CapturedContext&) {};
    s.refusal = [this] { return refusal; };
    dictation = std::make_unique<DictateAnywhere>(*settings, s, new ShownRecorder);
    dictation->recorder().setParent(dictation.get());
    dictation->setClock([this] { return now; });
    dictation->update();
    view = std::make_unique<DictationBarView>(*dictation);
  }
  void TearDown() override {
    view.reset();
    dictation.reset();
    Motion::setReduced(false);
  }

  void key(bool down) {
    TypedKeys::Key k;
    k.down = down;
    k.keysym = 0xffea;
    k.keycode = 108;
    k.isModifier = true;
    dictation->handle(k);
  }
  void handsFree() {
    now += 5s;
    key(true);
    now += 100ms;
    key(false);
    now += 100ms;
    key(true);
    key(false);
  }

  // Paints the bar over a backdrop of the appearance and saves it.
  QImage shoot(Appearance appearance, const std::string& name) {
    Theme::setAppearance(view.get(), appearance);
    view->show();
    QCoreApplication::processEvents();
    QImage image(view->size(), QImage::Format_ARGB32);
    image.fill(appearance == Appearance::dark ? QColor(40, 40, 44) : QColor(236, 234, 228));
    QPainter p(&image);
    view->render(&p, QPoint(), QRegion(), QWidget::DrawChildren);
    p.end();
    EXPECT_TRUE(image.save(testing::picturePath(QString::fromStdString("dictation-bar-" + name + ".png"))));
    return image;
  }

  std::unique_ptr<AppSettings> settings;
  std::unique_ptr<DictateAnywhere> dictation;
  std::unique_ptr<DictationBarView> view;
  DictateAnywhere::Clock::time_point now = DictateAnywhere::Clock::time_point{} + 1000s;
  std::function<void(Transcription::Result)> transcribed;
  std::function<void(AIText::Result)> answered;
  bool polish = false;
  bool pasteSent = true;
  std::optional<std::string> refusal;
};

TEST_F(DictationBarTest, EachPhaseShowsItsContentInTheDarkPill) {
  for (Appearance appearance : {Appearance::light, Appearance::dark}) {
    const std::string a = appearance == Appearance::dark ? "-dark" : "-light";
    SCOPED_TRACE(a);
    dictation->cancel();
    EXPECT_TRUE(view->bodyRect().width() <= 2 * DictationBarView::kInset) << "idle: nothing";
    shoot(appearance, "idle" + a);

    handsFree();
    ASSERT_EQ(dictation->phase(), Phase::listening(true));
    EXPECT_EQ(view->elapsedText(), "0:07");
    EXPECT_TRUE(view->stopButton()->isVisibleTo(view.get()));
    EXPECT_EQ(view->stopButton()->toolTip(), "Stop and insert");
    EXPECT_EQ(view->bodyRect().height(), 40);
    const QImage listening = shoot(appearance, "listening" + a);
    // The pill's fill at its left inset: sRGB 0.11/0.11/0.115.
    const QColor fill = listening.pixelColor(static_cast<int>(view->bodyRect().left()) + 6, 32);
    EXPECT_NEAR(fill.red(), 28, 2);
    EXPECT_NEAR(fill.blue(), 29, 2);

    polish = true;
    settings->setDictationCleanup(true);
    key(true);  // the stop press
    key(false);
    ASSERT_EQ(dictation->phase(), Phase::transcribing("Transcribing"));
    EXPECT_FALSE(view->stopButton()->isVisibleTo(view.get()));
    shoot(appearance, "transcribing" + a);
    transcribed({std::string("words"), std::nullopt});
    ASSERT_EQ(dictation->phase(), Phase::polishing());
    shoot(appearance, "polishing" + a);
    answered({std::string("Words."), std::nullopt});
    ASSERT_EQ(dictation->phase(), Phase::inserted());
    shoot(appearance, "inserted" + a);

    polish = false;
    pasteSent = false;
    handsFree();
    key(true);
    key(false);
    transcribed({std::string("words"), std::nullopt});
    ASSERT_EQ(dictation->phase(), Phase::copied());
    shoot(appearance, "copied" + a);
    pasteSent = true;

    handsFree();
    key(true);
    key(false);
    transcribed({std::nullopt, std::string("Dictation is set to OpenAI, which needs an OpenAI API key. Add one in "
                                           "Settings → General, or switch dictation to On this computer in "
                                           "Settings → Voice.")});
    ASSERT_TRUE(dictation->phase().is(Phase::Kind::failed));
    shoot(appearance, "failed" + a);
    EXPECT_LE(view->bodyRect().width(), DictationBarView::kWidth);
  }
}

// A refusal at the key press is read whole: the pill grows to its lines
// (and the bar with it, its bottom where it was), and shrinks back after.
TEST_F(DictationBarTest, ALongRefusalShowsWholeInATallerBar) {
  DictationBar bar(*dictation);
  handsFree();
  bar.show();
  QWidget* panel = bar.panel();
  auto* shown = panel->findChild<DictationBarView*>();
  ASSERT_NE(shown, nullptr);
  const int bottom = panel->geometry().bottom();
  dictation->cancel();
  refusal = "On-device dictation doesn't support German (Germany) yet. Pick another language in Settings → Voice, or "
            "use OpenAI.";
  handsFree();
  ASSERT_EQ(dictation->phase(), Phase::failed(*refusal));
  EXPECT_EQ(shown->lines().join(QLatin1Char(' ')).toStdString(), *refusal) << "every word, no ellipsis";
  EXPECT_GE(shown->lines().size(), 3);
  EXPECT_GT(shown->bodyRect().height(), DictationBarView::kBodyHeight);
  EXPECT_EQ(panel->height(), shown->height());
  EXPECT_EQ(panel->geometry().bottom(), bottom);
  for (Appearance appearance : {Appearance::light, Appearance::dark}) {
    Theme::setAppearance(shown, appearance);
    QImage image(shown->size(), QImage::Format_ARGB32);
    image.fill(appearance == Appearance::dark ? QColor(40, 40, 44) : QColor(236, 234, 228));
    QPainter p(&image);
    shown->render(&p, QPoint(), QRegion(), QWidget::DrawChildren);
    p.end();
    EXPECT_TRUE(image.save(testing::picturePath(QString::fromStdString(
        std::string("dictation-bar-refusal-") + (appearance == Appearance::dark ? "dark" : "light") + ".png"))));
  }
  refusal.reset();
  dictation->cancel();
  handsFree();
  EXPECT_EQ(shown->height(), DictationBarView::kHeight);
  EXPECT_EQ(panel->geometry().bottom(), bottom);
  dictation->cancel();
}

// The last ten seconds before the limit count down in the signal colour;
// then the bar says the limit was reached.
TEST_F(DictationBarTest, TheLastSecondsBeforeTheLimitCountDownAndTheLimitIsNamed) {
  dictation->recorder().setMaxDurationForTesting(15);
  handsFree();
  // The stand-in recorder has recorded nothing: 15 s are left.
  EXPECT_FALSE(view->nearLimit());
  EXPECT_EQ(view->elapsedText(), "0:07");
  dictation->cancel();
  dictation->recorder().setMaxDurationForTesting(8);
  handsFree();
  EXPECT_TRUE(view->nearLimit());
  EXPECT_EQ(view->elapsedText(), "0:08 left");
  shoot(Appearance::dark, "near-limit-dark");
  static_cast<ShownRecorder&>(dictation->recorder()).reachLimit();
  EXPECT_EQ(dictation->phase(), Phase::transcribing("Recording stopped at its 0:08 limit."));
  EXPECT_EQ(view->lines().join(QLatin1Char(' ')), QStringLiteral("Recording stopped at its 0:08 limit."));
  shoot(Appearance::light, "limit-reached-light");
  dictation->cancel();
}

// The bar's window is cut to the pill and its shadow, which a desktop
// without a compositor would otherwise show in a black rectangle; while idle
// nothing of it is left.
TEST_F(DictationBarTest, ThePanelIsCutToThePillAndItsShadow) {
  DictationBar bar(*dictation);
  handsFree();
  bar.show();
  QWidget* panel = bar.panel();
  ASSERT_NE(panel, nullptr);
  auto* shown = panel->findChild<DictationBarView*>();
  ASSERT_NE(shown, nullptr);
  for (const char* phase : {"listening", "copied"}) {
    SCOPED_TRACE(phase);
    if (std::string(phase) == "copied") {
      pasteSent = false;
      key(true);
      key(false);
      transcribed({std::string("words"), std::nullopt});
      ASSERT_EQ(dictation->phase(), Phase::copied());
    }
    const QRegion mask = panel->mask();
    const QRectF body = shown->bodyRect();
    ASSERT_FALSE(mask.isEmpty());
    // As a desktop without a compositor shows it over a grey window: the
    // window's clear pixels black, inside the cut only.
    QImage seen(panel->size(), QImage::Format_ARGB32);
    seen.fill(QColor(200, 200, 200));
    {
      QPainter p(&seen);
      p.setClipRegion(mask);
      p.fillRect(seen.rect(), Qt::black);
      p.drawImage(0, 0, panel->grab().toImage());
    }
    EXPECT_TRUE(seen.save(testing::picturePath(QString::fromStdString(std::string("dictation-bar-cut-") + phase + ".png"))));
    EXPECT_TRUE(mask.contains(body.center().toPoint()));
    // The shadow's strip under the pill's bottom edge, and its right edge.
    EXPECT_TRUE(mask.contains(QPoint(int(body.center().x()), int(body.bottom()) + 2)));
    EXPECT_TRUE(mask.contains(QPoint(int(body.right()) + 2, int(body.center().y()))));
    // The clear corners and sides of the window are not part of it.
    for (const QPoint clear : {QPoint(0, 0), QPoint(panel->width() - 1, panel->height() - 1),
                               QPoint(int(body.left()) - 3, int(body.center().y())), QPoint(int(body.center().x()), 2)})
      EXPECT_FALSE(mask.contains(clear)) << clear.x() << "," << clear.y();
  }
  pasteSent = true;
  dictation->cancel();
  ASSERT_TRUE(dictation->phase().is(Phase::Kind::idle));
  EXPECT_FALSE(panel->mask().intersects(panel->rect()));
}

TEST_F(DictationBarTest, MessagesAreCutAfterFourLinesAndTimesNeverGoNegative) {
  const QStringList lines = DictationBarView::messageLines(
      QString(60, QLatin1Char('w')).replace(QLatin1String("w"), QLatin1String("word ")), 280);
  ASSERT_EQ(lines.size(), 4);
  EXPECT_TRUE(lines[3].endsWith(QChar(0x2026))) << lines[3].toStdString();
  EXPECT_EQ(DictationBarView::messageLines(QStringLiteral("Short."), 280), QStringList{QStringLiteral("Short.")});
  struct Case {
    double seconds;
    const char* shown;
  };
  for (const Case& c : {Case{-3, "0:00"}, Case{0, "0:00"}, Case{7.9, "0:07"}, Case{65, "1:05"}, Case{120, "2:00"}})
    EXPECT_EQ(DictationBarView::minutesSeconds(c.seconds).toStdString(), c.shown);
}

}  // namespace
}  // namespace velmo
