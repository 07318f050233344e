#include "app/providers/model_browser.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QListWidget>

namespace velmo {
namespace {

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
  EXPECT_EQ(browser.size(), QSize(400, 440));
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

}  // namespace
}  // namespace velmo
