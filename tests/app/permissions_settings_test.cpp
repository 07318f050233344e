#include "app/settings/permissions_settings.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>
#include <filesystem>

#include "app/foundation/app_settings.h"
#include "app/look/fonts.h"
#include "app/look/form_controls.h"
#include "app/look/key_button.h"
#include "platform/accessibility_reader.h"
#include "pulse/pulse_server.h"
#include "qt/settings_kit.h"
#include "qt/test_home.h"

namespace velmo {
namespace VELMO_UNITY_ID {

using Pane = Permissions::Pane;

class PermissionsSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Fonts::installAppFont();
    std::filesystem::remove(file);
    settings = std::make_unique<AppSettings>(UserDefaults(file), testing::testHome());
  }
  // A page on facts the test sets.
  std::unique_ptr<PermissionsSettings> fakePage() {
    PermissionsSettings::Facts facts;
    facts.granted = [this](Pane pane) { return granted[pane]; };
    facts.open = [this](Pane pane) { opened.push_back(pane); };
    return std::make_unique<PermissionsSettings>(facts, settings.get());
  }
  static bool offers(const PermissionRow& row) {
    return (row.allowButton() && !row.allowButton()->isHidden()) ||
           (row.openSettingsButton() && !row.openSettingsButton()->isHidden());
  }

  const std::string file = testing::testHome() + "/permissions-page.json";
  std::unique_ptr<AppSettings> settings;
  std::map<Pane, bool> granted{{Pane::accessibility, true}, {Pane::screenRecording, true}, {Pane::microphone, true}};
  std::vector<Pane> opened;
};

TEST_F(PermissionsSettingsTest, AllGrantedShowsThreeAllowedRowsWithoutButtons) {
  auto page = fakePage();
  EXPECT_EQ(page->timer().interval(), 1500);
  EXPECT_EQ(page->section()->card()->rowCount(), 3);
  for (PermissionRow* row : {page->accessibilityRow(), page->screenRow(), page->microphoneRow()}) {
    SCOPED_TRACE(row->titleLabel()->text().toStdString());
    EXPECT_EQ(row->statusLabel()->text(), QStringLiteral("Allowed"));
    EXPECT_FALSE(offers(*row));
  }
  EXPECT_EQ(page->section()->footer()->text(), PermissionsSettings::footerText);
}

// What each row offers while its fact is missing, and what its buttons do.
TEST_F(PermissionsSettingsTest, MissingFactsAndWhatEachRowOffers) {
  struct Case {
    Pane pane;
    const char* status;
    bool allow;
    bool openSettings;
  };
  const Case cases[] = {
      {Pane::accessibility, "Not allowed", true, false},
      {Pane::screenRecording, "Not allowed", false, false},
      {Pane::microphone, "No microphone", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.pane));
    granted = {{Pane::accessibility, true}, {Pane::screenRecording, true}, {Pane::microphone, true}};
    granted[c.pane] = false;
    opened.clear();
    auto page = fakePage();
    PermissionRow* row = c.pane == Pane::accessibility     ? page->accessibilityRow()
                         : c.pane == Pane::screenRecording ? page->screenRow()
                                                           : page->microphoneRow();
    EXPECT_EQ(row->statusLabel()->text(), QString::fromUtf8(c.status));
    EXPECT_EQ(row->statusLabel()->tone(), CaptionLabel::Tone::signal);
    EXPECT_EQ(row->allowButton() != nullptr && !row->allowButton()->isHidden(), c.allow);
    EXPECT_EQ(row->openSettingsButton() != nullptr && !row->openSettingsButton()->isHidden(), c.openSettings);
    if (row->allowButton()) row->allowButton()->click();
    if (row->openSettingsButton()) row->openSettingsButton()->click();
    if (c.allow || c.openSettings) {
      EXPECT_EQ(opened, std::vector<Pane>{c.pane});
    } else {
      EXPECT_TRUE(opened.empty());
    }
    // Granted at a later tick: the row clears and its buttons go.
    granted[c.pane] = true;
    page->refresh();
    EXPECT_EQ(row->statusLabel()->text(), QStringLiteral("Allowed"));
    EXPECT_FALSE(offers(*row));
  }
}

