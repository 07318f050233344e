#include "app/guides/feature_guide_controller.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <filesystem>

#include "app/foundation/app_settings.h"
#include "app/guides/demos/feature_demo.h"
#include "app/guides/feature_detail.h"
#include "app/guides/feature_guide_view.h"
#include "app/guides/guide_home.h"
#include "app/guides/guide_text.h"
#include "app/look/fonts.h"
#include "app/look/key_button.h"
#include "app/look/motion.h"
#include "app/look/theme.h"
#include "app/voice/dictate_anywhere.h"
#include "qt/settings_kit.h"
#include "qt/test_home.h"
#include "qt/wait_until.h"

namespace velmo {
namespace VELMO_UNITY_ID {

namespace fs = std::filesystem;
using Pane = Permissions::Pane;

// The widths of the runs of solid ink along the middle of the top bar
// between "All features" and the arrows, as drawn in `image` (the window's
// picture): the current dot is one 16-point run, the other dots are faint.
std::vector<int> inkRuns(const QImage& image, const FeatureDetail* page) {
  const QWidget* window = page->window();
  const int y = page->dots()->mapTo(window, QPoint(0, page->dots()->height() / 2)).y();
  const int from = page->backButton()->mapTo(window, QPoint(page->backButton()->width(), 0)).x();
  const int to = page->previousButton()->mapTo(window, QPoint(0, 0)).x();
  const QRgb ink = Theme::ink.resolved(Theme::appearanceOf(page)).rgb();
  std::vector<int> runs;
  int run = 0;
  for (int x = from; x < to; ++x) {
    if (image.pixel(x, y) == ink) {
      ++run;
    } else if (run > 0) {
      runs.push_back(run);
      run = 0;
    }
  }
  if (run > 0) runs.push_back(run);
  return runs;
}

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
  // The window with its frame, centred (give or take the halving).
  const QPoint offset = window()->frameGeometry().center() - screen.center();
  EXPECT_LE(offset.manhattanLength(), 2) << offset.x() << "," << offset.y();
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
  // Escape is "All features" everywhere on the page, in the field too.
  QTest::keyClick(field, Qt::Key_Escape);
  EXPECT_EQ(detail(), nullptr) << "one press goes back";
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

// The demo keeps its 400 × 300 frame from the smallest width up, wholly in
// view beside the text column, which gives way instead.
TEST_F(GuideWindowTest, TheDemoKeepsItsFrameAtEveryWidth) {
  controller->show("ask");
  for (const int width : {760, 800, 920, 1200, 1600}) {
    SCOPED_TRACE(width);
    window()->resize(width, 660);
    QCoreApplication::processEvents();
    FeatureDemo* demo = detail()->demo();
    ASSERT_NE(demo, nullptr);
    EXPECT_EQ(demo->size(), QSize(400, 300));
    QWidget* viewport = detail()->scrollArea()->viewport();
    const QRect inView(demo->mapTo(viewport, QPoint(0, 0)), demo->size());
    EXPECT_TRUE(viewport->rect().contains(inView)) << "the demo is wholly in view";
    EXPECT_FALSE(detail()->scrollArea()->horizontalScrollBar()->isVisible());
    const QRect column(detail()->textColumn()->mapTo(viewport, QPoint(0, 0)), detail()->textColumn()->size());
    EXPECT_EQ(column.right() + 1 + 40, inView.left()) << "40 points between the text and the demo";
    EXPECT_GE(column.left(), 44);
    EXPECT_LE(column.width(), 380);
  }
}

// -- With animations on, as users have them ------------------------------------------

class GuideMotionTest : public GuideWindowTest {
 public:
  void SetUp() override {
    GuideWindowTest::SetUp();
    Motion::setReduced(false);
  }

