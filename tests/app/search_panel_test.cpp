#include "app/search/search_panel.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QAbstractScrollArea>
#include <QScrollBar>
#include <QTest>
#include <string>
#include <vector>

#include "app/quick/quick_panel.h"
#include "qt/wait_until.h"

namespace velmo {
namespace VELMO_UNITY_ID {

using testing::waitUntil;
using Results = SearchView::Results;

SearchResult hit(SearchKind kind, const std::string& title, const std::string& detail = "12 May",
                 const std::string& snippet = "the budget moves to June") {
  SearchResult r;
  r.id = title;
  r.kind = kind;
  r.title = title;
  r.detail = detail;
  r.snippet = snippet;
  return r;
}

// A search whose answers the test hands out, in any order.
struct FakeSearch {
  struct Pending {
    std::string query;
    std::function<void(Results)> done;
  };
  std::vector<Pending> pending;
  std::vector<std::string> calls;
};

class SearchViewTest : public ::testing::Test {
 protected:
  SearchViewTest() : view_(services()) {
    view_.show();
    // The search that runs as the view first shows.
    EXPECT_TRUE(waitUntil([&] { return !search_.pending.empty(); }));
    answer(0, {});
  }

  SearchView::Services services() {
    SearchView::Services s;
    s.search = [this](const std::string& query, std::function<void(Results)> done) {
      search_.pending.push_back({query, std::move(done)});
    };
    s.open = [this](const SearchResult& r) { calls_.push_back("open " + r.title); };
    s.ask = [this](const CapturedContext& context, const std::string& prompt) {
      calls_.push_back("ask " + prompt + " from " + context.appName.value_or("?"));
      asked_ = context;
    };
    s.hide = [this] { calls_.push_back("hide"); };
    return s;
  }

  void answer(std::size_t index, Results results) { search_.pending.at(index).done(std::move(results)); }

  // Types the query, waits for its search and answers it.
  void searchFor(const std::string& query, Results results) {
    const std::size_t before = search_.pending.size();
    view_.setQuery(query);
    ASSERT_TRUE(waitUntil([&] { return search_.pending.size() > before; }));
    answer(search_.pending.size() - 1, std::move(results));
  }

  void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(view_.field(), key, modifiers);
  }

  FakeSearch search_;
  std::vector<std::string> calls_;
  std::optional<CapturedContext> asked_;
  SearchView view_;
};

TEST_F(SearchViewTest, OnlyTheSearchForTheLastQueryWritesResults) {
  view_.setQuery("bu");
  view_.setQuery("bud");
  view_.setQuery("budget");
  ASSERT_TRUE(waitUntil([&] { return search_.pending.size() == 2; }));
  // Typed quickly: one search, for the text there after the pause.
  EXPECT_EQ(search_.pending[1].query, "budget");
  EXPECT_TRUE(view_.searching());
  EXPECT_EQ(view_.message(), "Searching…");

  // A query typed while that search runs makes its answer stale.
  view_.setQuery("budgets");
  answer(1, {hit(SearchKind::chat, "stale")});
  EXPECT_TRUE(view_.results().empty());
  EXPECT_TRUE(view_.searching());
  ASSERT_TRUE(waitUntil([&] { return search_.pending.size() == 3; }));
  answer(2, {hit(SearchKind::chat, "fresh")});
  ASSERT_EQ(view_.results().size(), 1u);
  EXPECT_EQ(view_.results()[0].title, "fresh");
  EXPECT_FALSE(view_.searching());
}

TEST_F(SearchViewTest, ResultsAreGroupedByKindKeepingTheSearchOrderWithinAKind) {
  searchFor("budget", {hit(SearchKind::file, "f1"), hit(SearchKind::chat, "c1"), hit(SearchKind::memory, "m1"),
                       hit(SearchKind::meeting, "meet1"), hit(SearchKind::chat, "c2"), hit(SearchKind::file, "f2")});
  std::vector<std::string> titles;
  for (const SearchResult& r : view_.results()) titles.push_back(r.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"meet1", "c1", "c2", "m1", "f1", "f2"}));
  EXPECT_EQ(view_.selection(), 0);
}

