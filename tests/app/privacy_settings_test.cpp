// The Privacy & Legal settings page: the provider's point and its live
// change, the data folder named with "~", the documents' "Read" keys, and
// the page drawn light and dark.
#include "app/settings/privacy_settings.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <QLabel>
#include <climits>
#include <string>
#include <vector>

#include "app/foundation/app_settings.h"
#include "app/guides/legal/legal_view.h"
#include "app/guides/legal/legal_window_controller.h"
#include "app/look/fonts.h"
#include "app/look/key_button.h"
#include "app/look/motion.h"
#include "app/settings/settings_page.h"
#include "core/ip_address.h"
#include "platform/user_defaults.h"
#include "qt/settings_kit.h"
#include "qt/test_home.h"

namespace velmo {
namespace VELMO_UNITY_ID {

class PrivacySettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = testing::testHome() + "/privacy-" + info->name();
    std::filesystem::create_directories(dir_);
    settings_ = std::make_unique<AppSettings>(UserDefaults(dir_ + "/defaults.json"), dir_);
  }
  std::string dir_;
  std::unique_ptr<AppSettings> settings_;
};

TEST_F(PrivacySettingsTest, TheSecondPointFollowsTheProvider) {
  const std::pair<Provider, const char*> cases[] = {
      {Provider::openAI, "Under your own OpenAI account. Use a local model to keep everything on this computer."},
      {Provider::chatGPT, "Under your own OpenAI account. Use a local model to keep everything on this computer."},
      {Provider::openRouter,
       "Under your own OpenRouter account, which passes it to the model you picked. Use a local model to keep "
       "everything on this computer."},
      {Provider::appleIntelligence,
       "You chose Apple Intelligence, which Linux doesn't have, so nothing you ask is sent."},
      {Provider::local, "You use a local model, so nothing you ask leaves this computer."},
  };
  for (const auto& [provider, detail] : cases) {
    settings_->setProvider(provider);
    PrivacySettings page(*settings_);
    ASSERT_EQ(page.points().size(), 4u);
    EXPECT_EQ(page.points()[1]->detail()->text(), QString::fromUtf8(detail)) << provider::rawValue(provider);
  }
  // A change while the page is shown changes the point at once.
  settings_->setProvider(Provider::openAI);
  PrivacySettings page(*settings_);
  settings_->setProvider(Provider::local);
  EXPECT_EQ(page.points()[1]->detail()->text(),
            QStringLiteral("You use a local model, so nothing you ask leaves this computer."));
}

// "Nothing leaves this computer" only while the local server is on this
// computer; a server elsewhere is named.
TEST_F(PrivacySettingsTest, TheLocalPointNamesAServerOnAnotherMachine) {
  const QString here = QStringLiteral("You use a local model, so nothing you ask leaves this computer.");
  struct Case {
    const char* address;
    QString detail;
  };
  const Case cases[] = {
      {"http://localhost:11434/v1", here},
      {"http://127.0.0.1:1234/v1", here},
      {"http://[::1]:8080/v1", here},
      {"http://192.168.1.20:11434/v1",
       QStringLiteral("You use a model server at 192.168.1.20, so what you ask goes to that computer.")},
      {" https://gpu-box.example.com/v1 ",
       QStringLiteral("You use a model server at gpu-box.example.com, so what you ask goes to that computer.")},
  };
  settings_->setProvider(Provider::local);
  for (const Case& c : cases) {
    settings_->setLocalServerURL(c.address);
    PrivacySettings page(*settings_);
    EXPECT_EQ(page.points()[1]->detail()->text(), c.detail) << c.address;
  }
  // A server on this machine's own names is on this computer: its bare host
  // name (such as "vm"), that name with ".local", another loopback address
  // and the addresses of its own interfaces.
  char name[HOST_NAME_MAX + 1] = {};
  ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
  std::vector<std::string> own = {std::string("http://") + name + ":11434/v1",
                                  std::string("http://") + name + ".local:11434/v1", "http://127.0.0.2:8080/v1"};
  for (const IPAddress& a : IPAddress::ofThisMachine()) {
    if (a.v4 && !a.isLoopback()) own.push_back("http://" + a.dotted() + ":11434/v1");
  }
  for (const std::string& address : own) {
    settings_->setLocalServerURL(address);
    PrivacySettings page(*settings_);
    EXPECT_EQ(page.points()[1]->detail()->text().toStdString(), here.toStdString()) << address;
  }
  // Changing the address while the page is shown changes the point.
  settings_->setLocalServerURL("http://localhost:11434/v1");
  PrivacySettings page(*settings_);
  settings_->setLocalServerURL("http://10.0.0.7:11434/v1");
  EXPECT_EQ(page.points()[1]->detail()->text(),
            QStringLiteral("You use a model server at 10.0.0.7, so what you ask goes to that computer."));
}

