#include "app/voice/word_list_editor.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QTest>

#include "app/look/fonts.h"
#include "app/look/form_controls.h"
#include "app/look/key_button.h"
#include "app/look/theme.h"
#include "qt/settings_kit.h"

namespace velmo {
namespace VELMO_UNITY_ID {

using Words = std::vector<std::string>;

TEST(WordListEditorTest, AddingTakesEachNewCommaSeparatedWordOnce) {
  struct Case {
    Words before;
    std::string typed;
    Words after;
  };
  for (const Case& c : std::vector<Case>{
           {{}, "Velmo, Kubernetes,, Velmo", {"Velmo", "Kubernetes"}},
           {{"Velmo", "Kubernetes"}, "  Velmo  ", {"Velmo", "Kubernetes"}},
           {{"velmo"}, "Velmo", {"velmo", "Velmo"}},  // exact comparison
           {{}, "pg dump,\tQA ", {"pg dump", "QA"}},
           {{}, " , ,", {}},
       }) {
    SCOPED_TRACE(c.typed);
    EXPECT_EQ(WordListEditor::adding(c.before, c.typed), c.after);
  }
  EXPECT_EQ(WordListEditor::removing({"a", "b", "a"}, "a"), Words{"b"});
}

TEST(WordListEditorTest, TheFieldAddsOnReturnAndChipsRemoveTheirWord) {
  Fonts::installAppFont();
  WordListEditor editor({"Velmo"}, QStringLiteral("Add names or terms"));
  std::vector<Words> changes;
  QObject::connect(&editor, &WordListEditor::wordsChanged, [&](const Words& words) { changes.push_back(words); });
  editor.resize(320, 120);
  editor.show();
  EXPECT_FALSE(editor.addButton()->isEnabled()) << "nothing typed";
  editor.field()->setText(QStringLiteral("   "));
  EXPECT_FALSE(editor.addButton()->isEnabled());
  editor.field()->setText(QStringLiteral("Kubernetes, QA"));
  EXPECT_TRUE(editor.addButton()->isEnabled());
  QTest::keyClick(editor.field(), Qt::Key_Return);
  EXPECT_EQ(editor.words(), (Words{"Velmo", "Kubernetes", "QA"}));
  EXPECT_TRUE(editor.field()->text().isEmpty());
  testing::shoot(editor, QSize(320, 120), Appearance::light, QStringLiteral("word-list-editor-light.png"));
  testing::shoot(editor, QSize(320, 120), Appearance::dark, QStringLiteral("word-list-editor-dark.png"));

  QAbstractButton* remove = nullptr;
  for (auto* button : editor.findChildren<QAbstractButton*>())
    if (button->toolTip() == "Remove" && button->isVisibleTo(&editor)) {
      remove = button;
      break;
    }
  ASSERT_NE(remove, nullptr);
  remove->click();
  ASSERT_TRUE(testing::waitFor([&] { return editor.words().size() == 2; }, 5000));
  EXPECT_EQ(editor.words(), (Words{"Kubernetes", "QA"}));
  EXPECT_EQ(changes.size(), 2u);
}

}  // namespace
}  // namespace velmo