TEST_F(SearchViewTest, EmptyStates) {
  struct Case {
    std::string query;
    QString message;
    bool askShown;
    bool askEnabled;
  };
  const Case cases[] = {
      {"", "Find anything you've said, decided, saved or been told.", false, false},
      {"a", "Find anything you've said, decided, saved or been told.", false, false},
      {"  ", "Nothing found.", true, false},
      {"zz", "Nothing found.", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    searchFor(c.query, {});
    EXPECT_EQ(view_.message(), c.message);
    EXPECT_EQ(view_.isAskShown(), c.askShown);
    EXPECT_EQ(view_.isAskEnabled(), c.askEnabled);
  }
}

TEST_F(SearchViewTest, ArrowsStopAtBothEnds) {
  struct Case {
    int results;
    int start;
    Qt::Key key;
    int expected;
  };
  const Case cases[] = {
      {3, 2, Qt::Key_Down, 2}, {3, 0, Qt::Key_Up, 0},   {3, 0, Qt::Key_Down, 1},
      {3, 2, Qt::Key_Up, 1},   {0, 0, Qt::Key_Down, 0}, {0, 0, Qt::Key_Up, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.results) + " results, from " + std::to_string(c.start));
    Results results;
    for (int i = 0; i < c.results; ++i) results.push_back(hit(SearchKind::chat, "c" + std::to_string(i)));
    searchFor("q" + std::to_string(c.results) + std::to_string(c.start) + std::to_string(int(c.key)), results);
    view_.setSelection(c.start);
    press(c.key);
    EXPECT_EQ(view_.selection(), c.expected);
  }
}

TEST_F(SearchViewTest, TheSelectedRowIsScrolledIntoView) {
  Results results;
  for (int i = 0; i < 24; ++i) results.push_back(hit(SearchKind::chat, "chat " + std::to_string(i)));
  searchFor("chat", results);
  for (int i = 0; i < 23; ++i) press(Qt::Key_Down);
  EXPECT_EQ(view_.selection(), 23);
  const int viewHeight = view_.list()->viewport()->height();
  const QRect last = view_.rowRect(23);
  ASSERT_FALSE(last.isEmpty());
  EXPECT_GE(last.top(), 0);
  EXPECT_LE(last.bottom() + 1, viewHeight);
  EXPECT_GT(view_.list()->verticalScrollBar()->value(), 0);
  // The rows are painted: the list's name tells a screen reader the
  // selected one.
  EXPECT_TRUE(view_.list()->accessibleName().startsWith(QStringLiteral("chat 23"))) << view_.list()->accessibleName().toStdString();

  for (int i = 0; i < 23; ++i) press(Qt::Key_Up);
  EXPECT_TRUE(view_.list()->accessibleName().startsWith(QStringLiteral("chat 0"))) << view_.list()->accessibleName().toStdString();
  const QRect first = view_.rowRect(0);
  EXPECT_GE(first.top(), 0);
  EXPECT_LE(first.bottom() + 1, viewHeight);
}

TEST_F(SearchViewTest, TheScrollBarShowsOnlyWhenTheRowsOverflow) {
  struct Case {
    int results;
    bool bar;
  };
  for (const Case c : {Case{2, false}, Case{24, true}, Case{0, false}, Case{3, false}}) {
    SCOPED_TRACE(c.results);
    Results results;
    for (int i = 0; i < c.results; ++i) results.push_back(hit(SearchKind::chat, "chat " + std::to_string(i)));
    searchFor("chats " + std::to_string(c.results), results);
    QAbstractScrollArea* list = view_.list();
    ASSERT_TRUE(waitUntil([&] { return list->isVisible() == (c.results > 0); }));
    if (c.results == 0) continue;
    // Once the panel's layout gave the list its height.
    EXPECT_TRUE(waitUntil([&] { return list->verticalScrollBar()->isVisible() == c.bar; }));
    // Every row spans the width the bar leaves.
    EXPECT_EQ(view_.rowRect(c.results - 1).width(), list->viewport()->width());
  }
}

TEST_F(SearchViewTest, AClickOpensTheRowUnderThePointer) {
  Results results;
  for (int i = 0; i < 24; ++i) results.push_back(hit(SearchKind::chat, "chat " + std::to_string(i)));
  struct Case {
    int scrolledTo;  // the selection the arrows moved to first
    int pressed;
    int released;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {0, 1, 1, {"hide", "open chat 1"}},
      {23, 22, 22, {"hide", "open chat 22"}},  // scrolled: the click maps through the offset
      {0, 1, 2, {}},                            // released over another row
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.scrolledTo) + ": " + std::to_string(c.pressed) + " to " + std::to_string(c.released));
    searchFor("chat " + std::to_string(c.pressed) + std::to_string(c.released), results);
    for (int i = 0; i < c.scrolledTo; ++i) press(Qt::Key_Down);
    const QRect pressed = view_.rowRect(c.pressed), released = view_.rowRect(c.released);
    ASSERT_TRUE(view_.list()->viewport()->rect().contains(pressed.center()));
    ASSERT_TRUE(view_.list()->viewport()->rect().contains(released.center()));
    calls_.clear();
    QTest::mousePress(view_.list()->viewport(), Qt::LeftButton, {}, pressed.center());
    QTest::mouseRelease(view_.list()->viewport(), Qt::LeftButton, {}, released.center());
    EXPECT_EQ(calls_, c.calls);
  }
}

