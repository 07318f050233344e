#include "app/settings/general_settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "app/automation/compare_models_section.h"
#include "app/foundation/app_settings.h"
#include "app/guides/launch_at_login.h"
#include "app/history/history_library.h"
#include "app/look/fonts.h"
#include "app/look/form_controls.h"
#include "app/look/handheld_toggle.h"
#include "app/look/key_button.h"
#include "app/look/motion.h"
#include "app/look/small_views.h"
#include "app/providers/provider_section.h"
#include "app/providers/usage_section.h"
#include "app/providers/usage_store.h"
#include "app/quick/clipboard_store.h"
#include "app/settings/clipboard_history_view.h"
#include "app/settings/history_summary.h"
#include "app/settings/shortcuts_section.h"
#include "app/settings/triggers_section.h"
#include "app/shell/hot_key_center.h"
#include "core/file_io.h"
#include "core/history.h"
#include "core/paths.h"
#include "platform/keychain.h"
#include "platform/pasteboard.h"
#include "platform/workspace.h"
#include "qt/settings_kit.h"
#include "qt/test_home.h"

namespace velmo {
namespace VELMO_UNITY_ID {

namespace fs = std::filesystem;

// A clipboard history of a given size.
class FakeClipboard : public ClipboardHistoryView {
 public:
  std::size_t items = 0;
  int clears = 0;
  std::size_t count() const override { return items; }
  void clear() override {
    ++clears;
    items = 0;
    emit changed();
  }
  void set(std::size_t n) {
    items = n;
    emit changed();
  }
};

class GeneralSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Fonts::installAppFont();
    oldStore_ = Keychain::useStore(makeMemorySecretStore());
    testing::reloadKeys();
    plan_ = testing::makePlan(std::nullopt);
    AppSettings& s = AppSettings::shared();
    s.setProvider(Provider::openAI);
    s.setSoundsEnabled(true);
    s.setSoundVolume(0.6);
    s.setClipboardHistory(false);
    s.setCompareModels({});
    s.setShortcuts({});
    s.setAtAtTrigger(true);
    s.setTriggers({"**"});
    fs::remove(LaunchAtLogin::desktopFile());
    const std::string dir = testing::testHome() + "/general-" + std::to_string(counter_++);
    history_ = std::make_unique<HistoryLibrary>(dir + "/History");
    usage_ = std::make_unique<UsageStore>(dir + "/Usage.json");
  }
  void TearDown() override {
    Keychain::useStore(oldStore_);
    testing::reloadKeys();
    fs::remove(LaunchAtLogin::desktopFile());
    AppSettings::shared().setShortcuts({});
    AppSettings::shared().setTriggers({"**"});
  }

  GeneralSettings::Sources sources() {
    GeneralSettings::Sources s;
    s.clipboard = &clipboard_;
    s.history = history_.get();
    s.usage = usage_.get();
    s.plan = plan_;
    s.hotKeys = &centre_;
    return s;
  }

  static HandheldToggle* toggle(QWidget& page, const QString& title) {
    for (auto* t : page.findChildren<HandheldToggle*>()) {
      if (t->text() == title) return t;
    }
    return nullptr;
  }

  static inline int counter_ = 0;
  std::shared_ptr<SecretStore> oldStore_;
  std::shared_ptr<ChatGPTPlan> plan_;
  FakeClipboard clipboard_;
  std::unique_ptr<HistoryLibrary> history_;
  std::unique_ptr<UsageStore> usage_;
  InMemoryGlobalHotkeys hotkeys_;
  HotKeyCenter centre_{hotkeys_};
};

TEST_F(GeneralSettingsTest, SectionsComeInTheirOrder) {
  GeneralSettings page(sources());
  const auto sections = page.sections();
  ASSERT_EQ(sections.size(), 9u);
  EXPECT_EQ(sections[0], page.providerSection());
  EXPECT_EQ(sections[1], page.shortcutsSection());
  EXPECT_EQ(sections[2], page.triggersSection());
  EXPECT_EQ(sections[3], page.openingSection());
  EXPECT_EQ(sections[4], page.answersSection());
  EXPECT_EQ(sections[5], page.soundSection());
  EXPECT_EQ(sections[6], page.clipboardSection());
  EXPECT_EQ(sections[7], page.compareSection());
  EXPECT_EQ(sections[8], page.usageSection());
  const char* headers[] = {"AI provider", "Keyboard shortcuts", "Typed triggers",    "Opening Velmo", "Answers",
                           "Sound",       "Clipboard history",  "Compare models",    "Usage"};
  for (std::size_t i = 0; i < sections.size(); ++i) {
    ASSERT_NE(sections[i]->header(), nullptr) << i;
    EXPECT_EQ(sections[i]->header()->text(), QString::fromUtf8(headers[i]));
  }
  page.resize(618, 900);
  page.show();
  EXPECT_TRUE(page.shortcutsSection()->isVisible());
  EXPECT_TRUE(page.triggersSection()->isVisible());
  // The sections stand in the layout in the same order, top to bottom.
  int lastTop = -1;
  for (HandheldFormSection* section : sections) {
    if (!section->isVisible()) continue;
    EXPECT_GT(section->geometry().top(), lastTop);
    lastTop = section->geometry().top();
  }
  // The saved chats row sits in the Answers card.
  EXPECT_TRUE(page.answersSection()->isAncestorOf(page.historySummary()));
}