TEST_F(PermissionsSettingsTest, WaylandSaysWhyScreenshotsAreMissing) {
  granted[Pane::screenRecording] = false;
  auto page = fakePage();
  EXPECT_EQ(page->screenRow()->detailLabel()->text(),
            QStringLiteral("Only used when you attach a window screenshot.") + PermissionsSettings::waylandNote);
  granted[Pane::screenRecording] = true;
  page->refresh();
  EXPECT_EQ(page->screenRow()->detailLabel()->text(), QStringLiteral("Only used when you attach a window screenshot."));
}

TEST_F(PermissionsSettingsTest, TheAccessibilityRowNamesTheFirstTriggerThatIsNotEmpty) {
  struct Case {
    std::vector<std::string> triggers;
    const char* named;
  };
  const Case cases[] = {{{"", ";;"}, ";;"}, {{}, "**"}, {{"", ""}, "**"}, {{"@@", ";;"}, "@@"}};
  auto page = fakePage();
  for (const Case& c : cases) {
    settings->setTriggers(c.triggers);
    EXPECT_EQ(page->accessibilityRow()->detailLabel()->text(),
              QStringLiteral("Reads the focused field and selected text, watches for %1, and pastes replies.")
                  .arg(QString::fromUtf8(c.named)));
  }
}

// The desktop's own facts: the accessibility switch, the session type and a
// private sound server whose only sink has no microphone until one is added.
TEST_F(PermissionsSettingsTest, TheDesktopsFactsShowUpAtTheNextTick) {
  test::PulseServer pulse;
  ASSERT_TRUE(pulse.isRunning()) << pulse.log();
  pulse.exportEnvironment();
  auto reader = std::make_shared<InMemoryAccessibilityReader>();
  reader->trusted = false;
  auto previous = AccessibilityReader::use(reader);
  const QByteArray session = qgetenv("XDG_SESSION_TYPE");
  qputenv("XDG_SESSION_TYPE", "x11");

  PermissionsSettings page(PermissionsSettings::Facts::standard(), settings.get());
  page.show();
  EXPECT_EQ(page.accessibilityRow()->statusLabel()->text(), QStringLiteral("Not allowed"));
  EXPECT_EQ(page.screenRow()->statusLabel()->text(), QStringLiteral("Allowed"));
  EXPECT_EQ(page.microphoneRow()->statusLabel()->text(), QStringLiteral("No microphone"));

  ASSERT_TRUE(pulse.addSpeechSource("velmo_microphone"));
  reader->trusted = true;
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return page.microphoneRow()->statusLabel()->text() == QStringLiteral("Allowed"); }, 20000));
  EXPECT_EQ(page.accessibilityRow()->statusLabel()->text(), QStringLiteral("Allowed"));
  page.hide();
  EXPECT_FALSE(page.timer().isActive());

  qputenv("XDG_SESSION_TYPE", session);
  AccessibilityReader::use(previous);
}

TEST_F(PermissionsSettingsTest, PicturesLightAndDark) {
  for (bool filled : {false, true}) {
    granted = {{Pane::accessibility, filled}, {Pane::screenRecording, filled}, {Pane::microphone, filled}};
    for (Appearance a : {Appearance::light, Appearance::dark}) {
      auto page = fakePage();
      const QString name = QStringLiteral("permissions-%1-%2.png")
                               .arg(filled ? "granted" : "missing", a == Appearance::dark ? "dark" : "light");
      const QImage image = testing::shoot(*page, QSize(600, 420), a, name);
      EXPECT_FALSE(image.isNull());
    }
  }
}

}  // namespace
}  // namespace velmo
