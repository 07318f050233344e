// Exporting the data folder: a folder filled through the app's own stores is
// archived and read back with Python's zipfile; failures leave the
// destination as it was; the save dialog proposes the UTC date.
#include "app/guides/legal/my_data.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QFileDialog>
#include <QSignalSpy>
#include <filesystem>
#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

#include "app/foundation/app_settings.h"
#include "app/foundation/toast.h"
#include "app/look/fonts.h"
#include "app/providers/usage_store.h"
#include "app/quick/clipboard_store.h"
#include "app/quick/sticky_note_store.h"
#include "app/search/memory_store.h"
#include "app/skills/velmo_skills.h"
#include "core/data_archive.h"
#include "core/file_io.h"
#include "core/history.h"
#include "core/process.h"
#include "platform/pasteboard.h"
#include "platform/workspace.h"
#include "ordinary_user.h"
#include "qt/test_home.h"
#include "qt/wait_until.h"

namespace velmo {
namespace VELMO_UNITY_ID {

namespace fs = std::filesystem;
using testing::waitUntil;

std::string readBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// One entry of an archive as Python's zipfile reads it.
struct Entry {
  unsigned mode = 0;  // st_mode from the external attributes
  bool utf8 = false;  // the general purpose flag's UTF-8 bit
  std::string bytes;
};

// Every entry of the archive by name, read by Python's zipfile.
std::map<std::string, Entry> readArchive(const fs::path& archive) {
  static const char* script =
      "import sys, zipfile\n"
      "with zipfile.ZipFile(sys.argv[1]) as z:\n"
      "    for i in z.infolist():\n"
      "        print(i.filename.encode().hex(), i.external_attr >> 16, int(bool(i.flag_bits & 0x800)),\n"
      "              z.read(i).hex() or '-')\n";
  process::Options options;
  options.executable = "/usr/bin/python3";
  options.arguments = {"-c", script, archive.string()};
  process::RunLimits limits;
  limits.mergeErrors = false;
  const auto result = process::run(options, limits);
  EXPECT_EQ(result.status, 0) << result.errors.bytes();
  std::map<std::string, Entry> entries;
  if (result.status != 0) return entries;
  const auto unhex = [](const std::string& hex) {
    std::string bytes;
    if (hex == "-") return bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
  };
  std::istringstream lines(result.output.bytes());
  std::string name;
  Entry entry;
  std::string bytes;
  while (lines >> name >> entry.mode >> entry.utf8 >> bytes) {
    entry.bytes = unhex(bytes);
    entries[unhex(name)] = entry;
  }
  return entries;
}

unsigned modeOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode;
}

class MyDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    base_ = fs::path(testing::testHome()) / ("export-" + std::string(info->name()));
    fs::remove_all(base_);
    data_ = base_ / "data" / "Velmo";
    file_io::createPrivateDirectories(data_.string());
    fs::create_directories(base_ / "out");
  }
  void TearDown() override { exporter_.setAfterWalk({}); }

  // Exports and waits for the outcome.
  bool exportTo(const fs::path& destination) {
    QSignalSpy spy(&exporter_, &DataExporter::finished);
    exporter_.start(data_.string(), destination.string());
    EXPECT_TRUE(waitUntil([&] { return spy.count() == 1; }, std::chrono::seconds(60)));
    return spy.count() == 1 && spy.at(0).at(0).toBool();
  }

  // What lies in a folder, by name.
  static std::set<std::string> listing(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
  }

  fs::path base_;
  fs::path data_;
  DataExporter exporter_;
};

