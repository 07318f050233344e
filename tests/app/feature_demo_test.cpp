#include "app/guides/demos/feature_demo.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <cmath>
#include <filesystem>

#include "app/foundation/app_settings.h"
#include "app/look/fonts.h"
#include "app/look/theme.h"
#include "qt/settings_kit.h"
#include "qt/test_home.h"

namespace velmo {
namespace VELMO_UNITY_ID {

using namespace demo;

const QRectF kArea(24, 24, 352, 252);

std::vector<DemoItem> laid(const Node& node) { return layout(node, kArea); }

Inputs at(double p, double t = 1000) {
  Inputs in;
  in.p = p;
  in.t = t;
  return in;
}

std::vector<const DemoItem*> withText(const std::vector<DemoItem>& items, const QString& text) {
  std::vector<const DemoItem*> found;
  for (const DemoItem& item : items) {
    if (item.kind == DemoItem::Kind::text && item.text == text) found.push_back(&item);
  }
  return found;
}

std::vector<const DemoItem*> withTag(const std::vector<DemoItem>& items, const std::string& tag,
                                     std::optional<DemoItem::Kind> kind = std::nullopt) {
  std::vector<const DemoItem*> found;
  for (const DemoItem& item : items) {
    if (item.tag == tag && (!kind || item.kind == *kind)) found.push_back(&item);
  }
  return found;
}

const DemoItem& one(const std::vector<const DemoItem*>& found) {
  static const DemoItem none;
  EXPECT_EQ(found.size(), 1u);
  return found.empty() ? none : *found.front();
}

// The opacity of the (single) text item; 0 when it is absent.
double opacityOf(const std::vector<DemoItem>& items, const QString& text) {
  const auto found = withText(items, text);
  return found.empty() ? 0 : found.front()->opacity;
}

class DemoTest : public ::testing::Test {
 protected:
  void SetUp() override { Fonts::installAppFont(); }
};

// --- the frame's rules and blocks --------------------------------------------

TEST_F(DemoTest, AppearFadesInOverSixHundredthsAndOutOverTheLast) {
  struct Case {
    double p, from, expected;
  } cases[] = {
      {0.05, 0.1, 0},   {0.1, 0.1, 0},     {0.13, 0.1, 0.5}, {0.94, 0.1, 1},
      {0.97, 0.1, 0.5}, {0.9999, 0.1, 0.0016666}, {0.96, 0.95, 0.666666},
  };
  for (const Case& c : cases) EXPECT_NEAR(appear(c.p, c.from), c.expected, 1e-4) << c.p << " from " << c.from;
  // A start after 0.94 never reaches full opacity.
  for (double p = 0.95; p < 1; p += 0.001) EXPECT_LT(appear(p, 0.95), 1.0) << p;
}

TEST_F(DemoTest, TypingCountsUserPerceivedCharactersAndClampsItsFraction) {
  const QString said = QStringLiteral("running 5 min late, see you soon 👍");
  struct Case {
    double fraction;
    QString expected;
  } cases[] = {
      {-1, QString()},
      {0, QString()},
      {(0.75 - 0.62) / 0.18, said.left(24)},
      {(0.79 - 0.62) / 0.18, QStringLiteral("running 5 min late, see you soon")},
      {1, said},
      {3, said},
  };
  for (const Case& c : cases) EXPECT_EQ(typed(said, c.fraction), c.expected) << c.fraction;
}

TEST_F(DemoTest, LinesHighlightOverhangsThreePointsEachEndAndVanishesAtZero) {
  Inputs in = at(0.5);
  for (double amount : {1.0, 0.0}) {
    const auto items = laid(lines(in, {240}, {0}, amount));
    const DemoItem& line = one(withTag(items, "line"));
    const DemoItem& mark = one(withTag(items, "highlight"));
    EXPECT_DOUBLE_EQ(line.rect.width(), 240);
    EXPECT_DOUBLE_EQ(mark.rect.width(), 246 * amount);
    EXPECT_DOUBLE_EQ(mark.rect.left(), line.rect.left() - 3);
    EXPECT_DOUBLE_EQ(mark.rect.center().y(), line.rect.center().y());
  }
}

TEST_F(DemoTest, PanelKeepsOneLineForAnEmptyPromptAndGrowsItsAnswer) {
  const Inputs in = at(0.5);
  EXPECT_EQ(measure(velmoPanel(in, QString())).height(), measure(velmoPanel(in, QStringLiteral("W"))).height());
  EXPECT_TRUE(withTag(laid(velmoPanel(in, QString(), 0)), "line").empty());
  std::vector<double> widths;
  const auto panel = laid(velmoPanel(in, QString(), 0.5));
  for (const DemoItem* line : withTag(panel, "line")) widths.push_back(line->rect.width());
  EXPECT_EQ(widths, (std::vector<double>{100, 85, 60}));
  EXPECT_EQ(measure(velmoPanel(in, QStringLiteral("x"))).width(), 260);
  EXPECT_EQ(one(withTag(laid(velmoPanel(in, QString(), 0, QStringLiteral("Screen area"))), "panel.chip")).text,
            QStringLiteral("Screen area"));
}

TEST_F(DemoTest, KeyCapSizesAndPressedKeySitsTwoLower) {
  const Inputs in = at(0.5);
  auto face = [&](bool pressed, bool wide, const QString& text) {
    const auto items = laid(hstack(0, {keyCap(in, "k", text, pressed, wide)}));
    for (const DemoItem& item : items)
      if (item.kind == DemoItem::Kind::rounded && item.fill == QColor(Qt::white)) return item.rect;
    ADD_FAILURE() << "no key face";
    return QRectF();
  };
  EXPECT_DOUBLE_EQ(face(true, false, "A").top() - face(false, false, "A").top(), 2);
  EXPECT_GE(face(false, true, "fn").width(), 96);
  EXPECT_GE(face(false, false, "A").width(), 40);
  EXPECT_GE(face(false, false, "A").height(), 40);
  // A long label widens the key by its text and 6 points each side.
  EXPECT_GT(face(false, true, QStringLiteral("right Super and more")).width(), 96);
}

TEST_F(DemoTest, BarsAreFlatWhenInactiveAndMoveBetweenThreeAndEighteen) {
  const auto flat = laid(bars(12.3, false, 14, Qt::red));
  for (const DemoItem* bar : withTag(flat, "bar")) EXPECT_DOUBLE_EQ(bar->rect.height(), 3);
  for (double t : {0.0, 1.7, 1e9}) {
    const auto items = laid(bars(t, true, 14, Qt::red));
    const auto found = withTag(items, "bar");
    ASSERT_EQ(found.size(), 14u);
    for (const DemoItem* bar : found) {
      EXPECT_GE(bar->rect.height(), 3);
      EXPECT_LE(bar->rect.height(), 18);
    }
  }
}

TEST_F(DemoTest, SpringAndEaseOutStartAtZeroAndSettleOnTheTarget) {
  const Curve spring = Curve::spring(0.2, 0.6);
  const Curve ease = Curve::easeOut(0.25);
  EXPECT_DOUBLE_EQ(spring.progress(0), 0);
  EXPECT_GT(spring.progress(0.15), 1);  // an underdamped spring overshoots
  EXPECT_NEAR(spring.progress(2), 1, 1e-6);
  EXPECT_DOUBLE_EQ(ease.progress(0), 0);
  EXPECT_GT(ease.progress(0.05), 0.1);  // an ease-out moves fastest at first
  EXPECT_DOUBLE_EQ(ease.progress(0.25), 1);
}

// Content on surfaces that are white in both looks keeps the light ink, so it
// stays readable in dark mode.
TEST_F(DemoTest, TextOnWhiteSurfacesTakesTheLightInkInDarkMode) {
  Inputs in = at(0.9);
  in.appearance = Appearance::dark;
  const QRgb lightInk = Theme::ink.resolved(Appearance::light).rgb();
  struct Case {
    Node (*scene)(const Inputs&);
    QString text;
  } cases[] = {{askDemo, QStringLiteral("Space")},
               {dictateDemo, QStringLiteral("Slack")},
               {snippetDemo, QStringLiteral("Thanks for the update!")},
               {remindersDemo, QStringLiteral("Book a demo")},
               {searchDemo, QStringLiteral("login decision")},
               {macActionsDemo, QStringLiteral("Lunch with Tovan")},
               {providersDemo, QStringLiteral("Local model")}};
  for (const Case& c : cases) {
    EXPECT_EQ(one(withText(laid(c.scene(in)), c.text)).color.rgb(), lightInk) << c.text.toStdString();
  }
  // Text on the theme's own surfaces follows the appearance.
  EXPECT_EQ(one(withText(laid(askDemo(in)), QStringLiteral("What changed in this release?"))).color.rgb(),
            Theme::ink.resolved(Appearance::dark).rgb());
}

// --- the first family of scenes -----------------------------------------------

TEST_F(DemoTest, AskTypesTheQuestionAndGrowsTheAnswer) {
  const QString question = QStringLiteral("What changed in this release?");
  struct Case {
    double p;
    QString prompt;
    bool pressed;
  } cases[] = {
      {0.1, QStringLiteral(" "), true},
      {0.375, question.left(14), false},
      {0.5, question, false},
      {0.9, question, false},
  };
  for (const Case& c : cases) {
    const auto items = laid(askDemo(at(c.p)));
    EXPECT_EQ(one(withTag(items, "panel.prompt")).text, c.prompt) << c.p;
    EXPECT_FALSE(withText(items, QStringLiteral("Alt")).empty());
    EXPECT_FALSE(withText(items, QStringLiteral("Space")).empty());
  }
  // The panel rises 10 points into place as it fades in.
  const double settled = one(withTag(laid(askDemo(at(0.5))), "panel.prompt")).rect.top();
  const double rising = one(withTag(laid(askDemo(at(0.21))), "panel.prompt")).rect.top();
  EXPECT_NEAR(rising - settled, 5, 1e-9);
}

TEST_F(DemoTest, SelectionChoosesOnlyImprove) {
  for (double p = 0; p < 1; p += 0.01) {
    const auto items = laid(selectionDemo(at(p)));
    const auto chosen = withTag(items, "chip.chosen", DemoItem::Kind::text);
    if (p > 0.55) {
      EXPECT_EQ(one(chosen).text, QStringLiteral("Improve")) << p;
    } else {
      EXPECT_TRUE(chosen.empty()) << p;
    }
  }
  EXPECT_NEAR(opacityOf(laid(selectionDemo(at(0.7))), QStringLiteral("Replaced")), 1.0 / 3, 1e-9);
}

TEST_F(DemoTest, DictateTypesAfterThePillAndBlinksOnTheClock) {
  const QString said = QStringLiteral("running 5 min late, see you soon 👍");
  struct Case {
    double p;
    QString text;
  } cases[] = {{0.6, QString()}, {0.75, said.left(24)}, {0.79, QStringLiteral("running 5 min late, see you soon")},
               {0.8, said}, {0.99, said}};
  for (const Case& c : cases) EXPECT_EQ(one(withTag(laid(dictateDemo(at(c.p))), "dictate.text")).text, c.text) << c.p;
  for (double t : {0.1, 0.5, 0.6, 1.0, 2.0}) {
    const auto items = laid(dictateDemo(at(0.3, t)));
    EXPECT_EQ(one(withTag(items, "cursor")).opacity, std::sin(6 * t) > 0 ? 1 : 0) << t;
  }
  EXPECT_FALSE(withText(laid(dictateDemo(at(0.55))), QStringLiteral("Polishing")).empty());
  EXPECT_TRUE(withText(laid(dictateDemo(at(0.45))), QStringLiteral("Polishing")).empty());
}

TEST_F(DemoTest, SnippetSwapsTheTriggerForTheSignature) {
  Inputs in = at(0.44);
  auto items = laid(snippetDemo(in));
  EXPECT_EQ(one(withTag(items, "snippet.trigger")).text, QStringLiteral(";sig"));
  EXPECT_TRUE(withTag(items, "snippet.signature").empty());
  EXPECT_EQ(one(withTag(items, "snippet.trigger")).font.family(), Fonts::monospacedFamily());
  in.p = 0.46;
  items = laid(snippetDemo(in));
  EXPECT_EQ(one(withTag(items, "snippet.signature")).text, QStringLiteral("Best regards,\nArdo"));
  EXPECT_TRUE(withTag(items, "snippet.trigger").empty());
  in.fullName = QStringLiteral("Lena Marsh");
  EXPECT_EQ(one(withTag(laid(snippetDemo(in)), "snippet.signature")).text, QStringLiteral("Best regards,\nLena Marsh"));
  EXPECT_EQ(one(withTag(laid(snippetDemo(at(0.39))), "chip.lit", DemoItem::Kind::text)).text, QStringLiteral(";sig"));
  EXPECT_TRUE(withTag(laid(snippetDemo(at(0.37))), "chip.lit").empty());
}

TEST_F(DemoTest, DictionaryStrikesThenSwapsAndOnlyTheTerminalIsMonospaced) {
  auto items = laid(dictionaryDemo(at(0.35)));
  EXPECT_TRUE(one(withTag(items, "dictionary.misheard")).strike.has_value());
  EXPECT_EQ(one(withTag(items, "dictionary.corrected")).opacity, 0);
  EXPECT_FALSE(one(withTag(laid(dictionaryDemo(at(0.29))), "dictionary.misheard")).strike.has_value());
  items = laid(dictionaryDemo(at(0.9)));
  EXPECT_EQ(one(withTag(items, "dictionary.misheard")).opacity, 0);
  EXPECT_EQ(one(withTag(items, "dictionary.corrected")).opacity, 1);
  const auto samples = withTag(items, "style.sample");
  ASSERT_EQ(samples.size(), 3u);
  EXPECT_NE(samples[0]->font.family(), Fonts::monospacedFamily());
  EXPECT_NE(samples[1]->font.family(), Fonts::monospacedFamily());
  EXPECT_EQ(samples[2]->font.family(), Fonts::monospacedFamily());
  EXPECT_EQ(samples[2]->text, QStringLiteral("git commit -m \"fix login\""));
}

TEST_F(DemoTest, MeetingMovesFromNoticeToTranscriptToSummary) {
  auto rings = [](const std::vector<DemoItem>& items) { return withTag(items, "ring").size(); };
  auto items = laid(meetingDemo(at(0.29)));
  EXPECT_EQ(opacityOf(items, QStringLiteral("Take notes for this call?")), 1);
  EXPECT_EQ(rings(items), 0u);
  items = laid(meetingDemo(at(0.31)));
  EXPECT_TRUE(withText(items, QStringLiteral("Take notes for this call?")).empty());
  EXPECT_EQ(opacityOf(items, QStringLiteral("The release is planned for Friday.")), 0);
  EXPECT_EQ(withTag(items, "transcript.line").size(), 3u);
  EXPECT_EQ(rings(items), 1u);
  items = laid(meetingDemo(at(0.7)));
  EXPECT_NEAR(opacityOf(items, QStringLiteral("Summary")), 0.04 / 0.06, 1e-9);
  // The speaker follows ⌊t × 1.2⌋ mod 3 with clocks far past an int.
  for (double t : {0.0, 0.9, 1.7, 3e9 + 0.5}) {
    const auto scene = laid(meetingDemo(at(0.5, t)));
    const auto faces = withTag(scene, "participant", DemoItem::Kind::circle);
    const auto ringed = withTag(scene, "ring");
    ASSERT_EQ(ringed.size(), 1u);
    const auto speaker = static_cast<std::size_t>(static_cast<std::int64_t>(std::floor(t * 1.2)) % 3);
    EXPECT_EQ(ringed.front()->rect, faces[speaker]->rect) << t;
  }
}

// --- reminders, regions, read-aloud, agent, providers -------------------------

TEST_F(DemoTest, NothingWithAThresholdShowsAtTheStart) {
  auto visibleTexts = [](const std::vector<DemoItem>& items) {
    int n = 0;
    for (const DemoItem& item : items) n += item.kind == DemoItem::Kind::text && item.opacity > 0;
    return n;
  };
  EXPECT_EQ(visibleTexts(laid(remindersDemo(at(0)))), 0);
  EXPECT_EQ(visibleTexts(laid(readAloudDemo(at(0)))), 0);
  EXPECT_EQ(visibleTexts(laid(agentDemo(at(0)))), 2);  // the panel's name and prompt
  Inputs in = at(0);
  EXPECT_EQ(visibleTexts(laid(regionDemo(in))), 0);
  in.ask = true;
  EXPECT_EQ(visibleTexts(laid(regionDemo(in))), 0);
}

TEST_F(DemoTest, RegionSelectionGrowsFromSixBySix) {
  struct Case {
    double p;
    std::optional<QSizeF> size;
  } cases[] = {{0.12, std::nullopt}, {0.13, QSizeF(6, 6)}, {0.45, QSizeF(306, 72)}, {0.99, QSizeF(306, 72)}};
  for (const Case& c : cases) {
    const auto items = laid(regionDemo(at(c.p)));
    const auto selection = withTag(items, "selection");
    const DemoItem& screen = *withTag(items, "region.screen", DemoItem::Kind::rounded).front();
    if (!c.size) {
      EXPECT_TRUE(selection.empty()) << c.p;
      continue;
    }
    ASSERT_EQ(selection.size(), 1u) << c.p;
    EXPECT_EQ(selection.front()->rect.size(), *c.size) << c.p;
    EXPECT_EQ(selection.front()->rect.topLeft() - screen.rect.topLeft(), QPointF(10, 10)) << c.p;
  }
}

TEST_F(DemoTest, RegionVariantsShowThePillOrThePanel) {
  Inputs in = at(0.9);
  auto items = laid(regionDemo(in));
  EXPECT_FALSE(withText(items, QStringLiteral("Copied 24 words")).empty());
  EXPECT_TRUE(withTag(items, "panel.prompt").empty());
  in.ask = true;
  for (double p : {0.59, 0.85, 0.9}) {
    in.p = p;
    items = laid(regionDemo(in));
    EXPECT_TRUE(withText(items, QStringLiteral("Copied 24 words")).empty());
    EXPECT_EQ(one(withTag(items, "panel.prompt")).text,
              p < 0.6 ? QStringLiteral(" ") : QStringLiteral("What does this chart show?"));
  }
}

TEST_F(DemoTest, RemindersRowsAndTheUndatedLastOne) {
  const auto items = laid(remindersDemo(at(0.9)));
  EXPECT_EQ(withTag(items, "reminder.due").size(), 2u);
  EXPECT_EQ(opacityOf(items, QStringLiteral("Book a demo")), 1);
  EXPECT_EQ(opacityOf(laid(remindersDemo(at(0.6))), QStringLiteral("Book a demo")), 0);
  // The heading sits 16 above the card's top edge.
  const DemoItem& heading = one(withText(items, QStringLiteral("REMINDERS")));
  const DemoItem* card = nullptr;
  for (const DemoItem& item : items)
    if (item.tag == "reminders.card" && item.kind == DemoItem::Kind::rounded) card = &item;
  ASSERT_NE(card, nullptr);
  EXPECT_DOUBLE_EQ(heading.rect.top(), card->rect.top() - 16);
  EXPECT_DOUBLE_EQ(heading.rect.left(), card->rect.left() + 12);
}

TEST_F(DemoTest, AllowDimsOnlyAfterItsMoment) {
  struct Case {
    Node (*scene)(const Inputs&);
    double p;
    double ink;
  } cases[] = {{agentDemo, 0.6, 1}, {agentDemo, 0.61, 0.75}, {macActionsDemo, 0.55, 1}, {macActionsDemo, 0.56, 0.75}};
  for (const Case& c : cases) {
    const auto items = laid(c.scene(at(c.p)));
    const DemoItem& allow = one(withTag(items, "allow", DemoItem::Kind::rounded));
    EXPECT_NEAR(allow.fill.alphaF(), c.ink, 1e-3) << c.p;
  }
}

TEST_F(DemoTest, ProvidersActivateInTurnAndTheLocalRowKeepsItsNote) {
  struct Case {
    double p;
    QString active;
  } cases[] = {{0, QStringLiteral("ChatGPT plan")}, {0.25, QStringLiteral("OpenAI key")},
               {0.6, QStringLiteral("OpenRouter")}, {0.9999, QStringLiteral("Local model")}};
  for (const Case& c : cases) {
    const auto items = laid(providersDemo(at(c.p)));
    EXPECT_EQ(one(withTag(items, "provider.active")).text, c.active) << c.p;
    EXPECT_EQ(withText(items, QStringLiteral("on this computer")).size(), 1u);
    EXPECT_EQ(opacityOf(items, QStringLiteral("on this computer")), 1);
  }
}

TEST_F(DemoTest, ReadAloudPlayerEntersAndItsBarsFollowTheClock) {
  EXPECT_EQ(opacityOf(laid(readAloudDemo(at(0.1))), QStringLiteral("Reading aloud")), 0);
  EXPECT_EQ(opacityOf(laid(readAloudDemo(at(0.5))), QStringLiteral("Reading aloud")), 1);
  EXPECT_NE(withTag(laid(readAloudDemo(at(0.5, 10))), "bar")[0]->rect.height(),
            withTag(laid(readAloudDemo(at(0.5, 10.2))), "bar")[0]->rect.height());
}

// --- avatar, search, page, desktop actions, memory -----------------------------

TEST_F(DemoTest, AvatarCaptionFollowsTheClock) {
  struct Case {
    double t;
    QString caption;
  } cases[] = {{0, QStringLiteral("Ready")},      {1.599, QStringLiteral("Ready")}, {1.6, QStringLiteral("Thinking")},
               {3.3, QStringLiteral("Listening")}, {5, QStringLiteral("Done!")},   {6.4, QStringLiteral("Ready")},
               {6.4 * 1e9 + 1.7, QStringLiteral("Thinking")}};
  for (const Case& c : cases) {
    EXPECT_EQ(one(withTag(laid(avatarDemo(at(0, c.t))), "avatar.caption")).text, c.caption) << c.t;
  }
  const auto avatar = laid(avatarDemo(at(0, 2)));
  const DemoItem& art = one(withTag(avatar, "avatar"));
  EXPECT_EQ(art.rect.size(), QSizeF(150, 150));
  EXPECT_NEAR(art.sinceChange, 0.4, 1e-9);
}

TEST_F(DemoTest, SearchTypesTheQueryAndTheFilesResultHasTwoLines) {
  EXPECT_EQ(one(withTag(laid(searchDemo(at(0.04))), "search.query")).text, QStringLiteral(" "));
  EXPECT_EQ(one(withTag(laid(searchDemo(at(0.3))), "search.query")).text, QStringLiteral("login decision"));
  const auto items = laid(searchDemo(at(0.9)));
  int texts[3] = {0, 0, 0};
  const QString kinds[] = {QStringLiteral("MEETINGS"), QStringLiteral("CHATS"), QStringLiteral("FILES")};
  for (int k = 0; k < 3; ++k) {
    const double top = one(withText(items, kinds[k])).rect.top();
    const double bottom = k < 2 ? one(withText(items, kinds[k + 1])).rect.top() : 1e9;
    for (const DemoItem& item : items)
      texts[k] += item.kind == DemoItem::Kind::text && item.rect.top() >= top && item.rect.top() < bottom;
  }
  EXPECT_EQ(texts[0], 3);
  EXPECT_EQ(texts[1], 3);
  EXPECT_EQ(texts[2], 2);
}

TEST_F(DemoTest, PageAddsItsAnswerOnlyAfterItsMoment) {
  EXPECT_EQ(one(withTag(laid(pageDemo(at(0.2))), "page.question")).text, QStringLiteral(" "));
  EXPECT_TRUE(withTag(laid(pageDemo(at(0.58))), "page.answer").empty());
  EXPECT_GT(measure(pageDemo(at(0.6))).height(), measure(pageDemo(at(0.58))).height());
  const auto items = laid(pageDemo(at(0.9)));
  EXPECT_FALSE(withText(items, QStringLiteral("Firefox — The long article")).empty());
  EXPECT_FALSE(withText(items, QStringLiteral("example.com")).empty());
}

TEST_F(DemoTest, TypedRequestsCompleteAndMemoryRepliesLate) {
  EXPECT_EQ(one(withTag(laid(macActionsDemo(at(0.25))), "panel.prompt")).text,
            QStringLiteral("Add lunch with Tovan on Friday at 12"));
  EXPECT_EQ(one(withTag(laid(memoryDemo(at(0.25))), "panel.prompt")).text,
            QStringLiteral("Remember that Mirel is my manager"));
  EXPECT_EQ(opacityOf(laid(memoryDemo(at(0.65))), QStringLiteral("Hi Mirel, here's where things stand…")), 0);
  EXPECT_EQ(opacityOf(laid(memoryDemo(at(0.65))), QStringLiteral("LATER")), 1);
  EXPECT_EQ(opacityOf(laid(memoryDemo(at(0.8))), QStringLiteral("Hi Mirel, here's where things stand…")), 1);
}

// --- the widget: clock, frames, live inputs -----------------------------------

class FeatureDemoWidgetTest : public DemoTest {
 protected:
  void SetUp() override {
    DemoTest::SetUp();
    std::filesystem::remove(file);
    settings = std::make_unique<AppSettings>(UserDefaults(file), testing::testHome());
  }
  std::unique_ptr<FeatureDemo> make(Feature::Demo demo, double* clock) {
    auto w = std::make_unique<FeatureDemo>(demo, *settings);
    w->setClock([clock, this] {
      ++reads;
      return *clock;
    });
    w->setFullNameSource([] { return QString(); });
    w->resize(400, 300);
    return w;
  }
  QImage frame(FeatureDemo& w, double t) {
    QImage image(400, 300, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    paint(painter, w.displayList(t, QSizeF(400, 300)));
    return image;
  }
  std::string file = testing::testHome() + "/feature-demo.json";
  std::unique_ptr<AppSettings> settings;
  int reads = 0;
};

TEST_F(FeatureDemoWidgetTest, ProgressComesFromTheAbsoluteClock) {
  Inputs in;
  in.t = 6000 * 6 + 0.375 * 6;  // p = 0.375 of a 6-second loop
  EXPECT_EQ(one(withTag(laid(FeatureDemo::scene(Feature::Demo::ask, in)), "panel.prompt")).text,
            QStringLiteral("What changed in this release?").left(14));
  // Two demos of one length are in step, whenever each was opened.
  double clock = 1000.5;
  auto first = make(Feature::Demo::ask, &clock);
  auto second = make(Feature::Demo::ask, &clock);
  EXPECT_EQ(frame(*first, clock), frame(*second, clock));
  // Shown one after the other, a reopened demo continues from the clock.
  first->show();
  first->hide();
  clock += 3;
  second->show();
  EXPECT_EQ(frame(*second, clock), frame(*first, clock));
  second->hide();
  EXPECT_NEAR(FeatureDemo::systemSeconds(), double(QDateTime::currentSecsSinceEpoch()) - 978307200, 2);
}

TEST_F(FeatureDemoWidgetTest, SameTimeGivesTheSameImage) {
  double clock = 0;
  for (Feature::Demo demo : Feature::allDemos) {
    auto w = make(demo, &clock);
    for (double t : {777.77, 12345.6}) EXPECT_EQ(frame(*w, t), frame(*w, t)) << int(demo);
  }
}

TEST_F(FeatureDemoWidgetTest, HiddenDemoStopsItsTimerAndReadsNoClock) {
  double clock = 500;
  auto w = make(Feature::Demo::meeting, &clock);
  EXPECT_FALSE(w->isRunning());
  w->show();
  EXPECT_TRUE(w->isRunning());
  ASSERT_TRUE(testing::waitFor([&] { return reads >= 2; }, 5000));
  w->hide();
  EXPECT_FALSE(w->isRunning());
  const int before = reads;
  w->repaint();
  QCoreApplication::processEvents();
  EXPECT_EQ(reads, before);
}

TEST_F(FeatureDemoWidgetTest, LiveInputsShowAtTheNextFrame) {
  double clock = 6000 * 6 + 0.3 * 6;
  auto w = make(Feature::Demo::dictate, &clock);
  struct Case {
    DictationKey key;
    QString label;
  } cases[] = {{DictationKey::fn, QStringLiteral("fn")},
               {DictationKey::rightCommand, QStringLiteral("right Super")},
               {DictationKey::rightOption, QStringLiteral("right Alt")}};
  for (const Case& c : cases) {
    settings->setDictationKey(c.key);
    EXPECT_EQ(withText(w->displayList(clock, QSizeF(400, 300)), c.label).size(), 1u) << c.label.toStdString();
  }
  auto avatar = make(Feature::Demo::avatar, &clock);
  settings->setAvatarCharacter(AvatarCharacter::bot);
  const QImage bot = frame(*avatar, clock);
  settings->setAvatarCharacter(AvatarCharacter::cat);
  EXPECT_NE(frame(*avatar, clock), bot);
  EXPECT_EQ(one(withTag(avatar->displayList(clock, QSizeF(400, 300)), "avatar")).character, AvatarCharacter::cat);
}

TEST_F(FeatureDemoWidgetTest, AnimationsStartSettledAndMoveOnTheSameClock) {
  double clock = 0;
  auto w = make(Feature::Demo::dictate, &clock);
  const double L = 6;
  const double base = 6000 * L;
  auto pillOpacity = [&](double t) {
    for (const DemoItem& item : w->displayList(t, QSizeF(400, 300)))
      if (item.tag == "darkpill" && item.kind == DemoItem::Kind::rounded) return item.opacity;
    return -1.0;
  };
  // First seen mid-loop: settled at once.
  EXPECT_DOUBLE_EQ(pillOpacity(base + 0.3 * L), 1);
  // Hidden at 0.62: it eases out over 0.2 s.
  const double change = base + 0.621 * L;
  EXPECT_DOUBLE_EQ(pillOpacity(change), 1);
  const double mid = pillOpacity(change + 0.1);
  EXPECT_GT(mid, 0);
  EXPECT_LT(mid, 0.5);
  EXPECT_NEAR(pillOpacity(change + 0.2), 0, 1e-6);
  EXPECT_DOUBLE_EQ(pillOpacity(change + 0.25), 0);
  // A pressed key springs 2 points down.
  auto keyTop = [&](double t) {
    for (const DemoItem& item : w->displayList(t, QSizeF(400, 300)))
      if (item.tag == "keycap" && item.kind == DemoItem::Kind::text) return item.rect.top();
    return -1.0;
  };
  const double up = keyTop(base + 6 + 0.05 * L);
  const double pressAt = base + 6 + 0.11 * L;
  EXPECT_DOUBLE_EQ(keyTop(pressAt), up);
  EXPECT_NEAR(keyTop(pressAt + 3), up + 2, 1e-6);
}

// The widget itself paints the frame: the well inside a 2-point edge.
TEST_F(FeatureDemoWidgetTest, WidgetPaintsTheWellInsideItsEdge) {
  double clock = 6000 * 6 + 0.5 * 6;
  for (Appearance appearance : {Appearance::light, Appearance::dark}) {
    auto w = make(Feature::Demo::ask, &clock);
    const QImage image = testing::shoot(
        *w, QSize(400, 300), appearance,
        QStringLiteral("demo-widget-%1.png").arg(appearance == Appearance::dark ? "dark" : "light"));
    EXPECT_EQ(image.pixelColor(200, 10).rgb(), Theme::well.resolved(appearance).rgb());
    EXPECT_EQ(image.pixelColor(200, 0).rgb(), Theme::edge.resolved(appearance).rgb());
    EXPECT_EQ(image.pixelColor(200, 1).rgb(), Theme::edge.resolved(appearance).rgb());
    w->hide();
  }
}

// One sheet per scene at four moments, light and dark, for the eye.
TEST_F(FeatureDemoWidgetTest, PicturesOfEveryScene) {
  double clock = 0;
  const char* names[] = {"ask", "selection", "dictate", "snippets", "dictionary", "meeting", "reminders",
                         "grabText", "askScreen", "readAloud", "agent", "providers", "avatar", "search", "page",
                         "macActions", "memory"};
  for (Appearance appearance : {Appearance::light, Appearance::dark}) {
    for (Feature::Demo demo : Feature::allDemos) {
      const double L = FeatureDemo::cycleLength(demo) > 0 ? FeatureDemo::cycleLength(demo) : 6.4;
      QImage sheet(1600, 300, QImage::Format_ARGB32_Premultiplied);
      sheet.fill(Theme::paper.resolved(appearance));
      QPainter painter(&sheet);
      int i = 0;
      for (double p : {0.1, 0.3, 0.8, 0.97}) {
        // A fresh demo per moment shows it settled, as a demo coming into view.
        auto w = make(demo, &clock);
        Theme::setAppearance(w.get(), appearance);
        painter.drawImage(400 * i++, 0, frame(*w, 6000 * L + p * L));
      }
      painter.end();
      const QString name = QStringLiteral("demo-%1-%2.png")
                               .arg(QString::fromLatin1(names[int(demo)]),
                                    appearance == Appearance::dark ? QStringLiteral("dark") : QStringLiteral("light"));
      EXPECT_TRUE(sheet.save(testing::picturePath(name)));
    }
  }
}

}  // namespace
}  // namespace velmo
