// The settings pages' dialogs in the headless X session: Qt's own folder and
// file dialogs driven through their widgets, the memory's confirmation, the
// sheets' Escape and Return, and files and folders opened through handlers
// registered in the session's data folder.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/automation/connections_settings.h"
#include "app/automation/projects_settings.h"
#include "app/foundation/app_settings.h"
#include "app/look/form_controls.h"
#include "app/look/key_button.h"
#include "app/search/folder_index.h"
#include "app/search/memory_section.h"
#include "app/search/memory_store.h"
#include "app/search/watched_folders_section.h"
#include "app/settings/agent_settings.h"
#include "app/skills/skills_section.h"
#include "app/look/handheld_form.h"
#include "core/uuid.h"
#include "platform/keychain.h"
#include "platform/keychain_cache.h"
#include "x11/x11_session.h"

namespace velmo::test::x11 {
namespace VELMO_UNITY_ID {

namespace fs = std::filesystem;

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string readAll(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Picks entries of a non-native file dialog by name in its list view, then
// presses the dialog's accept button.
bool chooseInDialog(QFileDialog* dialog, const QString& folder, const QStringList& names) {
  dialog->setDirectory(folder);
  QAbstractItemView* list = nullptr;
  for (auto* view : dialog->findChildren<QAbstractItemView*>())
    if (view->objectName() == QStringLiteral("listView")) list = view;
  if (!list) return false;
  auto* model = qobject_cast<QFileSystemModel*>(list->model());
  if (!model) return false;
  const QModelIndex root = model->index(folder);
  if (!waitUntil([&] { return model->rowCount(root) >= names.size(); }, 20s)) return false;
  list->clearSelection();
  for (const QString& name : names) {
    const QModelIndex index = model->index(folder + QLatin1Char('/') + name);
    if (!index.isValid()) return false;
    list->selectionModel()->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
  auto* box = dialog->findChild<QDialogButtonBox*>();
  QAbstractButton* accept = box ? box->button(QDialogButtonBox::Open) : nullptr;
  if (!accept) accept = box ? box->buttons().value(0) : nullptr;
  if (!accept || !accept->isEnabled()) return false;
  accept->click();
  return true;
}

void cancelDialog(QFileDialog* dialog) {
  auto* box = dialog->findChild<QDialogButtonBox*>();
  box->button(QDialogButtonBox::Cancel)->click();
}

void press(QWidget* widget, int key) {
  QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
  QApplication::sendEvent(widget, &down);
}

class SettingsDialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = env("HOME") + "/settings-dialogs-" + info->name();
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    settings_ = std::make_unique<AppSettings>(UserDefaults(dir_ + "/defaults.json"), env("HOME"));
  }
  std::string dir_;
  std::unique_ptr<AppSettings> settings_;
};

TEST_F(SettingsDialogsTest, FolderDialogAddsSeveralFoldersOnceAndCancelAddsNone) {
  for (const char* name : {"alpha", "beta", "gamma"}) fs::create_directories(dir_ + "/" + name);
  settings_->setWatchedFolders({dir_ + "/beta"});
  FolderIndex index([this] { return settings_->watchedFolders(); });
  QWidget window;
  window.setWindowTitle("Watched");
  auto* section = new WatchedFoldersSection(settings_.get(), &index, &window);
  window.resize(560, 300);
  section->resize(560, 300);
  window.show();
  ASSERT_TRUE(waitUntil([&] { return findWindow("Watched") != 0; }, 20s));

  section->addButton()->click();
  ASSERT_TRUE(waitUntil([&] { return section->folderDialog() && section->folderDialog()->isVisible(); }, 20s));
  EXPECT_EQ(section->folderDialog()->windowModality(), Qt::WindowModal);
  ASSERT_TRUE(chooseInDialog(section->folderDialog(), QString::fromStdString(dir_), {"gamma", "alpha", "beta"}));
  ASSERT_TRUE(waitUntil([&] { return settings_->watchedFolders().size() == 3u; }, 20s));
  std::vector<std::string> got = settings_->watchedFolders();
  EXPECT_EQ(got[0], dir_ + "/beta");
  std::sort(got.begin() + 1, got.end());
  EXPECT_EQ(got[1], dir_ + "/alpha");
  EXPECT_EQ(got[2], dir_ + "/gamma");

  ASSERT_TRUE(waitUntil([&] { return section->folderDialog() == nullptr; }, 20s));
  section->addButton()->click();
  ASSERT_TRUE(waitUntil([&] { return section->folderDialog() && section->folderDialog()->isVisible(); }, 20s));
  cancelDialog(section->folderDialog());
  ASSERT_TRUE(waitUntil([&] { return section->folderDialog() == nullptr; }, 20s));
  EXPECT_EQ(settings_->watchedFolders().size(), 3u);
}

TEST_F(SettingsDialogsTest, FileDialogAddsFilesInOrderWithoutDuplicates) {
  for (const char* name : {"a.md", "b.txt", "c.csv"}) std::ofstream(dir_ + "/" + name) << name;
  ProjectsSettings page(settings_.get());
  page.setWindowTitle("Projects");
  page.resize(620, 700);
  page.show();
  ASSERT_TRUE(waitUntil([&] { return findWindow("Projects") != 0; }, 20s));
  page.newButton()->click();
  const std::string id = settings_->projects()[0].id;
  page.rows()[0].addFiles->click();
  ASSERT_TRUE(waitUntil([&] { return page.fileDialog() && page.fileDialog()->isVisible(); }, 20s));
  EXPECT_EQ(page.fileDialog()->fileMode(), QFileDialog::ExistingFiles);
  ASSERT_TRUE(chooseInDialog(page.fileDialog(), QString::fromStdString(dir_), {"a.md", "b.txt", "c.csv"}));
  ASSERT_TRUE(waitUntil([&] { return settings_->projects()[0].files.size() == 3u; }, 20s));
  ASSERT_TRUE(waitUntil([&] { return page.fileDialog() == nullptr; }, 20s));
  page.rows()[0].addFiles->click();
  ASSERT_TRUE(waitUntil([&] { return page.fileDialog() && page.fileDialog()->isVisible(); }, 20s));
  ASSERT_TRUE(chooseInDialog(page.fileDialog(), QString::fromStdString(dir_), {"b.txt"}));
  ASSERT_TRUE(waitUntil([&] { return page.fileDialog() == nullptr; }, 20s));
  EXPECT_EQ(settings_->projects()[0].files.size(), 3u);
  EXPECT_EQ(settings_->projects()[0].id, id);
}

TEST_F(SettingsDialogsTest, ConfirmationAndSheetsAnswerTheirKeys) {
  MemoryStore store(dir_ + "/Memory.json", [] { return true; });
  store.add("One fact");
  QWidget window;
  window.setWindowTitle("Memory");
  auto* memory = new MemorySection(&store, settings_.get(), &window);
  memory->resize(560, 400);
  window.resize(560, 400);
  window.show();
  ASSERT_TRUE(waitUntil([&] { return findWindow("Memory") != 0; }, 20s));
  memory->forgetButton()->click();
  ASSERT_TRUE(waitUntil([&] { return memory->confirmation() && memory->confirmation()->isVisible(); }, 20s));
  press(memory->confirmation(), Qt::Key_Escape);
  ASSERT_TRUE(waitUntil([&] { return memory->confirmation() == nullptr; }, 20s));
  EXPECT_EQ(store.items().size(), 1u);

  // The server editor: Escape cancels, Return saves.
  auto previous = Keychain::useStore(makeMemorySecretStore());
  {
    KeychainCache keychain;
    MCPHub hub(MCPHub::appServices());
    settings_->setMcpServers({});
    ConnectionsSettings::Sources s;
    s.settings = settings_.get();
    s.hub = &hub;
    s.keychain = &keychain;
    ConnectionsSettings page(s);
    page.setWindowTitle("Connections");
    page.resize(620, 700);
    page.show();
    ASSERT_TRUE(waitUntil([&] { return findWindow("Connections") != 0; }, 20s));
    page.addServer();
    ASSERT_TRUE(waitUntil([&] { return page.editor() && page.editor()->isVisible(); }, 20s));
    press(page.editor(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return page.editor() == nullptr; }, 20s));
    EXPECT_TRUE(settings_->mcpServers().empty());
    page.addServer();
    ASSERT_TRUE(waitUntil([&] { return page.editor() && page.editor()->isVisible(); }, 20s));
    page.editor()->nameField()->setFocus();
    page.editor()->nameField()->setText(QStringLiteral("Tools"));
    emit page.editor()->nameField()->textEdited(QStringLiteral("Tools"));
    page.editor()->commandField()->setText(QStringLiteral("/nonexistent/tools"));
    emit page.editor()->commandField()->textEdited(QStringLiteral("/nonexistent/tools"));
    press(page.editor()->nameField(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return page.editor() == nullptr; }, 20s));
    ASSERT_EQ(settings_->mcpServers().size(), 1u);
    hub.stopAll();
  }
  Keychain::useStore(previous);
}