TEST_F(MyDataTest, TheArchiveHoldsEveryFileUnderOneTopFolderAndNoLinkTarget) {
  // Filled the way the app fills it.
  HistoryStore history(HistoryStore::defaultDirectory((base_ / "data").string()));
  ConversationRecord chat;
  chat.id = "0F8E5B3C-8E0F-4C53-A0A9-6F1D6E39E1A1";
  chat.created = chat.updated = dates::fromUnixSeconds(1'800'000'000);
  chat.turns = {ConversationRecord::Turn{"Where is the café?", "Round the corner."}};
  history.save(chat);
  MemoryStore memory((data_ / "Memory.json").string(), [] { return true; });
  ASSERT_TRUE(memory.add("I live in Lisbon"));
  memory.waitForWrites();
  StickyNoteStore notes((data_ / "StickyNotes.json").string());
  ASSERT_TRUE(notes.add("Buy milk", StickyNote::Color::green));
  notes.saveNow();
  notes.waitForWrites();
  Pasteboard board;
  InMemoryWorkspace workspace;
  ClipboardStore clipboard((data_ / "Clipboard.json").string(), board, &workspace);
  ASSERT_TRUE(waitUntil([&] { return clipboard.isLoaded(); }));
  clipboard.setItems({ClipboardStore::Item{"6A1D1E5B-4C7B-4B1F-9E0E-0C5E9D1C2B3A", "copied password?",
                                           dates::fromUnixSeconds(1'800'000'100), std::string("Files")}});
  clipboard.save();
  clipboard.waitForWrites();
  UsageStore usage((data_ / "Usage.json").string());
  usage.record({120, 30, std::nullopt}, Provider::openAI, true, dates::fromUnixSeconds(1'800'000'200));
  usage.save();
  usage.flush();
  fs::create_directories(data_ / "Meetings");
  file_io::writePrivateFile((data_ / "Meetings" / "A6C1E8F0-1B2C-4D3E-8F90-112233445566.json").string(),
                            R"({"id":"A6C1E8F0-1B2C-4D3E-8F90-112233445566","title":"Stand-up",)"
                            R"("startedAt":"2026-12-10T09:00:00Z","segments":[]})");
  AppSettings settings(UserDefaults((base_ / "defaults.json").string()), (base_ / "data").string());
  const std::string skill =
      VelmoSkills::create("Trip planner", "When I plan a trip", "Ask for dates first.",
                          VelmoSkills::Environment{&settings, UserDefaults((base_ / "defaults.json").string()),
                                                   (data_ / "Skills").string(), {}, (data_ / "Meetings").string()});
  ASSERT_TRUE(fs::exists(skill));
  // A skill that links to a private key outside the folder, absolutely and
  // by a path that climbs out.
  fs::create_directories(base_ / "outside");
  std::ofstream(base_ / "outside" / "id_ed25519") << "PRIVATE KEY";
  const fs::path skillFolder = fs::path(skill).parent_path();
  fs::create_symlink(base_ / "outside" / "id_ed25519", skillFolder / "key");
  fs::create_symlink("../../../outside/id_ed25519", skillFolder / "relative-key");
  fs::create_directory_symlink(base_ / "outside", data_ / "outside-folder");
  // No data: a FIFO, a socket and an atomic write under way.
  ASSERT_EQ(::mkfifo((data_ / "pipe").c_str(), 0600), 0);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socketPath = (data_ / "sock").string();
  ASSERT_LT(socketPath.size(), sizeof(address.sun_path));
  std::strcpy(address.sun_path, socketPath.c_str());
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  std::ofstream(data_ / ".Memory.json.AbCdEf123456.tmp") << "half";
  std::ofstream(data_ / "naïve café.txt") << "ü";

  const fs::path archive = base_ / "out" / "Velmo data.zip";
  ASSERT_TRUE(exportTo(archive));
  ::close(sock);
  EXPECT_EQ(modeOf(archive) & 07777, 0600u);
  EXPECT_EQ(Toast::shared().model().text, QStringLiteral("Exported your Velmo data"));
  EXPECT_EQ(Toast::shared().model().symbol, QStringLiteral("archivebox"));
  ASSERT_TRUE(Toast::shared().model().action.has_value());
  EXPECT_EQ(Toast::shared().model().action->title, QStringLiteral("Show"));
  EXPECT_EQ(Toast::shared().pendingHideMilliseconds(), 5000);

  const auto entries = readArchive(archive);
  ASSERT_TRUE(entries.contains("Velmo/"));
  EXPECT_EQ(entries.at("Velmo/").mode, unsigned(S_IFDIR | 0700));
  std::set<std::string> expected = {"Velmo/"};
  for (auto it = fs::recursive_directory_iterator(data_); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path& path = it->path();
    const std::string name = "Velmo/" + path.lexically_relative(data_).generic_string();
    const unsigned mode = modeOf(path);
    if (S_ISFIFO(mode) || S_ISSOCK(mode) || file_io::isAtomicWriteTemporary(path.filename().string())) {
      EXPECT_FALSE(entries.contains(name)) << name;
      continue;
    }
    const std::string key = S_ISDIR(mode) ? name + "/" : name;
    expected.insert(key);
    ASSERT_TRUE(entries.contains(key)) << key;
    const Entry& entry = entries.at(key);
    EXPECT_EQ(entry.mode, mode) << key;
    if (S_ISREG(mode)) {
      EXPECT_EQ(entry.bytes, readBytes(path)) << key;
    } else if (S_ISLNK(mode)) {
      EXPECT_EQ(entry.bytes, fs::read_symlink(path).string()) << key;
    }
  }
  std::set<std::string> names;
  for (const auto& [name, entry] : entries) {
    names.insert(name);
    EXPECT_TRUE(name.starts_with("Velmo/")) << name;
    EXPECT_EQ(fs::path(name).lexically_normal().generic_string(), name) << "no '..' or '.' in " << name;
    EXPECT_EQ(entry.bytes.find("PRIVATE KEY"), std::string::npos) << name << " carries the linked key";
    // ASCII names need no mark; others carry the UTF-8 one.
    const bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return (c & 0x80) == 0; });
    EXPECT_EQ(entry.utf8, !ascii) << name;
  }
  EXPECT_EQ(names, expected);
  EXPECT_TRUE(entries.contains("Velmo/naïve café.txt"));
  EXPECT_EQ(entries.at("Velmo/outside-folder").mode, unsigned(S_IFLNK | 0777));
  EXPECT_FALSE(entries.contains("Velmo/outside-folder/id_ed25519")) << "a linked folder is not walked";
}

TEST_F(MyDataTest, AFileThatVanishesFailsAndLeavesTheDestinationAsItWas) {
  std::ofstream(data_ / "Memory.json") << "[]";
  std::ofstream(data_ / "Clipboard.json") << "[]";
  const std::string old = "an older archive";
  std::ofstream(base_ / "out" / "old.zip") << old;
  ::chmod((base_ / "out" / "old.zip").c_str(), 0640);
  exporter_.setAfterWalk([this](std::stop_token) { fs::remove(data_ / "Clipboard.json"); });
  struct Case {
    const char* what;
    fs::path destination;
  };
  const Case cases[] = {{"a new file", base_ / "out" / "new.zip"}, {"an old file", base_ / "out" / "old.zip"}};
  for (const Case& c : cases) {
    std::ofstream(data_ / "Clipboard.json") << "[]";
    EXPECT_FALSE(exportTo(c.destination)) << c.what;
    EXPECT_EQ(Toast::shared().model().text, QStringLiteral("Couldn't export your data.")) << c.what;
    EXPECT_EQ(Toast::shared().model().symbol, QStringLiteral("exclamationmark.circle"));
    EXPECT_FALSE(Toast::shared().model().action.has_value());
    EXPECT_EQ(listing(base_ / "out"), std::set<std::string>{"old.zip"}) << c.what << ": no new file, no temporary";
    EXPECT_EQ(readBytes(base_ / "out" / "old.zip"), old);
    EXPECT_EQ(modeOf(base_ / "out" / "old.zip") & 07777, 0640u);
  }
}

TEST_F(MyDataTest, AnUnreadableFileOrAMissingFolderFails) {
  std::ofstream(data_ / "Memory.json") << "[]";
  // A folder that isn't there (root runs the tests, so no chmod here).
  EXPECT_FALSE(exportTo(base_ / "nowhere" / "data.zip"));
  EXPECT_FALSE(fs::exists(base_ / "nowhere"));
  // A file of the walk replaced by a link before it is read: not followed.
  exporter_.setAfterWalk([this](std::stop_token) {
    fs::remove(data_ / "Memory.json");
    fs::create_symlink("/etc/hostname", data_ / "Memory.json");
  });
  EXPECT_FALSE(exportTo(base_ / "out" / "data.zip"));
  EXPECT_TRUE(listing(base_ / "out").empty());
}

// Files and folders of the data folder that the user can't read (mode 000,
// as an ordinary user meets them) are left out; the archive holds the rest,
// and the toast names what it left out.
TEST_F(MyDataTest, WhatCantBeReadIsLeftOutAndNamed) {
  const test::OrdinaryUserFiles ordinaryUser;
  const auto put = [&](const fs::path& path, const std::string& bytes, fs::perms perms) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << bytes;
    fs::permissions(path, perms);
  };
  const fs::perms none = fs::perms::none;
  const fs::perms mine = fs::perms::owner_read | fs::perms::owner_write;
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, fs::perms>> files;  // under the folder, then the folders' modes
    std::vector<std::string> kept;
    std::vector<std::string> leftOut;  // as the log names them
    QString toast;
  };
  const std::vector<Case> cases = {
      {"one file", {{"Memory.json", none}, {"StickyNotes.json", mine}}, {"Velmo/StickyNotes.json"}, {"Memory.json"},
       QStringLiteral("Exported without Memory.json, which Velmo couldn't read.")},
      {"files and a folder",
       {{"Memory.json", none},
        {"History/AAAAAAAA-0000-4000-8000-000000000001.json", mine},
        {"History/BBBBBBBB-0000-4000-8000-000000000002.json", none},
        {"Meetings/notes.json", mine},
        {"Meetings", none},
        {"Usage.json", none},
        {"StickyNotes.json", mine}},
       {"Velmo/History/AAAAAAAA-0000-4000-8000-000000000001.json", "Velmo/StickyNotes.json"},
       {"History/BBBBBBBB-0000-4000-8000-000000000002.json", "Meetings", "Memory.json", "Usage.json"},
       QStringLiteral("Exported without what Velmo couldn't read: 1 file in History and 3 more.")},
      {"files in one folder",
       {{"History/AAAAAAAA-0000-4000-8000-000000000001.json", none},
        {"History/BBBBBBBB-0000-4000-8000-000000000002.json", none},
        {"History/CCCCCCCC-0000-4000-8000-000000000003.json", mine}},
       {"Velmo/History/CCCCCCCC-0000-4000-8000-000000000003.json"},
       {"History/AAAAAAAA-0000-4000-8000-000000000001.json", "History/BBBBBBBB-0000-4000-8000-000000000002.json"},
       QStringLiteral("Exported without what Velmo couldn't read: 2 files in History.")},
      {"a folder that can be listed but not entered",
       {{"Meetings/one.json", mine}, {"Meetings/two.json", mine}, {"Meetings", fs::perms::owner_read}, {"Memory.json", mine}},
       {"Velmo/Memory.json"},
       {"Meetings/one.json", "Meetings/two.json"},
       QStringLiteral("Exported without what Velmo couldn't read: 2 files in Meetings.")},
  };
  Fonts::installAppFont();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(data_);
    file_io::createPrivateDirectories(data_.string());
    for (const auto& [name, perms] : c.files) {
      if (fs::is_directory(data_ / name)) {
        fs::permissions(data_ / name, perms);
      } else {
        put(data_ / name, "{\"held\": \"" + name + "\"}", perms);
      }
    }

    const fs::path archive = base_ / "out" / (std::string(c.what) + ".zip");
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(exportTo(archive));
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(Toast::shared().model().text, c.toast);
    ASSERT_TRUE(Toast::shared().model().action.has_value());
    EXPECT_EQ(Toast::shared().model().action->title, QStringLiteral("Show"));
    // The sentence fits its toast beside "Show"; the log names each one.
    EXPECT_EQ(Toast::shared().lines().join(QLatin1Char(' ')), c.toast)
        << Toast::shared().lines().join(QLatin1Char('|')).toStdString();
    for (const std::string& name : c.leftOut) {
      EXPECT_NE(log.find("the data export left out " + name + ", which couldn't be read: Permission denied"),
                std::string::npos)
          << log;
    }

    std::set<std::string> files;
    for (const auto& [name, entry] : readArchive(archive)) {
      if (name.ends_with("/")) continue;
      files.insert(name);
      EXPECT_EQ(entry.bytes, "{\"held\": \"" + name.substr(6) + "\"}") << name;
    }
    EXPECT_EQ(files, std::set<std::string>(c.kept.begin(), c.kept.end()));
    if (fs::exists(data_ / "Meetings")) fs::permissions(data_ / "Meetings", fs::perms::owner_all);
  }
}

// The settings file kept as a link into a folder of the user's own
// configuration files is read where it leads; unreadable, it is left out.
TEST_F(MyDataTest, TheSettingsFileIsReadThroughItsLink) {
  const test::OrdinaryUserFiles ordinaryUser;
  std::ofstream(data_ / "Memory.json") << "[]";
  fs::create_directories(base_ / "dotfiles");
  std::ofstream(base_ / "dotfiles" / "velmo.json") << R"({"theme": "dark"})";
  fs::create_symlink(base_ / "dotfiles" / "velmo.json", base_ / "defaults.json");
  const auto exportWithSettings = [&](const fs::path& destination) {
    QSignalSpy spy(&exporter_, &DataExporter::finished);
    exporter_.start(data_.string(), destination.string(),
                    {DataArchive::Extra{(base_ / "defaults.json").string(), MyData::settingsEntry}});
    EXPECT_TRUE(waitUntil([&] { return spy.count() == 1; }, std::chrono::seconds(60)));
    return spy.count() == 1 && spy.at(0).at(0).toBool();
  };
  ASSERT_TRUE(exportWithSettings(base_ / "out" / "linked.zip"));
  EXPECT_EQ(Toast::shared().model().text, QStringLiteral("Exported your Velmo data"));
  const auto entries = readArchive(base_ / "out" / "linked.zip");
  ASSERT_TRUE(entries.contains("Velmo/Settings/defaults.json"));
  EXPECT_EQ(entries.at("Velmo/Settings/defaults.json").bytes, R"({"theme": "dark"})");

  fs::permissions(base_ / "dotfiles" / "velmo.json", fs::perms::none);
  ASSERT_TRUE(exportWithSettings(base_ / "out" / "unreadable.zip"));
  EXPECT_EQ(Toast::shared().model().text,
            QStringLiteral("Exported without what Velmo couldn't read: 1 file in Settings."));
  EXPECT_FALSE(readArchive(base_ / "out" / "unreadable.zip").contains("Velmo/Settings/defaults.json"));
}

TEST_F(MyDataTest, AnArchiveSavedInsideTheFolderNeverHoldsItself) {
  std::ofstream(data_ / "Memory.json") << "[\"x\"]";
  const fs::path inside = data_ / "export.zip";
  ASSERT_TRUE(exportTo(inside));
  // Again, over the first one, which is now part of the folder.
  ASSERT_TRUE(exportTo(inside));
  const auto entries = readArchive(inside);
  EXPECT_FALSE(entries.contains("Velmo/export.zip"));
  for (const auto& [name, entry] : entries) EXPECT_FALSE(name.starts_with("Velmo/.export.zip")) << name;
  EXPECT_TRUE(entries.contains("Velmo/Memory.json"));
  EXPECT_EQ(modeOf(inside) & 07777, 0600u);
}

TEST_F(MyDataTest, DestroyingTheExporterMidWayDiscardsTheArchive) {
  std::ofstream(data_ / "Memory.json") << "[]";
  std::atomic<bool> walked = false;
  auto exporter = std::make_unique<DataExporter>();
  QSignalSpy spy(exporter.get(), &DataExporter::finished);
  // The worker holds on between walking and writing until it is told to stop.
  exporter->setAfterWalk([&](std::stop_token stop) {
    walked = true;
    while (!stop.stop_requested()) std::this_thread::yield();
  });
  exporter->start(data_.string(), (base_ / "out" / "quit.zip").string());
  ASSERT_TRUE(waitUntil([&] { return walked.load(); }));
  ASSERT_FALSE(listing(base_ / "out").empty()) << "the archive is under way";
  exporter.reset();
  QCoreApplication::processEvents();
  EXPECT_EQ(spy.count(), 0) << "no toast after a quit";
  EXPECT_TRUE(listing(base_ / "out").empty());
}

TEST(MyDataName, TheDateIsTakenInUTC) {
  // 00:30 in Tokyo on 11 December 2026 is 15:30 UTC on the 10th.
  const char* zone = std::getenv("TZ");
  const std::string saved = zone ? zone : "";
  ::setenv("TZ", "Asia/Tokyo", 1);
  ::tzset();
  EXPECT_EQ(MyData::proposedName(*dates::parseISO8601("2026-12-11T00:30:00+09:00")),
            QStringLiteral("Velmo data 2026-12-10.zip"));
  EXPECT_EQ(MyData::proposedName(*dates::parseISO8601("2026-12-10T23:59:59Z")),
            QStringLiteral("Velmo data 2026-12-10.zip"));
  if (zone) {
    ::setenv("TZ", saved.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

TEST(MyDataDialog, ProposesTheNameForZipArchivesOnlyInTheDocumentsFolder) {
  // The user's Documents folder as the desktop names it, not the app's
  // working folder.
  const fs::path config = fs::path(testing::testHome()) / "dialog-config";
  const fs::path papers = fs::path(testing::testHome()) / "Papers";
  fs::create_directories(config);
  fs::create_directories(papers);
  std::ofstream(config / "user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"" << papers.string() << "\"\n";
  const std::string savedConfig = std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "";
  ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  QFileDialog* dialog = MyData::makeSaveDialog(QStringLiteral("Velmo data 2026-12-10.zip"));
  ::setenv("XDG_CONFIG_HOME", savedConfig.c_str(), 1);
  EXPECT_EQ(dialog->directory().absolutePath().toStdString(), papers.string());
  EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
  EXPECT_EQ(dialog->defaultSuffix(), QStringLiteral("zip"));
  EXPECT_EQ(dialog->nameFilters(), QStringList{QStringLiteral("Zip archives (*.zip)")});
  EXPECT_TRUE(dialog->testAttribute(Qt::WA_DeleteOnClose));
  delete dialog;
}

TEST_F(MyDataTest, ACancelledDialogWritesNothing) {
  ::setenv("XDG_DATA_HOME", (base_ / "data").c_str(), 1);
  const int shownBefore = Toast::shared().generation();
  QPointer<QFileDialog> dialog = MyData::exportData();
  ASSERT_TRUE(dialog);
  EXPECT_TRUE(dialog->selectedFiles().value(0).endsWith(MyData::proposedName(dates::now())));
  dialog->setDirectory(QString::fromStdString((base_ / "out").string()));
  dialog->reject();
  ASSERT_TRUE(waitUntil([&] { return dialog.isNull(); }));
  QCoreApplication::processEvents();
  EXPECT_EQ(DataExporter::shared().running(), 0);
  EXPECT_EQ(Toast::shared().generation(), shownBefore);
  EXPECT_TRUE(listing(base_ / "out").empty());
  ::setenv("XDG_DATA_HOME", (fs::path(testing::testHome()) / "data").c_str(), 1);
}

TEST_F(MyDataTest, AChosenFileIsExported) {
  ::setenv("XDG_DATA_HOME", (base_ / "data").c_str(), 1);
  std::ofstream(data_ / "Memory.json") << "[]";
  // Projects (and routines and actions) live in the settings file, outside
  // the data folder; they are the user's data too.
  UserDefaults::standard().set("projects", std::string(R"([{"id":"5E1C0A4B-2D3E-4F50-8A9B-0C1D2E3F4A5B",)"
                                                        R"("name":"Thesis","instructions":"","files":[]}])"));
  UserDefaults::standard().flush();
  QPointer<QFileDialog> dialog = MyData::exportData();
  ASSERT_TRUE(dialog);
  QSignalSpy spy(&DataExporter::shared(), &DataExporter::finished);
  const QString chosen = QString::fromStdString((base_ / "out" / "mine").string());
  emit dialog->fileSelected(chosen + QStringLiteral(".zip"));
  dialog->close();
  ASSERT_TRUE(waitUntil([&] { return spy.count() == 1; }, std::chrono::seconds(60)));
  EXPECT_TRUE(spy.at(0).at(0).toBool());
  const auto entries = readArchive(base_ / "out" / "mine.zip");
  EXPECT_TRUE(entries.contains("Velmo/Memory.json"));
  ASSERT_TRUE(entries.contains("Velmo/Settings/defaults.json"));
  EXPECT_EQ(entries.at("Velmo/Settings/defaults.json").bytes, readBytes(UserDefaults::standard().path()));
  EXPECT_NE(entries.at("Velmo/Settings/defaults.json").bytes.find("Thesis"), std::string::npos);
  UserDefaults::standard().remove("projects");
  ::setenv("XDG_DATA_HOME", (fs::path(testing::testHome()) / "data").c_str(), 1);
}

}  // namespace
}  // namespace velmo
