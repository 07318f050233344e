#include "app/guides/feature_guide_controller.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <filesystem>

#include "app/foundation/app_settings.h"
#include "app/guides/feature_detail.h"
#include "app/guides/feature_guide_view.h"
#include "app/guides/guide_home.h"
#include "app/look/fonts.h"
#include "app/look/key_button.h"
#include "app/look/motion.h"
#include "app/look/theme.h"
#include "app/voice/dictate_anywhere.h"
#include "qt/settings_kit.h"
#include "qt/test_home.h"
#include "qt/wait_until.h"

namespace velmo {
namespace {

namespace fs = std::filesystem;
using Pane = Permissions::Pane;

// -- Pure rules ---------------------------------------------------------------------

std::string bracket(std::string_view text) { return "<" + std::string(text) + ">"; }

Snippet snippet(std::string trigger, std::string text, bool usesAI = false) {
  return Snippet{"00000000-0000-0000-0000-000000000000", std::move(trigger), std::move(text), usesAI};
}

TEST(PracticeExpansion, FirstNonAISnippetEndingTheTextExpands) {
  const std::vector<Snippet> starters = Snippet::defaults();
  const std::vector<Snippet> overlapping = {snippet(";sig", "S"), snippet("ig", "I"), snippet(";x", "X")};
  const std::vector<Snippet> aiFirst = {snippet(";d", "AI", true), snippet(";d", "plain")};
  const std::vector<Snippet> stored = {snippet("", "empty"), snippet("\u0301;", "mark"), snippet(";caf\u00e9", "C")};
  struct Case {
    std::string name;
    const std::vector<Snippet>* snippets;
    std::string text;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"date at the end", &starters, "Today is ;date", "Today is <{{date}}>"},
      {"sign-off", &starters, ";sig", "<Best regards,\n{{name}}>"},
      {"AI snippets stay as typed", &starters, "please ;reply", std::nullopt},
      {"tldr is AI too", &starters, ";tldr", std::nullopt},
      {"a trigger in the middle", &starters, ";date and more", std::nullopt},
      {"nothing typed", &starters, "", std::nullopt},
      {"the earlier snippet wins and only its trigger goes", &overlapping, "a;sig", "a<S>"},
      {"a shorter trigger alone", &overlapping, "big", "b<I>"},
      {"an AI snippet is skipped for the next one", &aiFirst, "x;d", "x<plain>"},
      {"an empty trigger never matches", &stored, "anything", std::nullopt},
      {"a trigger that starts inside a character", &stored, "e\u0301;", std::nullopt},
      {"characters compare canonically", &stored, "a ;cafe\u0301", "a <C>"},
      {"an empty list", nullptr, ";date", std::nullopt},
  };
  const std::vector<Snippet> empty;
  for (const Case& c : cases) {
    EXPECT_EQ(FeatureDetail::expanded(c.text, c.snippets ? *c.snippets : empty, bracket), c.expected) << c.name;
  }
}

Feature withButtons(std::optional<std::string> tryLabel, std::optional<std::string> settingsTab) {
  Feature f;
  f.id = "x";
  f.tryLabel = std::move(tryLabel);
  f.settingsTab = std::move(settingsTab);
  return f;
}

TEST(FeatureButtons, SettingsStandsUnlessTheTryButtonOpensSettings) {
  const std::vector<std::tuple<Feature, bool>> cases = {
      {withButtons("Open Assistants", "Assistants"), true},
      {withButtons("Open Voice Settings", "Voice"), false},
      {withButtons("Open Appearance", "Appearance"), false},
      {withButtons("Open Memory Settings", "Agent"), false},
      {withButtons("open settings", "General"), true},  // the search is case-sensitive
      {withButtons(std::nullopt, "Voice"), true},
      {withButtons("Open Velmo", std::nullopt), false},
      {withButtons(std::nullopt, std::nullopt), false},
  };
  for (const auto& [feature, shows] : cases)
    EXPECT_EQ(FeatureDetail::showsSettingsButton(feature), shows) << feature.tryLabel.value_or("(none)");
}

TEST(FeatureButtons, PlaceholderNamesTheDictationKey) {
  Feature dictate;
  dictate.id = "dictate";
  Feature snippets;
  snippets.id = "snippets";
  EXPECT_EQ(FeatureDetail::placeholder(dictate, DictationKey::fn), "Click here, then hold fn and speak\u2026");
  EXPECT_EQ(FeatureDetail::placeholder(dictate, DictationKey::rightOption),
            "Click here, then hold right Alt and speak\u2026");
  EXPECT_EQ(FeatureDetail::placeholder(dictate, DictationKey::rightCommand),
            "Click here, then hold right Super and speak\u2026");
  EXPECT_EQ(FeatureDetail::placeholder(snippets, DictationKey::fn), "Type ;date or ;sig\u2026");
}

// -- The window -----------------------------------------------------------------------

class GuideWindowTest : public ::testing::Test {
 public:
  void SetUp() override {
    Motion::setReduced(true);
    Fonts::installAppFont();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string file = testing::testHome() + "/guide-window-" + info->name() + ".json";
    fs::remove(file);
    settings = std::make_unique<AppSettings>(UserDefaults(file), testing::testHome());
    settings->setProvider(Provider::openAI);
    settings->setClipboardHistory(true);
    settings->setUseCalendar(true);
    GuideServices s;
    s.settings = settings.get();
    s.providerReady = [this](Provider) { return providerReady; };
    s.granted = [this](Pane pane) { return pane == Pane::accessibility ? trusted : true; };
    s.hasOpenAIKey = [] { return true; };
    s.openSettings = [this](const QString& page) { calls.push_back("settings:" + page.toStdString()); };
    s.openPermission = [this](Pane) { calls.push_back("permission"); };
    s.showSearch = [this] { calls.push_back("search"); };
    s.playInsertSound = [this] { calls.push_back("insert"); };
    controller = std::make_unique<FeatureGuideController>(std::move(s));
  }