TEST_F(SettingsDialogsTest, OpenFolderAndEditGoThroughTheRegisteredHandlers) {
  // A handler for folders and text, registered in the session's data folder.
  const fs::path log = dir_ + "/opened.log";
  const fs::path script = dir_ + "/opener.sh";
  std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << log.string() << "'\n";
  fs::permissions(script, fs::perms::owner_all);
  const fs::path apps = fs::path(env("XDG_DATA_HOME")) / "applications";
  fs::create_directories(apps);
  std::ofstream(apps / "velmo-test-opener.desktop")
      << "[Desktop Entry]\nType=Application\nName=Opener\nExec=" << script.string()
      << " %f\nMimeType=inode/directory;text/plain;text/markdown;\nNoDisplay=true\n";
  ASSERT_EQ(run({"xdg-mime", "default", "velmo-test-opener.desktop", "inode/directory", "text/plain",
                 "text/markdown"})
                .status,
            0);

  const std::string own = dir_ + "/data/Velmo/Skills";
  fs::create_directories(own + "/tidy");
  std::ofstream(own + "/tidy/SKILL.md") << "---\nname: tidy\ndescription: \"Tidies.\"\n---\n\n# tidy\n";
  HandheldForm form;
  form.setWindowTitle("Skills");
  SkillsSection::Sources sources;
  sources.env = VelmoSkills::Environment{settings_.get(), UserDefaults(dir_ + "/defaults.json"), own,
                                         {{own, Skill::Source::velmo}}, dir_ + "/meetings"};
  auto* skills = new SkillsSection(&form, sources);
  form.resize(620, 600);
  form.show();
  ASSERT_TRUE(waitUntil([&] { return skills->rows().size() == 1u; }, 20s));
  skills->openFolderButton()->click();
  ASSERT_TRUE(waitUntil([&] { return readAll(log).find(own + "\n") != std::string::npos; }, 30s)) << readAll(log);
  skills->edit(skills->rows()[0].skill);
  ASSERT_TRUE(waitUntil([&] { return readAll(log).find(own + "/tidy/SKILL.md\n") != std::string::npos; }, 30s))
      << readAll(log);
}

