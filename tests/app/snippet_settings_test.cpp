#include "app/settings/snippet_settings.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QListWidget>
#include <filesystem>

#include "app/foundation/app_settings.h"
#include "app/look/fonts.h"
#include "app/look/form_controls.h"
#include "app/look/handheld_toggle.h"
#include "app/settings/plain_editor.h"
#include "core/uuid.h"
#include "platform/accessibility_reader.h"
#include "qt/settings_kit.h"
#include "qt/test_home.h"

namespace velmo {
namespace VELMO_UNITY_ID {

class SnippetSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Fonts::installAppFont();
    std::filesystem::remove(file);
    settings = std::make_unique<AppSettings>(UserDefaults(file), testing::testHome());
  }
  static Snippet snippet(std::string trigger, bool ai = false) {
    return {uuid::make(), std::move(trigger), "text", ai};
  }
  std::unique_ptr<SnippetSettings> page(bool trusted = true) {
    return std::make_unique<SnippetSettings>(settings.get(),
                                             SnippetSettings::Trust{[trusted] { return trusted; }, [this] { ++asked; }, {}});
  }
  // Types a whole new text into the trigger field.
  static void type(SnippetEditor& editor, const QString& text) {
    editor.triggerField()->setText(text);
    emit editor.triggerField()->textEdited(text);
  }

  const std::string file = testing::testHome() + "/snippets-page.json";
  std::unique_ptr<AppSettings> settings;
  int asked = 0;
};

TEST_F(SnippetSettingsTest, AnEmptyListShowsThePlaceholderAndAddingCountsOn) {
  settings->setSnippets({});
  auto p = page();
  EXPECT_EQ(p->list()->count(), 0);
  EXPECT_FALSE(p->removeButton()->isEnabled());
  EXPECT_EQ(p->editor(), nullptr);
  EXPECT_EQ(p->placeholder()->text(), QStringLiteral("Choose a snippet, or add one with +."));

  p->add();
  ASSERT_EQ(settings->snippets().size(), 1u);
  EXPECT_EQ(settings->snippets()[0].trigger, ";new1");
  EXPECT_EQ(settings->snippets()[0].text, "");
  EXPECT_FALSE(settings->snippets()[0].usesAI);
  ASSERT_NE(p->editor(), nullptr);
  EXPECT_EQ(p->selection(), settings->snippets()[0].id);
  EXPECT_EQ(p->editor()->textLabel()->text(), QStringLiteral("Text to insert"));
  EXPECT_TRUE(p->editor()->textEditor()->toPlainText().isEmpty());
  p->add();
  EXPECT_EQ(settings->snippets()[1].trigger, ";new2");
  EXPECT_EQ(p->selection(), settings->snippets()[1].id);
}

TEST_F(SnippetSettingsTest, TheFirstSnippetOpensAndDeletingSelectsTheFirstRemaining) {
  settings->setSnippets({snippet(";a1"), snippet(";b2"), snippet(";c3")});
  auto p = page();
  ASSERT_NE(p->editor(), nullptr);
  EXPECT_EQ(p->selection(), settings->snippets()[0].id);
  EXPECT_EQ(p->editor()->triggerField()->text(), QStringLiteral(";a1"));
  p->select(settings->snippets()[2].id);
  p->removeSelected();
  EXPECT_EQ(settings->snippets().size(), 2u);
  EXPECT_EQ(p->selection(), settings->snippets()[0].id);
  p->removeSelected();
  p->removeSelected();
  EXPECT_TRUE(settings->snippets().empty());
  EXPECT_FALSE(p->selection());
  EXPECT_EQ(p->editor(), nullptr);
  EXPECT_FALSE(p->removeButton()->isEnabled());
}

TEST_F(SnippetSettingsTest, AnAddedTriggerThatIsTakenShowsTheDuplicateMessage) {
  settings->setSnippets({snippet(";new2")});
  auto p = page();
  p->add();
  ASSERT_NE(p->editor(), nullptr);
  EXPECT_EQ(settings->snippets()[1].trigger, ";new2");
  EXPECT_EQ(p->editor()->problemLabel()->text(), QStringLiteral("Another snippet uses this."));
  EXPECT_TRUE(p->editor()->problemLabel()->isVisibleTo(p->editor()));
}

