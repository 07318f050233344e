// The General page's typed triggers: the switch, rows by position written at
// every keystroke, the mark of a too-short entry and what "Add Trigger" adds.
#include "app/settings/triggers_section.h"

#include <gtest/gtest.h>

#include <QTest>

#include "app/foundation/app_settings.h"
#include "app/look/fonts.h"
#include "app/look/form_controls.h"
#include "app/look/handheld_toggle.h"
#include "app/look/key_button.h"
#include "app/look/small_views.h"
#include "qt/settings_kit.h"

namespace velmo {
namespace VELMO_UNITY_ID {

using List = std::vector<std::string>;

class TriggersSectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Fonts::installAppFont();
    AppSettings::shared().setAtAtTrigger(true);
    AppSettings::shared().setTriggers({"**"});
  }
  void TearDown() override { SetUp(); }

  static std::vector<QString> shown(const TriggersSection& s) {
    std::vector<QString> texts;
    for (const auto& r : s.rows()) texts.push_back(r.field->text());
    return texts;
  }
};

TEST_F(TriggersSectionTest, DefaultsShowTheSwitchOnAndOneRow) {
  AppSettings& settings = AppSettings::shared();
  TriggersSection s(&settings);
  s.resize(560, 400);
  s.show();
  ASSERT_NE(s.header(), nullptr);
  EXPECT_EQ(s.header()->text(), QStringLiteral("Typed triggers"));
  ASSERT_NE(s.footer(), nullptr);
  EXPECT_EQ(s.footer()->text(),
            QStringLiteral("Type a trigger anywhere you write and Velmo opens right there; the trigger itself is "
                           "removed. Note that ** also starts bold text in Markdown apps, so add another trigger, "
                           "such as ;;, if that gets in the way."));
  EXPECT_EQ(s.toggle()->text(), QStringLiteral("Open Velmo by typing a trigger in any text field"));
  EXPECT_TRUE(s.toggle()->isChecked());
  ASSERT_EQ(s.rows().size(), 1u);
  const auto& row = s.rows()[0];
  EXPECT_EQ(row.field->text(), QStringLiteral("**"));
  EXPECT_EQ(row.field->accessibleName(), QStringLiteral("Trigger"));
  EXPECT_EQ(row.field->placeholderText(), QStringLiteral("e.g. ;;"));
  EXPECT_LE(row.field->width(), 140);
  EXPECT_TRUE(row.message->isHidden());
  EXPECT_EQ(row.remove->toolTip(), QStringLiteral("Remove this trigger"));
  EXPECT_EQ(row.remove->symbolName(), QStringLiteral("minus.circle.fill"));
  EXPECT_EQ(s.addButton()->text(), QStringLiteral("Add Trigger"));
  EXPECT_EQ(s.addButton()->symbol(), QStringLiteral("plus"));

  // ";;" first, then an empty entry that asks for more.
  s.addButton()->click();
  EXPECT_EQ(settings.triggers(), (List{"**", ";;"}));
  s.addButton()->click();
  EXPECT_EQ(settings.triggers(), (List{"**", ";;", ""}));
  ASSERT_EQ(s.rows().size(), 3u);
  EXPECT_EQ(shown(s), (std::vector<QString>{"**", ";;", ""}));
  EXPECT_TRUE(s.rows()[1].message->isHidden());
  EXPECT_FALSE(s.rows()[2].message->isHidden());
  EXPECT_EQ(s.rows()[2].message->text(), QStringLiteral("Use at least 2 characters"));
  EXPECT_EQ(s.rows()[2].message->tone(), CaptionLabel::Tone::signal);
}

TEST_F(TriggersSectionTest, AddAppendsTheSuggestionOnce) {
  const struct {
    List before;
    List after;
  } cases[] = {
      {{}, {";;"}},
      {{"**"}, {"**", ";;"}},
      {{";;"}, {";;", ""}},
      {{"**", ";;", ""}, {"**", ";;", "", ""}},
      {{" ;;"}, {" ;;", ";;"}},
  };
  for (const auto& c : cases) EXPECT_EQ(TriggersSection::withAddedTrigger(c.before), c.after);
}

TEST_F(TriggersSectionTest, TooShortCountsWhatPeopleSeeAsCharacters) {
  const struct {
    const char* text;
    bool tooShort;
  } cases[] = {
      {"", true},
      {"a", true},
      {" ", true},
      {"\u00e9", true},                          // é, one code point
      {"e\u0301", true},                         // e and a combining accent
      {"\U0001F44D", true},                      // one emoji
      {"\U0001F468\u200D\U0001F469\u200D\U0001F467", true},  // a family: one emoji of five code points
      {"ab", false},
      {";;", false},
      {"\u00e9\u00e9", false},
      {"  ", false},
      {"a very long trigger with spaces", false},
  };
  for (const auto& c : cases) EXPECT_EQ(TriggersSection::isTooShort(c.text), c.tooShort) << c.text;
}