TEST_F(GeneralSettingsTest, ShortcutsAndTriggersComeFromTheSettings) {
  AppSettings& s = AppSettings::shared();
  const Shortcut open = Shortcut::make(49, Shortcut::option, Shortcut::Action::open());
  const Shortcut notes =
      Shortcut::make(45, Shortcut::control | Shortcut::option, Shortcut::Action::of(Shortcut::Action::Kind::stickyNotes));
  s.setShortcuts({open, notes});
  s.setTriggers({"**", ";;"});
  GeneralSettings page(sources());
  const auto& rows = page.shortcutsSection()->rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].recorder->shortcut(), open);
  EXPECT_EQ(rows[1].recorder->shortcut(), notes);
  EXPECT_EQ(rows[1].action->titles().at(rows[1].action->currentIndex()),
            QStringLiteral("Sticky notes (hold to dictate one)"));
  ASSERT_EQ(page.triggersSection()->rows().size(), 2u);
  EXPECT_EQ(page.triggersSection()->rows()[1].field->text(), QStringLiteral(";;"));

  // The page's own hotkey centre decides the marks.
  hotkeys_.heldElsewhere.insert(*HotKeyCenter::combination(notes));
  centre_.registerShortcuts(s.shortcuts());
  EXPECT_FALSE(rows[1].mark->isHidden());
  EXPECT_EQ(rows[1].markText->text(), QStringLiteral("In use by another app"));
  EXPECT_TRUE(rows[0].mark->isHidden());
}

TEST_F(GeneralSettingsTest, SwitchesWriteTheirSettingsAndFollowThem) {
  GeneralSettings page(sources());
  AppSettings& s = AppSettings::shared();
  struct Case {
    const char* title;
    bool (AppSettings::*getter)() const;
    void (AppSettings::*setter)(bool);
  };
  const Case cases[] = {
      {"Copy the selection when Accessibility can't read it", &AppSettings::copyFallback,
       &AppSettings::setCopyFallback},
      {"Attach a window screenshot by default", &AppSettings::screenshotByDefault,
       &AppSettings::setScreenshotByDefault},
      {"Put text answers straight into the app", &AppSettings::autoPlaceAnswers, &AppSettings::setAutoPlaceAnswers},
      {"Search the web when it helps", &AppSettings::webSearch, &AppSettings::setWebSearch},
      {"Save chat history", &AppSettings::saveHistory, &AppSettings::setSaveHistory},
      {"Play sounds", &AppSettings::soundsEnabled, &AppSettings::setSoundsEnabled},
      {"Keep a history of copied text", &AppSettings::clipboardHistory, &AppSettings::setClipboardHistory},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    HandheldToggle* t = toggle(page, QString::fromUtf8(c.title));
    ASSERT_NE(t, nullptr);
    const bool before = (s.*c.getter)();
    EXPECT_EQ(t->isChecked(), before);
    t->click();
    EXPECT_EQ((s.*c.getter)(), !before);
    (s.*c.setter)(before);
    EXPECT_EQ(t->isChecked(), before);
  }
}

TEST_F(GeneralSettingsTest, VolumeWaitsWhileSoundsAreOff) {
  GeneralSettings page(sources());
  AppSettings& s = AppSettings::shared();
  EXPECT_TRUE(page.volumeRow()->isEnabled());
  page.soundsToggle()->click();
  EXPECT_FALSE(s.soundsEnabled());
  EXPECT_FALSE(page.volumeRow()->isEnabled());
  EXPECT_FALSE(page.volumeSlider()->isEnabled());
  // The slider keeps its place, and the volume applies again with sounds on.
  EXPECT_DOUBLE_EQ(page.volumeSlider()->value(), 0.6);
  page.soundsToggle()->click();
  EXPECT_TRUE(page.volumeRow()->isEnabled());
  EXPECT_DOUBLE_EQ(s.soundVolume(), 0.6);

  // Dragging the slider stores the volume at once.
  page.resize(618, 1200);
  page.show();
  FormSlider* slider = page.volumeSlider();
  QTest::mouseClick(slider, Qt::LeftButton, {}, QPoint(slider->width() - 2, slider->height() / 2));
  EXPECT_GT(s.soundVolume(), 0.95);
}