TEST_F(SnippetSettingsTest, OnlyAcceptableTriggersAreStored) {
  struct Case {
    const char* typed;
    const char* message;  // none: stored
  };
  const Case cases[] = {
      {";", "Use at least two characters."},
      {"", "Use at least two characters."},
      {"sig", "Start with a symbol like ; or / so it doesn't fire inside words."},
      {"7x", "Start with a symbol like ; or / so it doesn't fire inside words."},
      {";s g", "No spaces."},
      {";s\tg", "No spaces."},
      {";other", "Another snippet uses this."},
      {";othe", "This fires before \u201C;other\u201D is typed out."},
      {";otherwise", "\u201C;other\u201D fires before this is typed out."},
      {";OTHER", nullptr},  // letter case makes it another trigger
      {";mine", nullptr},
      {"//x", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    settings->setSnippets({snippet(";start"), snippet(";other")});
    auto p = page();
    SnippetEditor& editor = *p->editor();
    type(editor, QString::fromUtf8(c.typed));
    if (c.message) {
      EXPECT_EQ(editor.problemLabel()->text(), QString::fromUtf8(c.message));
      EXPECT_FALSE(editor.problemLabel()->isHidden());
      EXPECT_EQ(settings->snippets()[0].trigger, ";start");
    } else {
      EXPECT_TRUE(editor.problemLabel()->isHidden());
      EXPECT_EQ(settings->snippets()[0].trigger, c.typed);
    }
  }
}

TEST_F(SnippetSettingsTest, TheStoredTriggerFollowsTheFieldAtTheKeystrokeThatMakesItAcceptable) {
  settings->setSnippets({snippet(";start")});
  auto p = page();
  SnippetEditor& editor = *p->editor();
  type(editor, QStringLiteral(";"));
  EXPECT_EQ(settings->snippets()[0].trigger, ";start");
  type(editor, QStringLiteral(";h"));
  EXPECT_EQ(settings->snippets()[0].trigger, ";h");
  EXPECT_TRUE(editor.problemLabel()->isHidden());
  // Another snippet selected while the field holds a bad trigger: the field
  // takes that snippet's stored trigger.
  p->add();
  p->select(settings->snippets()[0].id);
  type(*p->editor(), QStringLiteral("bad"));
  p->select(settings->snippets()[1].id);
  EXPECT_EQ(p->editor()->triggerField()->text(), QStringLiteral(";new2"));
  EXPECT_TRUE(p->editor()->problemLabel()->isHidden());
  EXPECT_EQ(settings->snippets()[0].trigger, ";h");
}

TEST_F(SnippetSettingsTest, WriteWithAIChangesTheLabelTheExampleAndTheRowMark) {
  settings->setSnippets({snippet(";a1")});
  auto p = page();
  SnippetEditor& editor = *p->editor();
  EXPECT_TRUE(editor.exampleLabel()->isHidden());
  EXPECT_EQ(p->list()->itemWidget(p->list()->item(0))->findChild<QLabel*>(QStringLiteral("aiMark")), nullptr);
  editor.aiToggle()->click();
  EXPECT_TRUE(settings->snippets()[0].usesAI);
  EXPECT_EQ(editor.textLabel()->text(), QStringLiteral("What to ask the AI"));
  EXPECT_FALSE(editor.exampleLabel()->isHidden());
  QLabel* mark = p->list()->itemWidget(p->list()->item(0))->findChild<QLabel*>(QStringLiteral("aiMark"));
  ASSERT_NE(mark, nullptr);
  EXPECT_EQ(mark->toolTip(), QStringLiteral("AI snippet"));
  editor.textEditor()->setPlainText(QStringLiteral("Reply to {{clipboard}}"));
  EXPECT_EQ(settings->snippets()[0].text, "Reply to {{clipboard}}");
}

TEST_F(SnippetSettingsTest, TheSwitchAndTheAccessibilityRow) {
  settings->setSnippetsEnabled(true);
  settings->setSnippets({snippet(";a1")});
  auto untrusted = page(false);
  EXPECT_FALSE(untrusted->accessibilityRow()->isHidden());
  auto* allow = untrusted->accessibilityRow()->findChild<KeyButton*>();
  ASSERT_NE(allow, nullptr);
  EXPECT_EQ(allow->text(), QStringLiteral("Allow\u2026"));
  allow->click();
  EXPECT_EQ(asked, 1);
  auto trusted = page(true);
  EXPECT_TRUE(trusted->accessibilityRow()->isHidden());
  // Expansion off changes that one setting; the list stays editable.
  trusted->enabledToggle()->click();
  EXPECT_FALSE(settings->snippetsEnabled());
  trusted->add();
  EXPECT_EQ(settings->snippets().size(), 2u);
}

// Allowing Accessibility while the page is open hides the row at once.
TEST_F(SnippetSettingsTest, TheAccessibilityRowFollowsTheSwitch) {
  auto reader = std::make_shared<InMemoryAccessibilityReader>();
  reader->trusted = false;
  const auto previous = AccessibilityReader::use(reader);
  {
    SnippetSettings p(settings.get(), SnippetSettings::Trust::standard());
    EXPECT_FALSE(p.accessibilityRow()->isHidden());
    reader->setTrusted(true);
    EXPECT_TRUE(p.accessibilityRow()->isHidden());
    reader->setTrusted(false);
    EXPECT_FALSE(p.accessibilityRow()->isHidden());
  }
  // A page that went away is not called.
  reader->setTrusted(true);
  AccessibilityReader::use(previous);
}

TEST_F(SnippetSettingsTest, PicturesLightAndDark) {
  for (bool full : {false, true}) {
    settings->setSnippets(full ? Snippet::defaults() : std::vector<Snippet>{});
    for (Appearance a : {Appearance::light, Appearance::dark}) {
      auto p = page(full);
      if (full) p->select(settings->snippets()[2].id);
      const QString name =
          QStringLiteral("snippets-%1-%2.png").arg(full ? "full" : "empty", a == Appearance::dark ? "dark" : "light");
      EXPECT_FALSE(testing::shoot(*p, QSize(600, 520), a, name).isNull());
    }
  }
}

}  // namespace
}  // namespace velmo
