#include "app/automation/compare_models_section.h"

#include <gtest/gtest.h>

#include <QTest>

#include "app/foundation/app_settings.h"
#include "app/look/form_controls.h"
#include "app/look/key_button.h"
#include "app/look/small_views.h"
#include "app/providers/provider_access.h"

namespace velmo {
namespace VELMO_UNITY_ID {

class CompareModelsSectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AppSettings& s = AppSettings::shared();
    s.setCompareModels({});
    s.setProvider(Provider::openAI);
    s.setOpenAIModel("gpt-5");
    s.setChatGPTModel("");
  }
  void TearDown() override { AppSettings::shared().setCompareModels({}); }
};

TEST_F(CompareModelsSectionTest, AnEmptyListShowsOnlyTheAddKey) {
  CompareModelsSection section(&AppSettings::shared());
  ASSERT_NE(section.header(), nullptr);
  EXPECT_EQ(section.header()->text(), QStringLiteral("Compare models"));
  ASSERT_NE(section.footer(), nullptr);
  EXPECT_EQ(section.footer()->text(),
            QStringLiteral("Type /compare and a question to ask these side by side, then keep the best answer or "
                           "merge them. Each provider needs its key or sign-in above."));
  EXPECT_TRUE(section.entryRows().empty());
  EXPECT_TRUE(section.addButton()->isEnabled());
}

TEST_F(CompareModelsSectionTest, AddTakesTheCurrentProviderAndModelUpToFour) {
  AppSettings& s = AppSettings::shared();
  CompareModelsSection section(&s);
  section.addButton()->click();
  ASSERT_EQ(s.compareModels().size(), 1u);
  EXPECT_EQ(s.compareModels()[0].provider, Provider::openAI);
  EXPECT_EQ(s.compareModels()[0].model, "gpt-5");
  ASSERT_EQ(section.entryRows().size(), 1u);
  EXPECT_EQ(section.entryRows()[0].provider->titles().at(section.entryRows()[0].provider->currentIndex()),
            QStringLiteral("OpenAI API key"));
  EXPECT_EQ(section.entryRows()[0].model->text(), QStringLiteral("gpt-5"));

  // No model for the plan yet: an empty field with its placeholder.
  s.setProvider(Provider::chatGPT);
  section.addButton()->click();
  EXPECT_EQ(section.entryRows()[1].model->text(), QString());
  EXPECT_EQ(section.entryRows()[1].model->placeholderText(), QStringLiteral("Model"));
  // Equal entries may stand side by side.
  section.addButton()->click();
  section.addButton()->click();
  EXPECT_EQ(s.compareModels().size(), 4u);
  EXPECT_FALSE(section.addButton()->isEnabled());
  EXPECT_EQ(s.compareModels()[2].provider, s.compareModels()[3].provider);
  EXPECT_NE(s.compareModels()[2].id, s.compareModels()[3].id);

  // Removing any entry makes room again.
  const std::string second = s.compareModels()[1].id;
  section.entryRows()[1].remove->click();
  ASSERT_EQ(s.compareModels().size(), 3u);
  for (const auto& c : s.compareModels()) EXPECT_NE(c.id, second);
  EXPECT_TRUE(section.addButton()->isEnabled());
  EXPECT_EQ(section.entryRows().size(), 3u);
}

TEST_F(CompareModelsSectionTest, EditsAreStoredAsTheyHappen) {
  AppSettings& s = AppSettings::shared();
  CompareModelsSection section(&s);
  section.addModel();
  TextField* field = section.entryRows()[0].model;
  field->setFocus();
  field->selectAll();
  QTest::keyClicks(field, QStringLiteral("llama"));
  EXPECT_EQ(s.compareModels()[0].model, "llama");
  // The row stayed the same one while typing.
  EXPECT_EQ(section.entryRows()[0].model, field);
  // A new provider keeps the typed model.
  emit section.entryRows()[0].provider->activated(ProviderAccess::offeredIndex(Provider::local));
  EXPECT_EQ(s.compareModels()[0].provider, Provider::local);
  EXPECT_EQ(s.compareModels()[0].model, "llama");
  // An empty model is stored as it is.
  field->clear();
  QTest::keyClick(field, Qt::Key_Backspace);
  emit field->textEdited(QString());
  EXPECT_EQ(s.compareModels()[0].model, "");
}

}  // namespace
}  // namespace velmo
