// One app per user: the hand-over's wire form, the lock, the socket and its
// permissions, a second start that forwards, and what the listener refuses.
#include "app/shell/single_instance.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <QEventLoop>
#include <QLockFile>
#include <QSocketNotifier>

#include <csignal>
#include <filesystem>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <stdexcept>
#include <cstring>
#include <fstream>
#include <optional>

#include "app/foundation/velmo_folder.h"
#include "core/this_machine.h"
#include "orb_kit.h"
#include "qt/test_home.h"
#include "threads_refused.h"

namespace velmo {
namespace VELMO_UNITY_ID {

using test::waitUntil;

std::string privateFolder(const std::string& name) {
  static int n = 0;
  const std::string folder = velmo::testing::testHome() + "/instance-" + name + "-" + std::to_string(++n);
  std::filesystem::create_directories(folder);
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
  return folder;
}

// The id of a process that has ended.
pid_t goneProcess() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

// Runs a claim on a thread of its own while this thread serves the events
// the listener needs.
SingleInstance::Role claimServing(SingleInstance& instance, const std::vector<std::string>& arguments,
                                  std::chrono::milliseconds wait = std::chrono::seconds(10)) {
  auto future = std::async(std::launch::async, [&] { return instance.claim(arguments, wait); });
  EXPECT_TRUE(waitUntil([&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  return future.get();
}

TEST(SingleInstance, TheWireFormRoundTrips) {
  const std::vector<std::vector<std::string>> lists = {
      {}, {"velmo://ask?q=hi"}, {"", "two\nlines", std::string("nul\0byte", 8), "velmo://note?text=é"}};
  for (const auto& arguments : lists) {
    const std::string message = SingleInstance::encode(arguments);
    EXPECT_EQ(SingleInstance::decode(message), arguments);
    // Every shorter piece is incomplete, never wrong.
    for (std::size_t cut = 0; cut < message.size(); ++cut)
      EXPECT_EQ(SingleInstance::decode(std::string_view(message).substr(0, cut)), std::nullopt) << cut;
  }
  EXPECT_EQ(SingleInstance::encode({"ab"}), "velmo-args 1\n1\n2\nab");
}

TEST(SingleInstance, AHandOverIsDecodedAsItArrives) {
  const std::vector<std::vector<std::string>> lists = {
      {}, {"velmo://ask?q=hi"}, {"", "two\nlines", std::string("nul\0byte", 8), "velmo://note?text=é", ""}};
  for (const auto& arguments : lists) {
    const std::string message = SingleInstance::encode(arguments);
    SCOPED_TRACE(::testing::PrintToString(message));
    // A byte at a time: nothing until the last one.
    InstanceSocket::Decoder byByte;
    for (std::size_t i = 0; i + 1 < message.size(); ++i)
      ASSERT_EQ(byByte.feed(std::string_view(message).substr(i, 1)), std::nullopt) << i;
    EXPECT_EQ(byByte.feed(std::string_view(message).substr(message.size() - 1)), arguments);
    // Cut in two anywhere.
    for (std::size_t cut = 0; cut <= message.size(); ++cut) {
      InstanceSocket::Decoder twoPieces;
      const auto first = twoPieces.feed(std::string_view(message).substr(0, cut));
      EXPECT_EQ(first, cut == message.size() ? std::optional(arguments) : std::nullopt) << cut;
      if (cut < message.size()) {
        EXPECT_EQ(twoPieces.feed(std::string_view(message).substr(cut)), arguments) << cut;
      }
    }
    // Anything after a complete message is refused, also in a later piece.
    InstanceSocket::Decoder more;
    EXPECT_EQ(more.feed(message), arguments);
    EXPECT_THROW(more.feed("x"), std::invalid_argument);
  }
  // A peer that sends something else is refused at its first wrong byte,
  // before it could send more.
  InstanceSocket::Decoder other;
  EXPECT_EQ(other.feed("velmo-"), std::nullopt);
  EXPECT_THROW(other.feed("x"), std::invalid_argument);
  // So is one that sends more than a hand-over holds in all, piece by piece.
  const std::string largest = std::to_string(SingleInstance::maximumMessage);
  InstanceSocket::Decoder endless;
  EXPECT_EQ(endless.feed("velmo-args 1\n2\n" + largest + "\n"), std::nullopt);
  const std::string piece(4096, 'x');
  for (std::size_t sent = 0; sent < SingleInstance::maximumMessage; sent += piece.size())
    ASSERT_EQ(endless.feed(piece), std::nullopt);
  EXPECT_EQ(endless.feed(largest + "\n"), std::nullopt);
  EXPECT_THROW(endless.feed(std::string(100, 'x')), std::invalid_argument);
}

TEST(SingleInstance, MalformedHandOversAreRefused) {
  for (const char* message : {"GET / HTTP/1.1\r\n", "velmo-args 2\n", "velmo-args 1\nx\n", "velmo-args 1\n1\n-1\n",
                              "velmo-args 1\n1\n2\nabc", "velmo-args 1\n99999999999\n",
                              "velmo-args 1\n12345678901234567890123\n"}) {
    EXPECT_THROW(SingleInstance::decode(message), std::invalid_argument) << message;
  }
}

TEST(SingleInstance, ASecondStartHandsItsLinksToTheFirst) {
  const std::string folder = privateFolder("forward");
  SingleInstance first(folder);
  ASSERT_EQ(first.claim({}), SingleInstance::Role::primary);
  std::vector<QStringList> received;
  ASSERT_TRUE(first.listen([&](QStringList arguments) { received.push_back(arguments); }));

  // Only this user may use the socket.
  struct stat info {};
  ASSERT_EQ(::stat(first.socketPath().c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  SingleInstance second(folder);
  EXPECT_EQ(claimServing(second, {"velmo://ask?q=hi", "velmo://notes"}), SingleInstance::Role::forwarded);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0], (QStringList{"velmo://ask?q=hi", "velmo://notes"}));

  SingleInstance third(folder);
  EXPECT_EQ(claimServing(third, {}), SingleInstance::Role::forwarded);
  ASSERT_EQ(received.size(), 2u);
  EXPECT_TRUE(received[1].isEmpty());
}

TEST(SingleInstance, ALockLeftByAnEndedAppIsTakenOver) {
  const std::string folder = privateFolder("stale");
  // A lock file of a process that no longer exists, and its socket file.
  const pid_t gone = goneProcess();
  ASSERT_TRUE(std::filesystem::exists(folder) && gone > 0);
  {
    std::FILE* lock = std::fopen((folder + "/velmo.lock").c_str(), "w");
    std::fprintf(lock, "%d\nvelmo\n%s\n", static_cast<int>(gone), "");
    std::fclose(lock);
  }
  {
    std::FILE* socket = std::fopen((folder + "/velmo.socket").c_str(), "w");
    std::fclose(socket);
  }
  SingleInstance instance(folder);
  EXPECT_EQ(instance.claim({}), SingleInstance::Role::primary);
  EXPECT_TRUE(instance.listen([](QStringList) {}));
}

TEST(SingleInstance, AHolderKilledOutrightLeavesTheLockFree) {
  const std::string folder = privateFolder("killed");
  // A child takes the lock and is killed while holding it: it lets go of
  // nothing itself.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  if (holder == 0) {
    SingleInstance instance(folder);
    const char said = instance.claim({}) == SingleInstance::Role::primary ? 'p' : 'x';
    (void)!::write(ready[1], &said, 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char said = 0;
  ASSERT_EQ(::read(ready[0], &said, 1), 1);
  ::close(ready[0]);
  EXPECT_EQ(said, 'p');
  SingleInstance meanwhile(folder);
  EXPECT_EQ(meanwhile.claim({}, std::chrono::milliseconds(0)), SingleInstance::Role::failed) << "held while it lives";
  ::kill(holder, SIGKILL);
  int status = 0;
  ::waitpid(holder, &status, 0);
  SingleInstance after(folder);
  EXPECT_EQ(after.claim({}), SingleInstance::Role::primary);
}

// An earlier version of the app held its lock through QLockFile: either one
// holding it keeps the other out, and the lock is free again once it goes.
TEST(SingleInstance, AnEarlierVersionsLockAndThisOneKeepEachOtherOut) {
  {
    const std::string folder = privateFolder("earlier-first");
    auto earlier = std::make_unique<QLockFile>(QString::fromStdString(folder + "/velmo.lock"));
    earlier->setStaleLockTime(0);
    ASSERT_TRUE(earlier->tryLock(0));
    SingleInstance later(folder);
    EXPECT_EQ(later.claim({}, std::chrono::milliseconds(0)), SingleInstance::Role::failed);
    earlier.reset();
    EXPECT_EQ(later.claim({}), SingleInstance::Role::primary);
  }
  {
    const std::string folder = privateFolder("earlier-later");
    auto first = std::make_unique<SingleInstance>(folder);
    ASSERT_EQ(first->claim({}), SingleInstance::Role::primary);
    QLockFile earlier(QString::fromStdString(folder + "/velmo.lock"));
    earlier.setStaleLockTime(0);
    EXPECT_FALSE(earlier.tryLock(0)) << "a live holder";
    first.reset();
    // Left by a process that is gone, as after a crash.
    EXPECT_TRUE(earlier.tryLock(0));
  }
}

// A child process that claims the runtime folder `folder` with the data
// folder `data`, says 'p' on `ready` once it is primary, and lives until it
// is killed; it never listens.
pid_t holdingChild(const std::string& folder, const std::string& data, int ready[2]) {
  const pid_t child = ::fork();
  if (child == 0) {
    SingleInstance instance(folder, data);
    const char said = instance.claim({}) == SingleInstance::Role::primary ? 'p' : 'x';
    (void)!::write(ready[1], &said, 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  return child;
}

// Two starts with the same data folder but different runtime folders (one
// from the desktop, one from a shell without $XDG_RUNTIME_DIR): the later
// one hands its links to the Velmo that uses the folder, through the socket
// that Velmo names, or says which Velmo uses it and ends. It lets go of its
// own runtime folder either way.
TEST(SingleInstance, ALaterStartFromAnotherRuntimeFolderHandsOverOrNamesTheVelmoOfTheDataFolder) {
  const std::string data = privateFolder("shared-home") + "/Velmo";
  const std::string desktop = privateFolder("desktop-runtime");
  {
    SingleInstance first(desktop, data);
    ASSERT_EQ(first.claim({}), SingleInstance::Role::primary);
    // The lock's file says who holds the folder, and where it listens.
    const VelmoFolder::Holder holder = VelmoFolder::holder(data);
    EXPECT_EQ(holder.pid, ::getpid());
    EXPECT_EQ(holder.socketPath, first.socketPath());
    std::vector<QStringList> received;
    ASSERT_TRUE(first.listen([&](QStringList arguments) { received.push_back(arguments); }));

    const std::string shell = privateFolder("shell-runtime");
    SingleInstance second(shell, data);
    EXPECT_EQ(claimServing(second, {"velmo://notes"}), SingleInstance::Role::forwarded);
    EXPECT_EQ(received, std::vector<QStringList>{{QStringLiteral("velmo://notes")}});
    SingleInstance sameShell(shell);
    EXPECT_EQ(sameShell.claim({}, std::chrono::milliseconds(0)), SingleInstance::Role::primary)
        << "the runtime folder of the start that handed over is free";
  }

  // A holder that listens nowhere this start can reach (another host, a
  // start without any runtime folder): named, with its process id.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = holdingChild(privateFolder("child-runtime"), data, ready);
  char said = 0;
  ASSERT_EQ(::read(ready[0], &said, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(said, 'p');
  ::testing::internal::CaptureStderr();
  SingleInstance later(privateFolder("later-runtime"), data);
  EXPECT_EQ(later.claim({"velmo://notes"}, std::chrono::milliseconds(300)), SingleInstance::Role::failed);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("Another Velmo (process " + std::to_string(holder) + ") already uses the data folder " + data +
                     "; this one ends."),
            std::string::npos)
      << log;
  ::kill(holder, SIGKILL);
  int status = 0;
  ::waitpid(holder, &status, 0);
  // Gone however it ended: the folder is free.
  SingleInstance after(privateFolder("after-runtime"), data);
  EXPECT_EQ(after.claim({}), SingleInstance::Role::primary);
}

// The user removes the data folder while Velmo runs (to delete everything),
// or the lock's file beside it: the folder stays held, from the moment of
// the removal or from the next time a store writes.
TEST(SingleInstance, TheDataFolderStaysHeldWhenItOrItsLockIsRemoved) {
  const char* saved = std::getenv("XDG_DATA_HOME");
  const std::string savedData = saved != nullptr ? saved : "";
  ::setenv("XDG_DATA_HOME", privateFolder("removed-data").c_str(), 1);
  const std::string data = VelmoFolder::path();
  {
    SingleInstance first(privateFolder("running"), data);
    ASSERT_EQ(first.claim({}), SingleInstance::Role::primary);
    for (const char* how : {"the folder removed", "the lock's file removed"}) {
      SCOPED_TRACE(how);
      const bool folder = std::string(how) == "the folder removed";
      std::filesystem::remove_all(folder ? data : data + ".lock");
      if (folder) {
        SingleInstance meanwhile(privateFolder("meanwhile"), data);
        EXPECT_EQ(meanwhile.claim({}, std::chrono::milliseconds(100)), SingleInstance::Role::failed);
      }
      // A store writes (the folder is made again).
      VelmoFolder::url("Memory.json");
      SingleInstance second(privateFolder("second"), data);
      EXPECT_EQ(second.claim({}, std::chrono::milliseconds(100)), SingleInstance::Role::failed);
    }
  }
  SingleInstance afterQuit(privateFolder("after-quit"), data);
  EXPECT_EQ(afterQuit.claim({}), SingleInstance::Role::primary);
  ::setenv("XDG_DATA_HOME", savedData.c_str(), 1);
}

// The data folder's lock file can't be used: a folder, a link, a file of
// another user's (left by a start with sudo) or one Velmo may not open at
// its path, or removed while Velmo runs. The first start runs and says why
// (VelmoFolder::lockTrouble); a later start from another runtime folder still
// finds the data folder held (its own lock) and does not run beside it. Once
// the first is gone, the next start runs.
TEST(SingleInstance, ALockFileThatCantBeUsedStillKeepsASecondVelmoOut) {
  struct Case {
    const char* name;
    std::function<void(const std::string& lock)> spoil;  // before the first start
    std::function<void(const std::string& lock)> meanwhile;  // while it runs
    std::string what;  // what the first start finds at the lock's path
  };
  const std::vector<Case> cases = {
      {"a folder", [](const std::string& lock) { std::filesystem::create_directory(lock); }, {}, "a folder"},
      {"a link", [](const std::string& lock) {
         std::filesystem::create_symlink(privateFolder("linked") + "/somewhere", lock);
       }, {}, "a link"},
      {"a file Velmo may not open", [](const std::string& lock) {
         std::ofstream(lock) << "";
         std::filesystem::permissions(lock, std::filesystem::perms::none);
       }, {}, "a file Velmo may not open"},
      {"removed while Velmo runs", {}, [](const std::string& lock) { std::filesystem::remove(lock); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (::getuid() == 0 && std::string(c.name) == "a file Velmo may not open") continue;  // root opens it all the same
    const std::string data = privateFolder("spoiled-lock") + "/Velmo";
    const std::string lock = data + ".lock";
    if (c.spoil) c.spoil(lock);
    {
      SingleInstance first(privateFolder("first-runtime"), data);
      ASSERT_EQ(first.claim({}), SingleInstance::Role::primary);
      const std::optional<VelmoFolder::LockTrouble> trouble = VelmoFolder::lockTrouble();
      if (c.what.empty()) {
        EXPECT_FALSE(trouble);
      } else {
        ASSERT_TRUE(trouble);
        EXPECT_EQ(trouble->path, lock);
        EXPECT_EQ(trouble->what, c.what);
        EXPECT_TRUE(trouble->guarded);
      }
      if (c.meanwhile) c.meanwhile(lock);
      SingleInstance second(privateFolder("second-runtime"), data);
      EXPECT_EQ(second.claim({"velmo://notes"}, std::chrono::milliseconds(200)), SingleInstance::Role::failed);
    }
    SingleInstance next(privateFolder("next-runtime"), data);
    EXPECT_EQ(next.claim({}), SingleInstance::Role::primary);
    next.release();
    std::error_code ignored;
    std::filesystem::permissions(lock, std::filesystem::perms::owner_all, ignored);
  }
}

// Where nothing can be locked (a home folder whose file system answers
// "No locks available"), the lock's file still names the running Velmo: a
// later start hands its links to it; a file that names a Velmo that is gone,
// or a process that took its number and listens nowhere, stops nothing. The
// start says that a second Velmo could run beside it.
TEST(SingleInstance, WhereNothingLocksTheRunningVelmoIsFoundByTheFileThatNamesIt) {
  if (!test::refuseSystemCall(SYS_flock, ENOLCK)) GTEST_SKIP() << "no way to make locks fail here";
  const std::string data = privateFolder("no-locks") + "/Velmo";
  {
    SingleInstance first(privateFolder("first-runtime"), data);
    ASSERT_EQ(first.claim({}), SingleInstance::Role::primary);
    const std::optional<VelmoFolder::LockTrouble> trouble = VelmoFolder::lockTrouble();
    ASSERT_TRUE(trouble);
    EXPECT_FALSE(trouble->guarded);
    EXPECT_EQ(trouble->reason, std::strerror(ENOLCK));
    EXPECT_EQ(VelmoFolder::holder(data).pid, ::getpid());
    std::vector<QStringList> received;
    ASSERT_TRUE(first.listen([&](QStringList arguments) { received.push_back(arguments); }));
    SingleInstance second(privateFolder("second-runtime"), data);
    EXPECT_EQ(claimServing(second, {"velmo://notes"}), SingleInstance::Role::forwarded);
    EXPECT_EQ(received, std::vector<QStringList>{{QStringLiteral("velmo://notes")}});
  }
  // Named by a gone process, or by a running one that listens nowhere.
  for (const long pid : {long(goneProcess()), long(::getppid())}) {
    SCOPED_TRACE(pid);
    {
      std::ofstream named(data + ".lock", std::ios::trunc);
      named << pid << "\n" << ThisMachine::currentHostName() << "\n" << privateFolder("nobody") << "/velmo.socket\n";
    }
    SingleInstance next(privateFolder("next-runtime"), data);
    EXPECT_EQ(next.claim({}, std::chrono::milliseconds(200)), SingleInstance::Role::primary);
    EXPECT_EQ(VelmoFolder::holder(data).pid, ::getpid()) << "named as the Velmo of the folder now";
  }
}

TEST(SingleInstance, AHolderThatNeverListensEndsTheWait) {
  const std::string folder = privateFolder("silent");
  SingleInstance first(folder);
  ASSERT_EQ(first.claim({}), SingleInstance::Role::primary);
  // No listen(): a second start gives up after its wait.
  SingleInstance second(folder);
  EXPECT_EQ(second.claim({"velmo://ask"}, std::chrono::milliseconds(200)), SingleInstance::Role::failed);
}

TEST(SingleInstance, TheListenerDropsBrokenAndOversizedHandOvers) {
  const std::string folder = privateFolder("broken");
  SingleInstance first(folder);
  ASSERT_EQ(first.claim({}), SingleInstance::Role::primary);
  int received = 0;
  ASSERT_TRUE(first.listen([&](QStringList) { ++received; }));

  auto send = [&](const std::string& bytes) {
    return std::async(std::launch::async, [path = first.socketPath(), bytes] {
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::strcpy(address.sun_path, path.c_str());
      const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return std::string("no connection");
      ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      ::shutdown(fd, SHUT_WR);
      std::string reply;
      char buffer[16];
      ssize_t n;
      while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) reply.append(buffer, static_cast<std::size_t>(n));
      ::close(fd);
      return reply;
    });
  };
  for (const std::string& bytes :
       {std::string("GET / HTTP/1.1\r\n\r\n"),
        "velmo-args 1\n1\n" + std::to_string(SingleInstance::maximumMessage + 1) + "\n" + std::string(64, 'x')}) {
    auto reply = send(bytes);
    ASSERT_TRUE(waitUntil([&] { return reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_EQ(reply.get(), "");
  }
  EXPECT_EQ(received, 0);

  // The listener still serves the next start.
  SingleInstance second(folder);
  EXPECT_EQ(claimServing(second, {"velmo://search"}), SingleInstance::Role::forwarded);
  EXPECT_EQ(received, 1);
}

TEST(SingleInstance, OnlyTheSameUserIsHeard) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const std::string folder = privateFolder("other-user");
  SingleInstance first(folder);
  ASSERT_EQ(first.claim({}), SingleInstance::Role::primary);
  int received = 0;
  ASSERT_TRUE(first.listen([&](QStringList) { ++received; }));
  // Opened up, so that another user can reach the socket at all.
  namespace fs = std::filesystem;
  const fs::perms homePerms = fs::status(velmo::testing::testHome()).permissions();
  fs::permissions(velmo::testing::testHome(), fs::perms::others_exec, fs::perm_options::add);
  std::filesystem::permissions(folder, std::filesystem::perms::all);
  std::filesystem::permissions(first.socketPath(), std::filesystem::perms::all);

  auto outcome = std::async(std::launch::async, [path = first.socketPath()] {
    const pid_t child = ::fork();
    if (child == 0) {
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
      ::_exit(SingleInstance::forward(path, {"velmo://palette"}) == InstanceSocket::Delivery::taken ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  });
  ASSERT_TRUE(waitUntil([&] { return outcome.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  EXPECT_EQ(outcome.get(), 1);
  EXPECT_EQ(received, 0);
  fs::permissions(velmo::testing::testHome(), homePerms);
}

// A listening socket of an app that is stuck: it holds the lock and never
// accepts, so its backlog fills and nothing it is sent is read.
struct StuckApp {
  explicit StuckApp(const std::string& folder) : instance(folder) {
    EXPECT_EQ(instance.claim({}), SingleInstance::Role::primary);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, instance.socketPath().c_str());
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(fd, 0), 0);
  }
  // Connections that fill the backlog, so that the next connect would wait.
  void fillBacklog() {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, instance.socketPath().c_str());
    for (int i = 0; i < 100; ++i) {
      const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      if (::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        EXPECT_EQ(errno, EAGAIN);
        ::close(client);
        return;
      }
      waiting.push_back(client);
    }
    ADD_FAILURE() << "the backlog never filled";
  }
  // Closing the socket lets a client that still waits on it go.
  ~StuckApp() {
    ::close(fd);
    for (int client : waiting) ::close(client);
  }
  SingleInstance instance;
  int fd = -1;
  std::vector<int> waiting;
};

// `velmo <two long links>` while the running app is stuck: the hand-over
// keeps to its limit in connecting, sending and waiting for the reply, and
// the start fails at once instead of waiting on.
TEST(SingleInstance, AHandOverToAStuckAppEndsWithinItsLimit) {
  EXPECT_EQ(InstanceSocket::handOverLimit, std::chrono::seconds(5));
  const std::vector<std::string> longLinks = {"velmo://ask?q=" + std::string(120000, 'a'),
                                              "velmo://ask?q=" + std::string(120000, 'b')};
  struct Case {
    const char* name;
    bool backlogFull;
    std::vector<std::string> arguments;
  };
  // Waits for the hand-over's end; a hand-over that waits on is let go by
  // closing the app's socket, so that a failure does not hang the test.
  auto endsInTime = [](StuckApp& app, auto& future, std::chrono::seconds limit) {
    const bool ended = waitUntil([&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                                 limit);
    if (!ended) {
      ::close(app.fd);
      app.fd = -1;
    }
    return ended;
  };
  for (const Case& c : {Case{"its input unread", false, longLinks}, Case{"its backlog full", true, {"velmo://ask"}}}) {
    SCOPED_TRACE(c.name);
    StuckApp app(privateFolder("stuck"));
    if (c.backlogFull) app.fillBacklog();
    auto handOver = std::async(std::launch::async, [&] {
      return SingleInstance::forward(app.instance.socketPath(), c.arguments, std::chrono::milliseconds(300));
    });
    ASSERT_TRUE(endsInTime(app, handOver, std::chrono::seconds(20))) << "still waiting";
    EXPECT_EQ(handOver.get(), InstanceSocket::Delivery::noAnswer);
  }
  // A later start fails after one hand-over: it does not try again for the
  // rest of its wait for the app to listen.
  const std::string folder = privateFolder("stuck-claim");
  StuckApp app(folder);
  SingleInstance later(folder);
  auto claimed = std::async(std::launch::async, [&] { return later.claim(longLinks, std::chrono::seconds(45)); });
  ASSERT_TRUE(endsInTime(app, claimed, std::chrono::seconds(30))) << "still waiting";
  EXPECT_EQ(claimed.get(), SingleInstance::Role::failed);
}

// A process that makes `count` connections to the socket at `path` and
// sends nothing on them, as a flood of stalled local clients does. It writes
// 'r' to its pipe once they are all made, and 'g' once the listener has let
// the first one go.
struct Flood {
  Flood(const std::string& path, int count) {
    EXPECT_EQ(::pipe(said), 0);
    pid = ::fork();
    if (pid == 0) {
      std::vector<pollfd> clients;
      for (int i = 0; i < count; ++i) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, path.c_str());
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(2);
        clients.push_back({fd, POLLIN, 0});
      }
      (void)!::write(said[1], "r", 1);
      while (::poll(clients.data(), clients.size(), -1) <= 0) {
      }
      (void)!::write(said[1], "g", 1);
      for (;;) ::pause();
    }
    ::close(said[1]);
  }
  ~Flood() {
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(said[0]);
  }
  // Blocks until the flood says `what`.
  bool says(char what) const {
    char got = 0;
    return ::read(said[0], &got, 1) == 1 && got == what;
  }
  int said[2] = {-1, -1};
  pid_t pid = -1;
};

// None left to look with counts as too many.
int openDescriptors() {
  std::error_code error;
  std::filesystem::directory_iterator entries("/proc/self/fd", error);
  if (error) return std::numeric_limits<int>::max();
  int count = 0;
  for (auto it = std::filesystem::begin(entries); it != std::filesystem::end(entries); it.increment(error)) ++count;
  return count;
}

// The process's soft limit of open files, lowered for a test and put back.
struct FileLimit {
  explicit FileLimit(rlim_t soft) {
    ::getrlimit(RLIMIT_NOFILE, &saved);
    rlimit lowered = saved;
    lowered.rlim_cur = soft;
    EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  }
  ~FileLimit() { ::setrlimit(RLIMIT_NOFILE, &saved); }
  rlimit saved{};
};

// Stalled connections past what the listener reads at once wait to be
// accepted: the app keeps descriptors to open files with.
TEST(SingleInstance, AFloodOfStalledConnectionsLeavesTheAppFilesToOpen) {
  const std::string folder = privateFolder("flood");
  SingleInstance first(folder);
  ASSERT_EQ(first.claim({}), SingleInstance::Role::primary);
  int received = 0;
  ASSERT_TRUE(first.listen([&](QStringList) { ++received; }));
  {
    Flood flood(first.socketPath(), 200);
    ASSERT_TRUE(flood.says('r'));
    const int before = openDescriptors();
    const FileLimit limit(static_cast<rlim_t>(before + 100));
    ASSERT_TRUE(waitUntil([&] { return openDescriptors() >= before + SingleInstance::handOversAtOnce; }));
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
    EXPECT_LE(openDescriptors(), before + SingleInstance::handOversAtOnce + 1);
    const int file = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    EXPECT_GE(file, 0) << "no file can be opened";
    ::close(file);
  }
  // The flood gone, the next start is heard.
  SingleInstance second(folder);
  EXPECT_EQ(claimServing(second, {"velmo://search"}), SingleInstance::Role::forwarded);
  EXPECT_EQ(received, 1);
}

// Out of descriptors, accepting pauses: the waiting connection stays ready,
// and accepting again at once would keep the processor busy until the
// stalled hand-overs time out.
TEST(SingleInstance, OutOfDescriptorsTheListenerPausesInsteadOfSpinning) {
  const std::string folder = privateFolder("descriptors");
  SingleInstance first(folder);
  ASSERT_EQ(first.claim({}), SingleInstance::Role::primary);
  int received = 0;
  ASSERT_TRUE(first.listen([&](QStringList) { ++received; }));
  {
    Flood flood(first.socketPath(), 40);
    ASSERT_TRUE(flood.says('r'));
    const FileLimit limit(static_cast<rlim_t>(openDescriptors() + 8));
    // The event loop runs until the listener lets the first stalled
    // hand-over go, at the end of its read limit.
    QEventLoop loop;
    QSocketNotifier said(flood.said[0], QSocketNotifier::Read);
    QObject::connect(&said, &QSocketNotifier::activated, &loop, &QEventLoop::quit);
    timespec cpuBefore{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpuBefore);
    const auto wallBefore = std::chrono::steady_clock::now();
    loop.exec();
    timespec cpuAfter{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpuAfter);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    const double cpu = double(cpuAfter.tv_sec - cpuBefore.tv_sec) + double(cpuAfter.tv_nsec - cpuBefore.tv_nsec) / 1e9;
    EXPECT_TRUE(flood.says('g'));
    EXPECT_LT(cpu, 0.3) << "the thread was busy for " << cpu << " s of " << wall << " s";
  }
  SingleInstance second(folder);
  EXPECT_EQ(claimServing(second, {"velmo://search"}), SingleInstance::Role::forwarded);
  EXPECT_EQ(received, 1);
}

TEST(SingleInstance, TheRuntimeFolderMustBePrivate) {
  const std::string saved = std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "";
  const std::string temporary = privateFolder("tmp");
  ::setenv("TMPDIR", temporary.c_str(), 1);
  const std::string open = privateFolder("open");
  std::filesystem::permissions(open, std::filesystem::perms::all);
  ::setenv("XDG_RUNTIME_DIR", open.c_str(), 1);
  // Not private: a folder of our own in the temporary folder instead.
  const auto folder = SingleInstance::runtimeFolder();
  ASSERT_TRUE(folder.has_value());
  EXPECT_NE(*folder, open);
  EXPECT_EQ(*folder, temporary + "/velmo-" + std::to_string(::getuid()));
  struct stat info {};
  ASSERT_EQ(::stat(folder->c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  const std::string mine = privateFolder("mine");
  ::setenv("XDG_RUNTIME_DIR", mine.c_str(), 1);
  EXPECT_EQ(SingleInstance::runtimeFolder(), mine);
  ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
  ::unsetenv("TMPDIR");
}

// Without a runtime folder (an ssh or su session) and with the temporary
// folder's name taken, the app still finds the one running app: in a
// private folder of the user's cache folder.
TEST(SingleInstance, WithTheTemporaryFolderTakenTheCacheFolderHoldsTheOneApp) {
  auto variable = [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
  };
  const auto savedRuntime = variable("XDG_RUNTIME_DIR");
  const auto savedCache = variable("XDG_CACHE_HOME");
  const std::string uid = std::to_string(::getuid());
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> take;
  };
  const std::vector<Case> cases = {
      {"made by another user", [](const std::string& path) {
         std::filesystem::create_directory(path);
         std::filesystem::permissions(path, std::filesystem::perms::owner_all);
         ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
       }},
      {"open to others", [](const std::string& path) {
         std::filesystem::create_directory(path);
         std::filesystem::permissions(path, std::filesystem::perms::all);
       }},
      {"a link to another folder", [](const std::string& path) {
         std::filesystem::create_directory_symlink(privateFolder("elsewhere"), path);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string(c.name) == "made by another user" && ::getuid() != 0) continue;  // needs root to give it away
    const std::string temporary = privateFolder("taken-tmp");
    c.take(temporary + "/velmo-" + uid);
    // A cache folder not made yet.
    const std::string cache = privateFolder("cache") + "/not-yet";
    ::setenv("TMPDIR", temporary.c_str(), 1);
    ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    ::unsetenv("XDG_RUNTIME_DIR");

    const auto folder = SingleInstance::runtimeFolder();
    ASSERT_EQ(folder, cache + "/velmo-runtime");
    struct stat info {};
    ASSERT_EQ(::lstat(folder->c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(info.st_uid, ::getuid());

    // Still one app: a second start hands over to the first.
    SingleInstance first;
    ASSERT_EQ(first.claim({}), SingleInstance::Role::primary);
    std::vector<QStringList> received;
    ASSERT_TRUE(first.listen([&](QStringList arguments) { received.push_back(arguments); }));
    SingleInstance second;
    EXPECT_EQ(claimServing(second, {"velmo://notes"}), SingleInstance::Role::forwarded);
    EXPECT_EQ(received, std::vector<QStringList>{{QStringLiteral("velmo://notes")}});
  }
  for (const auto& [name, value] : {std::pair{"XDG_RUNTIME_DIR", savedRuntime}, std::pair{"XDG_CACHE_HOME", savedCache}}) {
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ::unsetenv("TMPDIR");
}

}  // namespace
}  // namespace velmo