  void TearDown() override {
    if (QWidget* w = controller->window()) {
      w->close();
      testing::waitUntil([&] { return controller->window() == nullptr; });
    }
    controller.reset();
    Motion::setReduced(false);
  }

  FeatureDetail* detail() { return controller->view() ? controller->view()->detail() : nullptr; }
  GuideHome* home() { return controller->view() ? controller->view()->home() : nullptr; }
  QWidget* window() { return controller->window(); }

  void activate() {
    window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window()));
  }

  std::unique_ptr<AppSettings> settings;
  std::unique_ptr<FeatureGuideController> controller;
  bool providerReady = true;
  bool trusted = true;
  std::vector<std::string> calls;
};

TEST_F(GuideWindowTest, ShowBuildsTheWindowAndMarksTheGuideSeen) {
  EXPECT_FALSE(settings->guideSeen());
  controller->show();
  ASSERT_NE(window(), nullptr);
  EXPECT_EQ(window()->windowTitle(), "What Velmo Can Do");
  EXPECT_EQ(window()->size(), QSize(920, 660));
  EXPECT_EQ(window()->minimumSize(), QSize(760, 560));
  EXPECT_TRUE(window()->testAttribute(Qt::WA_DeleteOnClose));
  EXPECT_TRUE(settings->guideSeen());
  EXPECT_EQ(controller->model().features().size(), 36u);
  EXPECT_NE(home(), nullptr);
  EXPECT_EQ(controller->timer()->interval(), 1500);
}

TEST_F(GuideWindowTest, ShowOpensTheNamedFeatureElseHome) {
  const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> cases = {
      {"dictate", "dictate"}, {"nothing-here", std::nullopt}, {"snippets", "snippets"},
      {std::nullopt, std::nullopt}, {"Dictate", std::nullopt}};
  for (const auto& [asked, shown] : cases) {
    controller->show(asked);
    const auto& selected = controller->model().selected();
    EXPECT_EQ(selected ? std::optional(selected->id) : std::nullopt, shown) << asked.value_or("(none)");
    EXPECT_EQ(detail() != nullptr, shown.has_value());
    EXPECT_EQ(home() != nullptr, !shown.has_value());
    if (shown) {
      EXPECT_EQ(detail()->feature().id, *shown);
    }
  }
}