  QList<FeatureDetail*> pages() { return controller->view()->findChildren<FeatureDetail*>(); }
  // The pages on screen: a page ended early is hidden at once and deleted
  // when the event loop next turns.
  int pagesOnScreen() {
    int shown = 0;
    for (QWidget* page : controller->view()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
      shown += page->isVisible() && (qobject_cast<FeatureDetail*>(page) || qobject_cast<GuideHome*>(page)) ? 1 : 0;
    return shown;
  }
  int runningDemos() {
    int running = 0;
    // (FeatureDemo has no meta-object of its own to find it by.)
    for (QWidget* widget : controller->view()->findChildren<QWidget*>()) {
      if (const auto* demo = dynamic_cast<FeatureDemo*>(widget)) running += demo->isRunning() ? 1 : 0;
    }
    return running;
  }
};

// Arrows pressed faster than a page slides in: each new page ends the last
// change, so at most the shown page and the one fading out exist, only the
// shown page's demo runs, and once the last change is over one page is left.
TEST_F(GuideMotionTest, QuickArrowsLeaveOnePageAndOneRunningDemo) {
  controller->show("ask");
  activate();
  ASSERT_TRUE(testing::waitUntil([&] { return !controller->view()->isMoving(); }));
  const auto& features = controller->model().features();
  int duringMotion = 0;
  for (int i = 1; i <= 20; ++i) {
    duringMotion += controller->view()->isMoving() ? 1 : 0;
    QTest::keyClick(window(), Qt::Key_Right);
    QCoreApplication::processEvents();
    ASSERT_NE(detail(), nullptr);
    EXPECT_EQ(detail()->feature().id, features[std::size_t(i)].id);
    EXPECT_LE(pagesOnScreen(), 2) << "after press " << i;
    EXPECT_EQ(runningDemos(), 1) << "after press " << i;
    EXPECT_TRUE(detail()->demo()->isRunning());
  }
  EXPECT_GT(duringMotion, 10) << "the keys came while pages moved";
  ASSERT_TRUE(testing::waitUntil([&] { return !controller->view()->isMoving() && pages().size() == 1; }))
      << pages().size() << " pages";
  EXPECT_EQ(pages().front(), detail());
  EXPECT_EQ(runningDemos(), 1);
  EXPECT_EQ(detail()->pos(), QPoint(0, 0));
  EXPECT_EQ(detail()->graphicsEffect(), nullptr);

  // The top bar shows the shown page's dots alone: one wide dot, nothing of
  // the pages that went before.
  const QImage image = window()->grab().toImage();
  EXPECT_EQ(inkRuns(image, detail()), std::vector<int>{16});
}

// The same for quick trips between the home page and a page: "Take the
// Tour", then Escape, over and over.
TEST_F(GuideMotionTest, QuickBackAndForthLeavesOnePage) {
  controller->show();
  activate();
  for (int i = 0; i < 10; ++i) {
    KeyButton* tour = home()->tourButton();
    QTest::mouseClick(window()->windowHandle(), Qt::LeftButton, {}, tour->mapTo(window(), tour->rect().center()));
    ASSERT_NE(detail(), nullptr);
    QTest::keyClick(window(), Qt::Key_Escape);
    ASSERT_NE(home(), nullptr);
    EXPECT_LE(pagesOnScreen(), 2);
    EXPECT_EQ(runningDemos(), 0);
  }
  ASSERT_TRUE(testing::waitUntil([&] {
    return !controller->view()->isMoving() && pages().empty() &&
           controller->view()->findChildren<GuideHome*>().size() == 1;
  }));
}

// -- Pictures for the eye ---------------------------------------------------------------

class GuidePictures : public GuideWindowTest {};

QColor withAlpha(QColor color, float alpha) {
  color.setAlphaF(alpha);
  return color;
}

using testing::over;

bool near(QRgb pixel, const QColor& expected, int tolerance = 2) { return testing::nearColour(pixel, expected, tolerance); }

// The rectangle of `widget` in its window.
QRect inWindow(const QWidget* widget) { return testing::placeIn(widget, widget->window()); }

// A guide text with exactly this text, shown.
const GuideText* shownText(const QWidget* page, const QString& text) {
  for (const GuideText* label : page->findChildren<GuideText*>()) {
    if (label->text() == text && label->isVisible()) return label;
  }
  return nullptr;
}

// What a feature's page must show in its picture: the 400 × 300 demo frame
// with its edge and a band of bare well inside it (nothing of the scene
// reaches the frame), a scene in it, the title in the text column 40 points
// before the demo, the status box's fill, and one current dot.
void checkPage(const QImage& image, const FeatureDetail* page, Appearance appearance) {
  const QColor paper = Theme::paper.resolved(appearance);
  const QColor well = Theme::well.resolved(appearance);
  const QColor edge = Theme::edge.resolved(appearance);
  const QRect demo = inWindow(page->demo());
  EXPECT_EQ(demo.size(), QSize(400, 300));
  EXPECT_TRUE(image.rect().contains(demo)) << "the whole frame is in the window";
  const int mid = demo.center().x();
  EXPECT_TRUE(near(image.pixel(mid, demo.top()), edge));
  EXPECT_TRUE(near(image.pixel(mid, demo.top() + 1), edge));
  EXPECT_TRUE(near(image.pixel(demo.left(), demo.center().y()), edge));
  EXPECT_TRUE(near(image.pixel(demo.right(), demo.center().y()), edge));
  int stray = 0;
  for (int y = demo.top() + 20; y < demo.bottom() - 20; ++y) {
    for (int x : {demo.left() + 3, demo.left() + 8, demo.right() - 8, demo.right() - 3})
      stray += near(image.pixel(x, y), well) ? 0 : 1;
  }
  for (int x = demo.left() + 20; x < demo.right() - 20; ++x) {
    for (int y : {demo.top() + 3, demo.top() + 8, demo.bottom() - 8, demo.bottom() - 3})
      stray += near(image.pixel(x, y), well) ? 0 : 1;
  }
  EXPECT_EQ(stray, 0) << "the scene keeps off the frame's edge";
  int scene = 0;
  for (int y = demo.top() + 24; y < demo.bottom() - 24; y += 2) {
    for (int x = demo.left() + 24; x < demo.right() - 24; x += 2) scene += near(image.pixel(x, y), well) ? 0 : 1;
  }
  EXPECT_GT(scene, 500) << "a scene is drawn in the frame";

  const GuideText* title = shownText(page, QString::fromStdString(page->feature().title));
  ASSERT_NE(title, nullptr);
  const QRect column = inWindow(page->textColumn());
  EXPECT_TRUE(column.contains(inWindow(title)));
  EXPECT_EQ(column.right() + 1 + 40, demo.left());
  EXPECT_GE(column.left(), 44);

  const QRect box = inWindow(page->statusBox());
  const QColor fill = page->statusReady() ? over(withAlpha(Theme::ink.resolved(appearance), 0.04), paper)
                                          : over(withAlpha(Theme::signal.resolved(appearance), 0.08), paper);
  EXPECT_TRUE(near(image.pixel(box.left() + 5, box.center().y()), fill)) << (page->statusReady() ? "ready" : "not");
  EXPECT_EQ(inkRuns(image, page), std::vector<int>{16});
}

TEST_F(GuidePictures, HomeAndPages) {
  for (const Appearance appearance : {Appearance::light, Appearance::dark}) {
    providerReady = false;
    const QString suffix = appearance == Appearance::dark ? "-dark.png" : "-light.png";
    const QColor paper = Theme::paper.resolved(appearance);
    // The smallest width, the default one and a wide window.
    for (const auto& [width, columns] : std::vector<std::pair<int, int>>{{760, 2}, {920, 3}, {1600, 3}}) {
      SCOPED_TRACE(width);
      controller->show();
      Theme::setAppearance(window(), appearance);
      window()->resize(width, 660);
      QCoreApplication::processEvents();
      QImage top = window()->grab().toImage();
      EXPECT_TRUE(top.save(testing::picturePath(QStringLiteral("guide-home-%1-top").arg(width) + suffix)));
      EXPECT_TRUE(near(top.pixel(2, 2), paper));
      EXPECT_TRUE(near(top.pixel(2, 657), paper));
      const GuideText* title = shownText(home(), QStringLiteral("What Velmo can do"));
      ASSERT_NE(title, nullptr);
      EXPECT_EQ(inWindow(title).left(), 44);
      EXPECT_TRUE(inWindow(home()->tourButton()).intersects(QRect(0, 0, width, 660)));
      // The first row of cards: as many as fit, each outlined in the edge
      // colour, and all of it in the window.
      EXPECT_EQ(home()->columns(), columns);
      const auto& cards = home()->cards();
      const QRect first = inWindow(cards[0]);
      const QRect last = inWindow(cards[std::size_t(columns - 1)]);
      EXPECT_EQ(first.top(), last.top());
      EXPECT_LE(last.right(), width - 44);
      EXPECT_TRUE(near(top.pixel(first.center().x(), first.top() + 2), Theme::edge.resolved(appearance)));
      // The cards that need the provider carry the "Set up" mark in the signal colour.
      int signal = 0;
      for (FeatureCard* card : cards) {
        if (!card->showsMark()) continue;
        const QRect r = inWindow(card).intersected(top.rect());
        for (int y = r.top(); y < std::min(r.top() + 60, r.bottom()); ++y) {
          for (int x = r.left(); x < r.right(); ++x) signal += near(top.pixel(x, y), Theme::signal.resolved(appearance)) ? 1 : 0;
        }
      }
      EXPECT_GT(signal, 0);

      QScrollBar* bar = home()->verticalScrollBar();
      bar->setValue(bar->maximum());
      QCoreApplication::processEvents();
      const QImage bottom = window()->grab().toImage();
      EXPECT_TRUE(bottom.save(testing::picturePath(QStringLiteral("guide-home-%1-bottom").arg(width) + suffix)));
      // The last card ends inside the window, above its bottom padding.
      EXPECT_LE(inWindow(cards.back()).bottom(), 660 - 40 + 8);
    }
    const std::vector<std::pair<std::string, bool>> pages = {{"writesin", false}, {"search", true},
                                                             {"snippets", true},  {"dictate", true},
                                                             {"assistants", true}, {"shortcutsapp", true}};
    for (const int width : {760, 920}) {
      window()->resize(width, 660);
      for (const auto& [id, ready] : pages) {
        SCOPED_TRACE(id + " at " + std::to_string(width));
        providerReady = ready;
        controller->show(id);
        Theme::setAppearance(window(), appearance);
        if (id == "snippets") QTest::keyClicks(detail()->practiceField(), "Thanks! ;sig");
        QCoreApplication::processEvents();
        const QImage image = window()->grab().toImage();
        EXPECT_TRUE(image.save(testing::picturePath(
            QString::fromStdString("guide-page-" + id + "-" + std::to_string(width)) + suffix)));
        checkPage(image, detail(), appearance);
        if (id == "snippets") {
          // The practice field follows the appearance: a near-white well with
          // dark text in light, a dark well with light text in dark.
          const QWidget* well = detail()->practiceField()->parentWidget();
          const QColor fill = image.pixelColor(well->mapTo(window(), QPoint(5, well->height() / 2)));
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
}

}  // namespace
}  // namespace velmo