TEST_F(GeneralSettingsTest, ClipboardCountShowsWhileHistoryIsOn) {
  GeneralSettings page(sources());
  clipboard_.set(3);
  EXPECT_TRUE(page.clipboardCountRow()->isHidden());
  EXPECT_NE(page.clipboardSection()->footer(), nullptr);
  page.clipboardToggle()->click();
  EXPECT_FALSE(page.clipboardCountRow()->isHidden());
  EXPECT_EQ(page.clipboardCount()->text(), QStringLiteral("3 items"));
  clipboard_.set(1);
  EXPECT_EQ(page.clipboardCount()->text(), QStringLiteral("1 items"));
  clipboard_.set(4);
  page.clearClipboardButton()->click();
  EXPECT_EQ(clipboard_.clears, 1);
  EXPECT_EQ(page.clipboardCount()->text(), QStringLiteral("0 items"));
}

// The page over the real clipboard store: the count follows the file and
// new copies, and "Clear History" leaves no entry in the file, also when it
// is pressed before the file has been read.
TEST_F(GeneralSettingsTest, ClearHistoryEmptiesTheStoreAndItsFile) {
  const std::string file = testing::testHome() + "/general-clipboard-" + std::to_string(counter_++) + "/Clipboard.json";
  const auto entry = [](const char* id, const char* text) {
    return std::string("{\"id\":\"") + id + "\",\"text\":\"" + text + "\",\"copied\":800000000}";
  };
  const std::string saved = "[" + entry("9A1C1E6B-2D7C-4C55-8D0E-0B6C3C1B9F01", "account number 12345") + "," +
                            entry("9A1C1E6B-2D7C-4C55-8D0E-0B6C3C1B9F02", "a private address") + "," +
                            entry("9A1C1E6B-2D7C-4C55-8D0E-0B6C3C1B9F03", "meeting at 4") + "]";
  const auto onDisk = [&] { return JSON::parse(file_io::readFile(file)); };
  Pasteboard board;
  InMemoryWorkspace workspace;
  AppSettings::shared().setClipboardHistory(true);

  for (const bool beforeRead : {false, true}) {
    SCOPED_TRACE(beforeRead ? "cleared before the file was read" : "cleared after");
    fs::create_directories(fs::path(file).parent_path());
    file_io::writeFileAtomically(file, saved, 0600);
    ClipboardStore store(file, board, &workspace);
    const auto view = ClipboardHistoryView::of(store);
    GeneralSettings::Sources s = sources();
    s.clipboard = view.get();
    GeneralSettings page(s);
    if (!beforeRead) {
      ASSERT_TRUE(QTest::qWaitFor([&] { return store.isLoaded(); }));
      EXPECT_EQ(page.clipboardCount()->text(), QStringLiteral("3 items"));
      store.update(true);
      QGuiApplication::clipboard()->setText(QStringLiteral("copied just now"));
      ASSERT_TRUE(QTest::qWaitFor([&] { return store.items().size() == 4; }));
      EXPECT_EQ(page.clipboardCount()->text(), QStringLiteral("4 items"));
    }
    page.clearClipboardButton()->click();
    EXPECT_EQ(page.clipboardCount()->text(), QStringLiteral("0 items"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return store.isLoaded(); }));
    store.waitForWrites();
    EXPECT_TRUE(store.items().empty());
    EXPECT_EQ(page.clipboardCount()->text(), QStringLiteral("0 items"));
    const JSON written = onDisk();
    ASSERT_NE(written.array(), nullptr) << file_io::readFile(file);
    EXPECT_TRUE(written.array()->empty()) << file_io::readFile(file);
    store.update(false);
  }
  AppSettings::shared().setClipboardHistory(false);
}