TEST_F(PrivacySettingsTest, ThePointsSectionsAndFooters) {
  PrivacySettings page(*settings_);
  const char* titles[] = {"Velmo runs on this computer", "Your questions go to the AI you chose", "No tracking",
                          "You approve what changes things"};
  const char* symbols[] = {"desktopcomputer", "arrow.up.right", "eye.slash", "hand.raised"};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(page.points()[i]->title()->text(), QString::fromUtf8(titles[i]));
    EXPECT_EQ(page.points()[i]->symbol(), QString::fromUtf8(symbols[i]));
  }
  ASSERT_EQ(page.sections().size(), 3u);
  EXPECT_EQ(page.sections()[2]->footer()->text(),
            QStringLiteral("Questions about privacy: privacy@velmo.org. Found a security problem? security@velmo.org."));
  EXPECT_EQ(page.showButton()->text(), QStringLiteral("Show My Data"));
  EXPECT_EQ(page.exportButton()->text(), QStringLiteral("Export My Data\u2026"));
}

TEST(PrivacySettingsKeptIn, NamesTheHomeFolderAsTilde) {
  struct Case {
    const char* folder;
    const char* home;
    const char* shown;
  };
  const Case cases[] = {
      {"/home/ada/.local/share/Velmo", "/home/ada", "~/.local/share/Velmo"},
      {"/home/ada/.local/share/Velmo", "/home/ada/", "~/.local/share/Velmo"},
      {"/home/adam/.local/share/Velmo", "/home/ada", "/home/adam/.local/share/Velmo"},
      {"/data/Velmo", "/home/ada", "/data/Velmo"},
      {"/root/.local/share/Velmo", "/root", "~/.local/share/Velmo"},
      {"/srv/Velmo", "/", "/srv/Velmo"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PrivacySettings::keptIn(c.folder, c.home), QString::fromUtf8(c.shown)) << c.folder << " " << c.home;
  }
}

TEST_F(PrivacySettingsTest, KeptInIsTheRealDataFolderInMonospace) {
  PrivacySettings page(*settings_);
  // The test's XDG_DATA_HOME lies inside its HOME.
  EXPECT_EQ(page.keptInLabel()->text(), QStringLiteral("~/data/Velmo"));
  EXPECT_EQ(page.keptInLabel()->font().family(), Fonts::monospacedFamily());
  EXPECT_EQ(page.keptInLabel()->font().pixelSize(), 12);
}

TEST_F(PrivacySettingsTest, ReadOpensTheLegalWindowAtItsDocumentAlsoWhenOpen) {
  PrivacySettings page(*settings_);
  ASSERT_EQ(page.readButtons().size(), 4u);
  page.readButtons()[0]->click();
  QWidget* window = LegalWindowController::shared().window();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(LegalWindowController::shared().model().selected(), LegalDocument::privacy);
  page.readButtons()[2]->click();
  EXPECT_EQ(LegalWindowController::shared().window(), window) << "the open window is reused";
  EXPECT_EQ(LegalWindowController::shared().model().selected(), LegalDocument::security);
  LegalView* view = window->findChild<LegalView*>();
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(view->keys()[2]->isSelected());
  EXPECT_FALSE(view->keys()[0]->isSelected());
  window->close();
}

TEST_F(PrivacySettingsTest, IsTheLastPageOfTheList) {
  const auto pages = SettingsPage::all();
  ASSERT_FALSE(pages.empty());
  const SettingsPage& last = pages.back();
  EXPECT_EQ(last.title, QStringLiteral("Privacy & Legal"));
  EXPECT_EQ(last.symbol, QStringLiteral("hand.raised"));
  EXPECT_EQ(last.summary, QStringLiteral("What goes where, your data, and the terms."));
  std::unique_ptr<QWidget> view(last.content());
  EXPECT_NE(dynamic_cast<PrivacySettings*>(view.get()), nullptr);
}

TEST_F(PrivacySettingsTest, RendersLightAndDark) {
  Motion::setReduced(true);
  for (const Provider provider : {Provider::openAI, Provider::local}) {
    settings_->setProvider(provider);
    for (const bool dark : {false, true}) {
      PrivacySettings page(*settings_);
      const QString name = QStringLiteral("privacy-%1-%2.png")
                               .arg(QString::fromStdString(provider::rawValue(provider)),
                                    dark ? QStringLiteral("dark") : QStringLiteral("light"));
      const QImage image = testing::shoot(page, QSize(600, 1100), dark ? Appearance::dark : Appearance::light, name);
      // Every part is laid out inside the page's width, none squeezed away.
      for (PrivacyPoint* point : page.points()) {
        EXPECT_GT(point->detail()->height(), 0);
        EXPECT_LE(point->mapTo(&page, QPoint(point->width(), 0)).x(), 600);
      }
      EXPECT_FALSE(image.isNull());
    }
  }
  Motion::setReduced(false);
}

}  // namespace
}  // namespace velmo