TEST_F(GuideWindowTest, ASecondShowKeepsPlaceAndSize) {
  controller->show();
  QWidget* first = window();
  first->resize(1000, 700);
  first->move(33, 44);
  QCoreApplication::processEvents();
  const QRect frame = first->geometry();
  controller->show("search");
  EXPECT_EQ(window(), first);
  EXPECT_EQ(window()->geometry(), frame);
}

TEST_F(GuideWindowTest, AfterCloseANewCentredWindowAndTheTickGoesOn) {
  controller->show();
  window()->resize(1000, 700);
  window()->move(10, 10);
  controller->model().setTick(7);
  window()->close();
  ASSERT_TRUE(testing::waitUntil([&] { return window() == nullptr; }));
  EXPECT_EQ(controller->model().tick(), 7);

  controller->show();
  ASSERT_NE(window(), nullptr);
  EXPECT_EQ(window()->size(), QSize(920, 660));
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_EQ(QRect(window()->pos(), QSize(920, 660)).center(), screen.center());
  // The new window's timer raises the same tick.
  ASSERT_TRUE(testing::waitUntil([&] { return controller->model().tick() >= 8; }, std::chrono::seconds(20)));
}

TEST_F(GuideWindowTest, NewLabelsOnlyAtTheNextShow) {
  settings->setDictationKey(DictationKey::rightOption);
  controller->show("dictate");
  settings->setDictationKey(DictationKey::rightCommand);
  EXPECT_EQ(controller->model().features()[20].steps[1].find("right Alt"), 5u);
  controller->show("dictate");
  EXPECT_EQ(controller->model().features()[20].steps[1].find("right Super"), 5u);
}

TEST_F(GuideWindowTest, HomeShowsEverySectionInOrder) {
  controller->show();
  ASSERT_NE(home(), nullptr);
  EXPECT_EQ(home()->cards().size(), 36u);
  std::vector<std::string> order;
  for (FeatureCard* card : home()->cards()) order.push_back(card->feature().id);
  const std::vector<std::string> expected = {
      "ask", "selection", "finder", "search", "page", "macactions", "commands", "pictures", "compare", "canvas",
      "palette", "macfiles", "agent", "assistants", "projects", "routines", "connections", "shortcutsapp",
      "writesin", "dictate", "snippets", "dictionary", "voice", "talk", "notes", "clipboard", "meetings",
      "reminders", "grab", "askscreen", "translate", "memory", "local", "providers", "avatar", "privacy"};
  EXPECT_EQ(order, expected);
}

TEST_F(GuideWindowTest, ColumnsFollowTheWidth) {
  EXPECT_EQ(GuideHome::columnCount(760 - 88), 2);
  EXPECT_EQ(GuideHome::columnCount(1100 - 88), 3);
  EXPECT_EQ(GuideHome::columnWidth(1100 - 88), 320);
  EXPECT_EQ(GuideHome::columnCount(250), 1);
  controller->show();
  for (const auto& [width, columns] : std::vector<std::pair<int, int>>{{760, 2}, {920, 3}, {1600, 3}, {2400, 3}}) {
    window()->resize(width, 660);
    QCoreApplication::processEvents();
    EXPECT_EQ(home()->columns(), columns) << width;
    // Cards of one row share their top; the third card starts a new row at two columns.
    const auto& cards = home()->cards();
    EXPECT_EQ(cards[1]->y(), cards[0]->y());
    EXPECT_EQ(cards[2]->y() == cards[0]->y(), columns == 3) << width;
    EXPECT_LE(cards[0]->width(), 320);
    EXPECT_GE(cards[0]->width(), 250);
    EXPECT_LE(cards[columns - 1]->geometry().right(), 1100 - 44);
  }
}

TEST_F(GuideWindowTest, TakeTheTourOpensTheFirstFeature) {
  controller->show();
  home()->tourButton()->click();
  ASSERT_NE(detail(), nullptr);
  EXPECT_EQ(detail()->feature().id, "ask");

  // With no features the home page stays.
  controller->model().setSelected(std::nullopt);
  controller->model().setFeatures({});
  ASSERT_NE(home(), nullptr);
  home()->tourButton()->click();
  EXPECT_NE(home(), nullptr);
  EXPECT_FALSE(controller->model().selected());
}