TEST_F(SearchViewTest, ReturnOpensTheSelectedResultAfterHiding) {
  searchFor("budget", {hit(SearchKind::chat, "first"), hit(SearchKind::chat, "second")});
  press(Qt::Key_Down);
  press(Qt::Key_Return);
  EXPECT_EQ(calls_, (std::vector<std::string>{"hide", "open second"}));
}

TEST_F(SearchViewTest, OpeningWithNothingSelectedDoesNothing) {
  searchFor("budget", {});
  press(Qt::Key_Return);
  view_.setSelection(-1);
  view_.openSelected();
  EXPECT_TRUE(calls_.empty());
}

TEST_F(SearchViewTest, AskSendsTheQueryWithAtMostEightResultsAsTheSelection) {
  struct Case {
    int results;
    int lines;
  };
  for (const Case c : {Case{0, 0}, Case{3, 3}, Case{20, 8}}) {
    SCOPED_TRACE(c.results);
    Results results;
    for (int i = 0; i < c.results; ++i)
      results.push_back(hit(i % 2 ? SearchKind::chat : SearchKind::meeting, "r" + std::to_string(i)));
    const std::string query = "budget  " + std::to_string(c.results);
    searchFor(query, results);
    calls_.clear();
    press(Qt::Key_Return, Qt::ControlModifier);
    ASSERT_EQ(calls_, (std::vector<std::string>{"hide", "ask " + query + " from Search"}));
    ASSERT_TRUE(asked_);
    EXPECT_FALSE(asked_->app);
    EXPECT_FALSE(asked_->windowTitle);
    if (c.lines == 0) {
      EXPECT_FALSE(asked_->selectedText);
      continue;
    }
    ASSERT_TRUE(asked_->selectedText);
    std::string expected = "Search results for \u201C" + query + "\u201D:\n";
    for (int i = 0; i < c.lines; ++i) {
      const SearchResult& r = view_.results()[i];
      expected += (i ? "\n" : "") + std::string("[") + std::string(label(r.kind)) + "] " + r.title + " (12 May): " +
                  "the budget moves to June";
    }
    EXPECT_EQ(*asked_->selectedText, expected);
  }
}

TEST_F(SearchViewTest, CtrlReturnDoesNothingWhileTheAskButtonIsDisabled) {
  searchFor(" a ", {hit(SearchKind::chat, "c")});
  press(Qt::Key_Return, Qt::ControlModifier);
  EXPECT_TRUE(calls_.empty());
}

TEST(QuickPanelPlacement, OnTheScreenOfTheActiveWindowElseThePointer) {
  const std::vector<QuickPanel::ScreenArea> screens = {
      {QRect(0, 0, 640, 800), QRect(0, 0, 640, 800)},
      {QRect(640, 0, 640, 800), QRect(640, 30, 640, 770)},
  };
  const QSize size(620, 440);
  struct Case {
    std::optional<QPoint> active;
    QPoint pointer;
    QPoint expected;
  };
  const Case cases[] = {
      {QPoint(900, 400), QPoint(10, 10), QPoint(650, 30 + 123)},  // 0.16 × 770 = 123.2
      {QPoint(100, 400), QPoint(900, 10), QPoint(10, 128)},       // 0.16 × 800
      {std::nullopt, QPoint(900, 10), QPoint(650, 153)},
      {QPoint(5000, 5000), QPoint(5000, 5000), QPoint(10, 128)},  // neither on a screen: the primary
  };
  for (const Case& c : cases) {
    const std::optional<QPoint> placed = QuickPanel::placement(size, c.active, c.pointer, screens);
    ASSERT_TRUE(placed);
    EXPECT_EQ(*placed, c.expected);
  }
  EXPECT_FALSE(QuickPanel::placement(size, std::nullopt, QPoint(), {}));
}

}  // namespace
}  // namespace velmo