TEST_F(TriggersSectionTest, TypingStoresEveryKeystrokeAndTheMarkFollows) {
  AppSettings& settings = AppSettings::shared();
  settings.setTriggers({"**", ""});
  TriggersSection s(&settings);
  s.show();
  TextField* field = s.rows()[1].field;
  field->setFocus();
  EXPECT_FALSE(s.rows()[1].message->isHidden());
  QTest::keyClick(field, Qt::Key_Semicolon);
  EXPECT_EQ(settings.triggers(), (List{"**", ";"}));
  EXPECT_FALSE(s.rows()[1].message->isHidden());
  QTest::keyClick(field, Qt::Key_Comma);
  EXPECT_EQ(settings.triggers(), (List{"**", ";,"}));
  EXPECT_TRUE(s.rows()[1].message->isHidden());
  EXPECT_EQ(s.rows()[1].field, field) << "the field being typed in stays";
  EXPECT_EQ(field->cursorPosition(), 2);
  // Exactly as typed: spaces are kept.
  QTest::keyClick(field, Qt::Key_Space);
  EXPECT_EQ(settings.triggers(), (List{"**", ";, "}));

  // A change from elsewhere shows at once.
  settings.setTriggers({"@@", "\U0001F600"});
  EXPECT_EQ(shown(s), (std::vector<QString>{"@@", QString::fromUtf8("\U0001F600")}));
  EXPECT_TRUE(s.rows()[0].message->isHidden());
  EXPECT_FALSE(s.rows()[1].message->isHidden());
}

TEST_F(TriggersSectionTest, RemovingRowsAndLateWrites) {
  AppSettings& settings = AppSettings::shared();
  settings.setTriggers({"**", ";;", "**"});
  TriggersSection s(&settings);
  s.show();
  // Repeated entries are allowed and not marked.
  EXPECT_TRUE(s.rows()[0].message->isHidden());
  EXPECT_TRUE(s.rows()[2].message->isHidden());

  s.rows()[1].remove->click();
  EXPECT_EQ(settings.triggers(), (List{"**", "**"}));
  EXPECT_EQ(shown(s), (std::vector<QString>{"**", "**"}));
  // A write for a position no longer in the list changes nothing.
  s.setTrigger(2, "zz");
  EXPECT_EQ(settings.triggers(), (List{"**", "**"}));
  s.removeTrigger(5);
  EXPECT_EQ(settings.triggers(), (List{"**", "**"}));

  s.rows()[1].remove->click();
  s.rows()[0].remove->click();
  EXPECT_TRUE(settings.triggers().empty());
  EXPECT_TRUE(s.rows().empty());
  // Only the switch and the add key remain.
  EXPECT_EQ(s.card()->visibleRowCount(), 2);
  EXPECT_TRUE(s.addButton()->isVisible());
}

TEST_F(TriggersSectionTest, TheSwitchHidesTheRowsAndKeepsTheList) {
  AppSettings& settings = AppSettings::shared();
  settings.setTriggers({"**", ";;"});
  TriggersSection s(&settings);
  s.show();
  EXPECT_EQ(s.card()->visibleRowCount(), 4);
  s.toggle()->click();
  EXPECT_FALSE(settings.atAtTrigger());
  EXPECT_EQ(settings.triggers(), (List{"**", ";;"}));
  EXPECT_EQ(s.card()->visibleRowCount(), 1);
  EXPECT_FALSE(s.addButton()->isVisible());
  for (const auto& r : s.rows()) EXPECT_FALSE(r.row->isVisible());
  // Changes made elsewhere while it is off show when it is on again.
  settings.setTriggers({"**", ";;", "//"});
  settings.setAtAtTrigger(true);
  EXPECT_TRUE(s.toggle()->isChecked());
  EXPECT_EQ(s.card()->visibleRowCount(), 5);
  EXPECT_EQ(shown(s), (std::vector<QString>{"**", ";;", "//"}));
}

TEST_F(TriggersSectionTest, RendersLightAndDark) {
  AppSettings& settings = AppSettings::shared();
  for (const bool full : {false, true}) {
    settings.setTriggers(full ? List{"**", ";;", "x"} : List{});
    for (const bool dark : {false, true}) {
      HandheldForm form;
      form.addSection(new TriggersSection(&settings));
      form.show();
      const QString name = QStringLiteral("triggers-section-%1-%2.png")
                               .arg(full ? QStringLiteral("full") : QStringLiteral("empty"),
                                    dark ? QStringLiteral("dark") : QStringLiteral("light"));
      testing::shoot(form, QSize(618, form.content()->sizeHint().height()),
                     dark ? Appearance::dark : Appearance::light, name);
    }
  }
}

}  // namespace
}  // namespace velmo