TEST_F(GuideWindowTest, CardsMarkWhatNeedsSetupUntilTheNextTickAfterAFix) {
  trusted = false;
  controller->show();
  const auto card = [&](const std::string& id) -> FeatureCard* {
    for (FeatureCard* c : home()->cards()) {
      if (c->feature().id == id) return c;
    }
    return nullptr;
  };
  EXPECT_TRUE(card("page")->showsMark());
  EXPECT_EQ(card("page")->markToolTip(), "Needs the accessibility bus, so Velmo can see and type into other apps.");
  EXPECT_FALSE(card("selection")->showsMark());
  trusted = true;
  EXPECT_TRUE(card("page")->showsMark());
  controller->model().setTick(controller->model().tick() + 1);
  EXPECT_FALSE(card("page")->showsMark());
}

TEST_F(GuideWindowTest, ButtonRowsFollowTheFeature) {
  struct Case {
    std::string id;
    std::optional<std::string> tryTitle;
    bool settings;
  };
  const std::vector<Case> cases = {{"assistants", "Open Assistants", true},
                                   {"dictionary", "Open Voice Settings", false},
                                   {"avatar", "Open Appearance", false},
                                   {"dictate", std::nullopt, true},
                                   {"shortcutsapp", std::nullopt, false}};
  for (const Case& c : cases) {
    controller->show(c.id);
    QCoreApplication::processEvents();
    FeatureDetail* page = detail();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->tryButton() ? std::optional(page->tryButton()->text().toStdString()) : std::nullopt, c.tryTitle)
        << c.id;
    EXPECT_EQ(page->settingsButton() != nullptr, c.settings) << c.id;
    if (page->tryButton()) {
      EXPECT_TRUE(page->tryButton()->isProminent());
    }
    // The column's edge is the status box's.
    const int edge = page->fixButton()->parentWidget()->mapTo(page, QPoint()).x();
    if (page->tryButton()) {
      EXPECT_EQ(page->tryButton()->mapTo(page, QPoint()).x(), edge) << c.id;
    }
    if (page->settingsButton()) {
      EXPECT_FALSE(page->settingsButton()->isProminent());
      const int x = page->settingsButton()->mapTo(page, QPoint()).x();
      if (page->tryButton()) {
        EXPECT_EQ(x, page->tryButton()->mapTo(page, QPoint()).x() + page->tryButton()->width() + 8) << c.id;
      } else {
        EXPECT_EQ(x, edge - 11) << c.id << ": alone, it reaches 11 points out of the column";
      }
      calls.clear();
      page->settingsButton()->click();
      EXPECT_EQ(calls, std::vector<std::string>{"settings:" + *controller->model().selected()->settingsTab});
    }
  }
}

TEST_F(GuideWindowTest, StatusBoxShowsTheReadinessAndItsFix) {
  providerReady = false;
  controller->show("writesin");
  EXPECT_FALSE(detail()->statusReady());
  EXPECT_EQ(detail()->statusText(), "Connect an AI provider first.");
  ASSERT_FALSE(detail()->fixButton()->isHidden());
  EXPECT_EQ(detail()->fixButton()->text(), "Open AI Settings");
  detail()->fixButton()->click();
  EXPECT_EQ(calls, std::vector<std::string>{"settings:General"});

  providerReady = true;
  controller->model().setTick(controller->model().tick() + 1);
  EXPECT_TRUE(detail()->statusReady());
  EXPECT_EQ(detail()->statusText(), "Ready to use");
  EXPECT_TRUE(detail()->fixButton()->isHidden());
}

