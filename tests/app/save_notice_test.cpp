#include "app/foundation/save_notice.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>
#include <cerrno>
#include <string>
#include <vector>

#include "core/save_failures.h"
#include "qt/wait_until.h"

namespace velmo {
namespace VELMO_UNITY_ID {

using testing::waitUntil;

const std::string kHome = "/home/ana";

// Hands over what the failures' listener posted to the GUI thread.
void drain() {
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

// What the toast says: the folder and the reason, in the user's words.
TEST(SaveNotice, SaysWhichFolderAndWhy) {
  struct Case {
    const char* name;
    std::vector<SaveFailure> failures;
    std::string text;
  };
  const Case cases[] = {
      {"a full disk", {{kHome + "/.local/share/Velmo/Memory.json", "No space left on device", ENOSPC}},
       "Not saved yet: the disk that holds ~/.local/share/Velmo is full. Velmo tries again when there's room, and "
       "as it quits."},
      {"a quota used up", {{kHome + "/.local/share/Velmo/History/A.json", "Disk quota exceeded", EDQUOT}},
       "Not saved yet: the disk that holds ~/.local/share/Velmo/History is full. Velmo tries again when there's "
       "room, and as it quits."},
      {"a read-only home, two folders",
       {{kHome + "/.config/Velmo/defaults.json", "Read-only file system", EROFS},
        {kHome + "/.local/share/Velmo/StickyNotes.json", "Read-only file system", EROFS},
        {kHome + "/.local/share/Velmo/Memory.json", "Read-only file system", EROFS}},
       "Nothing can be saved: ~/.config/Velmo and ~/.local/share/Velmo are on a read-only disk. Velmo tries again "
       "now and then, and as it quits."},
      {"no permission", {{"/srv/shared/Velmo/Usage.json", "Permission denied", EACCES}},
       "Nothing can be saved: Velmo may not write in /srv/shared/Velmo. Velmo tries again now and then, and as it "
       "quits."},
      {"another reason", {{kHome + "/Velmo/Clipboard.json", "Input/output error", EIO}},
       "Not saved yet: Velmo couldn't write in ~/Velmo (Input/output error). Velmo tries again now and then, and "
       "as it quits."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SaveNotice::text(c.failures, kHome), c.text);
  }
}

// Told once while it lasts (more failures of the same kind in the same
// folder say nothing new), again for a new folder or reason, withdrawn
// once everything is written; retries are asked for meanwhile.
TEST(SaveNotice, TellsOnceWhileItLastsAndRetries) {
  SaveFailures failures;
  int retries = 0;
  failures.addRetrier([&] { ++retries; });
  std::vector<std::string> shown;
  std::vector<std::string> withdrawn;
  SaveNotice::Services services;
  services.show = [&](const QString& text) { shown.push_back(text.toStdString()); };
  services.withdraw = [&](const QString& text) { withdrawn.push_back(text.toStdString()); };
  services.retryEvery = std::chrono::milliseconds(10);
  services.home = kHome;

  // A failure from before the notice was made is told as it starts.
  failures.failed({kHome + "/.config/Velmo/defaults.json", "Read-only file system", EROFS});
  SaveNotice notice(failures, services);
  ASSERT_TRUE(waitUntil([&] { return shown.size() == 1; }));
  ASSERT_TRUE(waitUntil([&] { return retries >= 2; })) << "retried now and then";

  failures.failed({kHome + "/.config/Velmo/defaults.json", "Read-only file system", EROFS});
  failures.failed({kHome + "/.config/Velmo/other.json", "Read-only file system", EROFS});
  drain();
  EXPECT_EQ(shown.size(), 1u);
  failures.failed({kHome + "/.local/share/Velmo/Memory.json", "Read-only file system", EROFS});
  ASSERT_TRUE(waitUntil([&] { return shown.size() == 2; }));
  EXPECT_EQ(shown[1],
            "Nothing can be saved: ~/.config/Velmo and ~/.local/share/Velmo are on a read-only disk. Velmo tries "
            "again now and then, and as it quits.");
  EXPECT_TRUE(notice.remind());
  ASSERT_TRUE(waitUntil([&] { return shown.size() == 3; }));

  failures.saved(kHome + "/.config/Velmo/defaults.json");
  failures.saved(kHome + "/.config/Velmo/other.json");
  drain();
  EXPECT_TRUE(withdrawn.empty());
  failures.saved(kHome + "/.local/share/Velmo/Memory.json");
  ASSERT_TRUE(waitUntil([&] { return withdrawn.size() == 1; }));
  EXPECT_EQ(withdrawn[0], shown[1]);
  EXPECT_FALSE(notice.remind());
  const int before = retries;
  QTest::qWait(50);
  EXPECT_EQ(retries, before) << "no retries once everything is written";

  // A later failure is news again.
  failures.failed({kHome + "/.config/Velmo/defaults.json", "Read-only file system", EROFS});
  ASSERT_TRUE(waitUntil([&] { return shown.size() == 4; }));
}

}  // namespace
}  // namespace velmo