TEST_F(GeneralSettingsTest, OpenAtLoginWritesAndRemovesTheAutostartEntry) {
  const std::string file = LaunchAtLogin::desktopFile();
  EXPECT_EQ(file, testing::testHome() + "/config/autostart/velmo.desktop");
  GeneralSettings page(sources());
  EXPECT_FALSE(page.opensAtLogin());
  EXPECT_FALSE(page.loginToggle()->isChecked());

  // The tests are not the app: no velmo launcher stands beside them, and an
  // entry that starts nothing is not written, so the switch stays off and
  // says why.
  page.loginToggle()->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !page.isChangingLogin(); }, 10000));
  EXPECT_FALSE(page.opensAtLogin());
  EXPECT_FALSE(page.loginToggle()->isChecked());
  ASSERT_TRUE(page.loginNote());
  EXPECT_EQ(page.loginNote()->toStdString(),
            "Couldn't change it: there is no velmo program beside " +
                QCoreApplication::applicationFilePath().toStdString());
  EXPECT_FALSE(fs::exists(file));

  // An entry written for the app (as by the app itself) reads as on, on a
  // page made later, and the switch removes it.
  const std::string programs = testing::testHome() + "/login-programs";
  fs::create_directories(programs);
  for (const char* name : {"/velmo-app", "/velmo"}) file_io::writeFileAtomically(programs + name, "#!/bin/sh\n", 0755);
  ASSERT_EQ(LaunchAtLogin::set(true, programs + "/velmo-app"), std::nullopt);
  GeneralSettings again(sources());
  EXPECT_TRUE(again.loginToggle()->isChecked());
  again.loginToggle()->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !again.isChangingLogin(); }, 10000));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(again.loginToggle()->isChecked());
  fs::remove_all(programs);
}

TEST_F(GeneralSettingsTest, AFailedLoginChangeShowsWhyAndTheRealState) {
  // The autostart folder cannot be made: a file stands in its place.
  const std::string autostart = paths::deletingLastComponent(LaunchAtLogin::desktopFile());
  fs::remove_all(autostart);
  fs::create_directories(paths::deletingLastComponent(autostart));
  { std::ofstream(autostart) << "not a folder"; }
  ASSERT_TRUE(fs::is_regular_file(autostart));
  GeneralSettings page(sources());
  page.loginToggle()->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !page.isChangingLogin(); }, 10000));
  EXPECT_FALSE(page.loginToggle()->isChecked());
  ASSERT_TRUE(page.loginNote());
  EXPECT_TRUE(page.loginNote()->startsWith(QStringLiteral("Couldn't change it: "))) << page.loginNote()->toStdString();
  EXPECT_FALSE(page.loginNoteLabel()->isHidden());
  EXPECT_EQ(page.loginNoteLabel()->tone(), CaptionLabel::Tone::signal);
  fs::remove(autostart);
}

TEST_F(GeneralSettingsTest, RendersEmptyAndFullInLightAndDark) {
  Motion::setReduced(true);
  for (const bool full : {false, true}) {
    if (full) {
      testing::storeKey("sk-test", Keychain::Account::openAI);
      AppSettings::shared().setClipboardHistory(true);
      clipboard_.set(12);
      ModelChoice a{"A0000000-0000-4000-8000-000000000001", Provider::openAI, "gpt-5"};
      ModelChoice b{"A0000000-0000-4000-8000-000000000002", Provider::openRouter, "anthropic/claude-sonnet-4.5"};
      AppSettings::shared().setCompareModels({a, b});
      // One shortcut another app holds, two that share their keys, and a
      // trigger too short to fire.
      const Shortcut open = Shortcut::make(49, Shortcut::option, Shortcut::Action::open());
      hotkeys_.heldElsewhere.insert(*HotKeyCenter::combination(open));
      const auto clip = Shortcut::Action::of(Shortcut::Action::Kind::clipboard);
      const std::vector<Shortcut> shortcuts = {open, Shortcut::make(9, Shortcut::command | Shortcut::shift, clip),
                                               Shortcut::make(9, Shortcut::command | Shortcut::shift, clip)};
      AppSettings::shared().setShortcuts(shortcuts);
      centre_.registerShortcuts(shortcuts);
      AppSettings::shared().setTriggers({"**", ";;", "x"});
      usage_->record({12'000, 3'456, std::nullopt}, Provider::openAI, true, dates::now());
      usage_->record({900, 80, 0.0042}, Provider::openRouter, true, dates::now());
      ConversationRecord chat;
      chat.id = "B0000000-0000-4000-8000-000000000001";
      chat.created = chat.updated = dates::now();
      history_->save(chat);
      history_->waitForWrites();
      ASSERT_TRUE(QTest::qWaitFor([&] { return history_->records().size() == 1; }, 5000));
    }
    for (const bool dark : {false, true}) {
      GeneralSettings page(sources());
      const QString name = QStringLiteral("general-%1-%2.png")
                               .arg(full ? QStringLiteral("full") : QStringLiteral("empty"),
                                    dark ? QStringLiteral("dark") : QStringLiteral("light"));
      page.show();
      const int height = page.content()->sizeHint().height();
      const QImage image = testing::shoot(page, QSize(618, height), dark ? Appearance::dark : Appearance::light, name);
      EXPECT_EQ(image.pixel(4, 4), Theme::paper.resolved(dark ? Appearance::dark : Appearance::light).rgb());
    }
  }
  Motion::setReduced(false);
}

}  // namespace
}  // namespace velmo