TEST_F(GuideWindowTest, ArrowsStopAtBothEnds) {
  controller->show("ask");
  EXPECT_FALSE(detail()->previousButton()->isEnabled());
  EXPECT_TRUE(detail()->nextButton()->isEnabled());
  EXPECT_EQ(detail()->dots()->count(), 36);
  EXPECT_EQ(detail()->dots()->index(), 0);
  detail()->step(-1);
  EXPECT_EQ(detail()->feature().id, "ask");
  detail()->nextButton()->click();
  EXPECT_EQ(detail()->feature().id, "selection");
  EXPECT_EQ(detail()->dots()->index(), 1);

  controller->show("privacy");
  EXPECT_TRUE(detail()->previousButton()->isEnabled());
  EXPECT_FALSE(detail()->nextButton()->isEnabled());
  detail()->step(1);
  EXPECT_EQ(detail()->feature().id, "privacy");

  // One feature: both arrows off and one wide dot.
  Feature only = controller->model().features()[5];
  controller->model().setFeatures({only});
  controller->model().setSelected(only);
  controller->model().setTick(controller->model().tick() + 1);
  EXPECT_FALSE(detail()->previousButton()->isEnabled());
  EXPECT_FALSE(detail()->nextButton()->isEnabled());
  EXPECT_EQ(detail()->dots()->count(), 1);
  QCoreApplication::processEvents();
  ASSERT_EQ(detail()->dots()->dots().size(), 1u);
  EXPECT_EQ(detail()->dots()->dots()[0].width(), 16);
}

TEST_F(GuideWindowTest, KeysMoveThePageButNotOutOfAFocusedField) {
  controller->show("snippets");
  activate();
  QTest::keyClick(window(), Qt::Key_Right);
  ASSERT_NE(detail(), nullptr);
  EXPECT_EQ(detail()->feature().id, "dictionary");
  QTest::keyClick(window(), Qt::Key_Left);
  EXPECT_EQ(detail()->feature().id, "snippets");

  QPlainTextEdit* field = detail()->practiceField();
  field->setFocus();
  ASSERT_TRUE(testing::waitUntil([&] { return field->hasFocus(); }));
  QTest::keyClicks(field, "abc");
  QTest::keyClick(field, Qt::Key_Left);
  QTest::keyClick(field, Qt::Key_Left);
  EXPECT_EQ(detail()->feature().id, "snippets") << "the arrows move the caret";
  EXPECT_EQ(field->textCursor().position(), 1);
  QTest::keyClick(field, Qt::Key_Right);
  EXPECT_EQ(detail()->feature().id, "snippets");
  QTest::keyClick(field, Qt::Key_Escape);
  ASSERT_NE(detail(), nullptr) << "Escape only leaves the field";
  EXPECT_FALSE(field->hasFocus());
  EXPECT_EQ(field->toPlainText(), "abc");
  QTest::keyClick(window(), Qt::Key_Escape);
  EXPECT_EQ(detail(), nullptr);
  EXPECT_NE(home(), nullptr);
}

TEST_F(GuideWindowTest, SnippetFieldExpandsTypedTriggersOnce) {
  settings->setSnippets({snippet(";a", "x;b"), snippet(";b", "y"), snippet(";r", "AI", true)});
  settings->setSnippetsEnabled(false);  // the page's field expands anyway
  controller->show("snippets");
  QPlainTextEdit* field = detail()->practiceField();
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->placeholderText(), "Type ;date or ;sig\u2026");
  QTest::keyClicks(field, "hi ;a");
  EXPECT_EQ(field->toPlainText(), "hi x;b") << "the expansion is not expanded again";
  EXPECT_EQ(calls, std::vector<std::string>{"insert"});
  QTest::keyClicks(field, " ;r");
  EXPECT_EQ(field->toPlainText(), "hi x;b ;r");
  EXPECT_EQ(calls.size(), 1u);
  QTest::keyClicks(field, ";b");
  EXPECT_EQ(field->toPlainText(), "hi x;b ;ry");
  EXPECT_EQ(field->textCursor().position(), field->toPlainText().size());

  // Another feature and back: the field is empty again.
  detail()->step(1);
  detail()->step(-1);
  EXPECT_EQ(detail()->practiceField()->toPlainText(), "");
}

TEST_F(GuideWindowTest, DictationFieldExpandsNothing) {
  settings->setDictationKey(DictationKey::fn);
  controller->show("dictate");
  QPlainTextEdit* field = detail()->practiceField();
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->placeholderText(), "Click here, then hold fn and speak\u2026");
  QTest::keyClicks(field, ";date");
  EXPECT_EQ(field->toPlainText(), ";date");
  EXPECT_TRUE(calls.empty());
  EXPECT_FALSE(detail()->statusReady()) << "the fn key is not ready here";
}