// The Agent page's folder chooser: Qt's own dialog opens at the stored
// folder with "~" expanded; Cancel keeps the value, a chosen folder is stored
// as its absolute path.
TEST_F(SettingsDialogsTest, WorkingDirectoryChooserOpensAtTheStoredFolderAndStoresAnAbsolutePath) {
  const std::string home = env("HOME");
  fs::create_directories(home + "/Projects/velmo");
  settings_->setWorkingDirectory("~/Projects");
  auto previous = Keychain::useStore(makeMemorySecretStore());
  {
    KeychainCache keychain;
    AgentSettings::Sources s;
    s.settings = settings_.get();
    s.keychain = &keychain;
    AgentSettings page(std::move(s));
    page.setWindowTitle("Agent");
    page.resize(620, 900);
    page.show();
    ASSERT_TRUE(waitUntil([&] { return findWindow("Agent") != 0; }, 20s));

    page.chooseButton()->click();
    ASSERT_TRUE(waitUntil([&] { return page.folderDialog() && page.folderDialog()->isVisible(); }, 20s));
    EXPECT_EQ(page.folderDialog()->windowModality(), Qt::WindowModal);
    EXPECT_EQ(page.folderDialog()->directory().absolutePath(), QString::fromStdString(home + "/Projects"));
    cancelDialog(page.folderDialog());
    ASSERT_TRUE(waitUntil([&] { return page.folderDialog() == nullptr; }, 20s));
    EXPECT_EQ(settings_->workingDirectory(), "~/Projects");

    page.chooseButton()->click();
    ASSERT_TRUE(waitUntil([&] { return page.folderDialog() && page.folderDialog()->isVisible(); }, 20s));
    ASSERT_TRUE(chooseInDialog(page.folderDialog(), QString::fromStdString(home + "/Projects"), {"velmo"}));
    ASSERT_TRUE(waitUntil([&] { return settings_->workingDirectory() == home + "/Projects/velmo"; }, 20s));
    EXPECT_EQ(page.workingDirectoryLabel()->fullText(), QString::fromStdString(home + "/Projects/velmo"));
    keychain.stop();
  }
  Keychain::useStore(previous);
}

}  // namespace
}  // namespace velmo::test::x11
