#include "app/providers/model_browser.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLineEdit>
#include <QListWidget>

#include "app/look/fonts.h"
#include "qt/settings_kit.h"

namespace velmo {
namespace VELMO_UNITY_ID {

const std::vector<ModelInfo> kModels = {
    {"gpt-5", "gpt-5"},
    {"anthropic/claude-sonnet-4.5", "Anthropic: Claude Sonnet 4.5"},
    {"zeta/Überlang", "Zeta Über"},
    {"mistral/small", "Mistral Small"},
};

std::vector<std::string> ids(const std::vector<ModelInfo>& models) {
  std::vector<std::string> out;
  for (const auto& m : models) out.push_back(m.id);
  return out;
}

TEST(ModelBrowser, FilterMatchesIdsAndNamesWithoutRegardToCase) {
  struct Case {
    const char* query;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"", {"gpt-5", "anthropic/claude-sonnet-4.5", "zeta/Überlang", "mistral/small"}},
      {" \t ", {"gpt-5", "anthropic/claude-sonnet-4.5", "zeta/Überlang", "mistral/small"}},
      {"GPT", {"gpt-5"}},
      {"\tgpt-5 ", {"gpt-5"}},
      {"sonnet", {"anthropic/claude-sonnet-4.5"}},
      {"Claude Sonnet", {"anthropic/claude-sonnet-4.5"}},                        // the name, not the id
      {"üBER", {"zeta/Überlang"}},                                               // case folding beyond ASCII
      {"uber", {}},                                                              // diacritics count
      {"/", {"anthropic/claude-sonnet-4.5", "zeta/Überlang", "mistral/small"}},  // order kept
      {"nothing like it", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(ids(ModelBrowser::filtered(kModels, c.query)), c.expected);
  }
}

TEST(ModelBrowser, ShowsAProgressIndicatorTheListOrWhyThereIsNone) {
  ModelBrowser browser;
  EXPECT_EQ(browser.width(), 400);
  browser.setModels({}, true);
  EXPECT_EQ(browser.content(), ModelBrowser::Content::progress);
  EXPECT_EQ(browser.searchField()->placeholderText(), QStringLiteral("Search 0 models"));
  browser.setModels({}, false);
  EXPECT_EQ(browser.content(), ModelBrowser::Content::empty);
  EXPECT_EQ(browser.emptyText(), QStringLiteral("No models loaded."));
  // A list that is reloading keeps showing its rows.
  browser.setModels(kModels, true);
  EXPECT_EQ(browser.content(), ModelBrowser::Content::list);
  EXPECT_EQ(browser.searchField()->placeholderText(), QStringLiteral("Search 4 models"));
  EXPECT_EQ(browser.list()->count(), 4);
  browser.setQuery(QStringLiteral("nothing like it"));
  EXPECT_EQ(browser.content(), ModelBrowser::Content::empty);
  EXPECT_EQ(browser.emptyText(), QStringLiteral("No models match."));
}

TEST(ModelBrowser, ChoosingAModelTellsAndCloses) {
  ModelBrowser browser;
  browser.setModels(kModels, false);
  browser.setSelection(QStringLiteral("mistral/small"));
  browser.show();
  QString chosen;
  bool dismissed = false;
  QObject::connect(&browser, &ModelBrowser::chosen, [&](const QString& id) { chosen = id; });
  QObject::connect(&browser, &ModelBrowser::dismissed, [&] { dismissed = true; });
  QListWidget* list = browser.list();
  EXPECT_TRUE(list->item(3)->data(Qt::UserRole + 2).toBool());
  emit list->itemClicked(list->item(1));
  EXPECT_EQ(chosen, QStringLiteral("anthropic/claude-sonnet-4.5"));
  EXPECT_TRUE(dismissed);
  EXPECT_FALSE(browser.isVisible());
}


// The popup is as high as its rows need (at most 440) and stays inside the
// settings window it opens from, above the button when there is no room
// below.
TEST(ModelBrowser, IsSizedToItsRowsAndOpensInsideItsWindow) {
  Fonts::installAppFont();
  ModelBrowser browser;
  EXPECT_LT(browser.height(), 200) << "room for the spinner";
  std::vector<ModelInfo> many;
  for (int i = 0; i < 300; ++i) many.push_back({"model-" + std::to_string(i), "Model " + std::to_string(i)});
  browser.setModels(many, false);
  EXPECT_EQ(browser.height(), ModelBrowser::kHeight);
  browser.setModels(std::vector<ModelInfo>(kModels.begin(), kModels.begin() + 2), false);
  EXPECT_LT(browser.height(), 200);
  EXPECT_EQ(browser.width(), ModelBrowser::kWidth);
  // The rows it holds fit: no part of the list is hidden.
  browser.show();
  QCoreApplication::processEvents();
  EXPECT_GE(browser.list()->viewport()->height(), browser.list()->sizeHintForRow(0) + browser.list()->sizeHintForRow(1));
  browser.hide();
  browser.setSelection(QStringLiteral("gpt-5"));
  for (Appearance a : {Appearance::light, Appearance::dark})
    testing::shoot(browser, browser.size(), a,
                   QStringLiteral("model-browser-two-%1.png").arg(a == Appearance::dark ? "dark" : "light"));
  browser.hide();

  struct Case {
    const char* where;
    QRect anchor;
    QSize size;
    QRect expected;
  };
  const QRect window(100, 100, 820, 640);  // right edge 919, bottom 739
  const Case cases[] = {
      {"room below", QRect(200, 200, 80, 27), QSize(400, 150), QRect(200, 231, 400, 150)},
      {"near the right edge", QRect(800, 200, 80, 27), QSize(400, 150), QRect(480, 231, 400, 150)},
      {"near the bottom", QRect(200, 650, 80, 27), QSize(400, 300), QRect(200, 346, 400, 300)},
      {"room on neither side", QRect(200, 400, 80, 27), QSize(400, 440), QRect(200, 300, 400, 440)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    const QRect r = ModelBrowser::placement(c.anchor, window, c.size);
    EXPECT_EQ(r, c.expected);
    EXPECT_TRUE(window.contains(r));
  }
}

}  // namespace
}  // namespace velmo