// Dictation delivers into this app's own windows in the process.
TEST_F(GuideWindowTest, DictationTypesIntoTheFocusedPracticeField) {
  controller->show("dictate");
  activate();
  QPlainTextEdit* field = detail()->practiceField();
  field->setFocus();
  ASSERT_TRUE(testing::waitUntil([&] { return field->hasFocus(); }));
  EXPECT_TRUE(DictateAnywhere::typeIntoFocusedWidget("Hello from the mic"));
  EXPECT_EQ(field->toPlainText(), "Hello from the mic");
  detail()->setFocus();
  ASSERT_TRUE(testing::waitUntil([&] { return !field->hasFocus(); }));
  EXPECT_FALSE(DictateAnywhere::typeIntoFocusedWidget("lost")) << "no text field has the focus";
}

TEST_F(GuideWindowTest, FieldGrowsFromTwoToFiveLines) {
  controller->show("snippets");
  QPlainTextEdit* field = detail()->practiceField();
  const int line = field->fontMetrics().lineSpacing();
  EXPECT_GE(field->height(), 2 * line);
  EXPECT_LT(field->height(), 3 * line);
  field->setPlainText("1\n2\n3\n4\n5\n6\n7");
  QCoreApplication::processEvents();
  EXPECT_GE(field->height(), 5 * line);
  EXPECT_LT(field->height(), 6 * line);
}

// -- Pictures for the eye ---------------------------------------------------------------

class GuidePictures : public GuideWindowTest {};

TEST_F(GuidePictures, HomeAndPages) {
  providerReady = false;
  for (const Appearance appearance : {Appearance::light, Appearance::dark}) {
    const QString suffix = appearance == Appearance::dark ? "-dark.png" : "-light.png";
    for (const int width : {760, 1600}) {
      controller->show();
      Theme::setAppearance(window(), appearance);
      window()->resize(width, 660);
      QCoreApplication::processEvents();
      QImage top = window()->grab().toImage();
      EXPECT_TRUE(top.save(testing::picturePath(QStringLiteral("guide-home-%1-top").arg(width) + suffix)));
      // The paper fills the window's corner.
      EXPECT_EQ(top.pixelColor(2, 2).rgb(), Theme::paper.resolved(appearance).rgb());
      QScrollBar* bar = home()->verticalScrollBar();
      bar->setValue(bar->maximum());
      QCoreApplication::processEvents();
      EXPECT_TRUE(window()->grab().toImage().save(
          testing::picturePath(QStringLiteral("guide-home-%1-bottom").arg(width) + suffix)));
    }
    window()->resize(920, 660);
    const std::vector<std::pair<std::string, bool>> pages = {{"writesin", false}, {"search", true},
                                                             {"snippets", true},  {"dictate", true},
                                                             {"assistants", true}, {"shortcutsapp", true}};
    for (const auto& [id, ready] : pages) {
      providerReady = ready;
      controller->show(id);
      Theme::setAppearance(window(), appearance);
      if (id == "snippets") QTest::keyClicks(detail()->practiceField(), "Thanks! ;sig");
      QCoreApplication::processEvents();
      const QImage page = window()->grab().toImage();
      EXPECT_TRUE(page.save(testing::picturePath(QString::fromStdString("guide-page-" + id) + suffix)));
      if (id == "snippets") {
        // The practice field follows the appearance: a near-white well with
        // dark text in light, a dark well with light text in dark.
        const QWidget* well = detail()->practiceField()->parentWidget();
        const QColor fill = page.pixelColor(well->mapTo(window(), QPoint(5, well->height() / 2)));
        const QColor text = detail()->practiceField()->palette().color(QPalette::Text);
        EXPECT_EQ(text, Theme::ink.resolved(appearance));
        if (appearance == Appearance::dark) {
          EXPECT_LT(fill.lightnessF(), 0.35) << fill.name().toStdString();
        } else {
          EXPECT_GT(fill.lightnessF(), 0.9) << fill.name().toStdString();
        }
        EXPECT_GT(std::abs(fill.lightnessF() - text.lightnessF()), 0.5);
      }
    }
  }
}

}  // namespace
}  // namespace velmo
