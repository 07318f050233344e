// Entry point of the tests that use the system keyring. A test process never
// touches the user's own keyring: run plainly (by ctest or by hand), it starts
// itself again inside a private D-Bus bus with its own gnome-keyring
// daemon, unlocked, and a temporary home with its own XDG folders; the folder
// is removed when that run ends. Listing the tests needs no keyring.
//
// A test program whose environment sets VELMO_KEYRING_SESSION=no-default
// before main gets a keyring as a desktop has before anything made one: no
// collection at all and no default alias. Creating one asks the keyring's
// prompter for a password; here that is gcr's mock prompter (gcr ships it
// in the library gnome-keyring itself uses), run by this executable with
// --keyring-prompter, which answers each prompt as the tests ask through
// the session's "prompts" pipe (see keyring_prompter.h). With
// VELMO_KEYRING_SESSION=prompter the keyring is the usual unlocked login
// keyring (password "velmo"), and the same prompter answers its unlock
// prompts once a test has locked it.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "process_probe.h"
#include "process_setup.h"
#include "qt/test_home.h"

namespace velmo::testing {

const std::string& testHome() {
  static const std::string home = [] {
    const char* value = std::getenv("VELMO_KEYRING_TEST_HOME");
    return std::string(value ? value : "");
  }();
  return home;
}

}  // namespace velmo::testing

namespace {

bool listingOnly(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--gtest_list_tests", 18) == 0) return true;
  }
  return false;
}

// The prompter: prints the bus name it answers on, then queues one answer a
// line read from standard input ("ok PASSWORD" or "cancel") until that ends.
int runPrompter() {
  void* gcr = dlopen("libgcr-base-3.so.1", RTLD_NOW | RTLD_LOCAL);
  if (gcr == nullptr) {
    std::fprintf(stderr, "keyring prompter: %s\n", dlerror());
    return 2;
  }
  using Start = const char* (*)();
  using ExpectPassword = void (*)(const char* password, const char* firstProperty, ...);
  using ExpectCancel = void (*)();
  auto start = reinterpret_cast<Start>(dlsym(gcr, "gcr_mock_prompter_start"));
  auto expectPassword = reinterpret_cast<ExpectPassword>(dlsym(gcr, "gcr_mock_prompter_expect_password_ok"));
  auto expectCancel = reinterpret_cast<ExpectCancel>(dlsym(gcr, "gcr_mock_prompter_expect_password_cancel"));
  if (!start || !expectPassword || !expectCancel) {
    std::fprintf(stderr, "keyring prompter: gcr has no mock prompter\n");
    return 2;
  }
  std::printf("%s\n", start());
  std::fflush(stdout);
  // Each answer queued is acknowledged with a line in "prompts-queued": a
  // prompt that comes before its answer is queued fails at once, so the
  // tests wait for the acknowledgement before they make the keyring ask.
  const char* home = std::getenv("HOME");
  const std::string acknowledgements = std::string(home ? home : ".") + "/prompts-queued";
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.rfind("ok ", 0) == 0) {
      expectPassword(line.c_str() + 3, nullptr);
    } else if (line == "cancel") {
      expectCancel();
    } else {
      continue;
    }
    if (std::FILE* file = std::fopen(acknowledgements.c_str(), "a")) {
      std::fputs("queued\n", file);
      std::fclose(file);
    }
  }
  return 0;
}

// Runs this executable again in a private session and gives its exit status.
int runInPrivateSession(int argc, char** argv) {
  std::string pattern = std::filesystem::temp_directory_path().string() + "/velmo-keyring-test-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return 2;
  }
  const std::string home = pattern;
  std::filesystem::create_directories(home + "/runtime");
  std::filesystem::permissions(home + "/runtime", std::filesystem::perms::owner_all);
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();

  // A bus of our own with no service activation, so that no second keyring
  // daemon can be started behind our back.
  const std::string config = home + "/session.conf";
  {
    std::FILE* file = std::fopen(config.c_str(), "w");
    if (!file) {
      std::perror("keyring tests: session.conf");
      return 2;
    }
    std::fprintf(file,
                 "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                 " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                 "<busconfig>\n"
                 "  <type>session</type>\n"
                 "  <listen>unix:dir=%s/runtime</listen>\n"
                 "  <auth>EXTERNAL</auth>\n"
                 "  <policy context=\"default\">\n"
                 "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                 "    <allow eavesdrop=\"true\"/>\n"
                 "    <allow own=\"*\"/>\n"
                 "  </policy>\n"
                 "</busconfig>\n",
                 home.c_str());
    std::fclose(file);
  }

  // The bus and the keyring daemon run in the foreground of a shell that
  // ends them when the tests end, and each is tied to that shell with a
  // parent-death signal, as the shell is to this process: a test that
  // crashes or is killed at its time limit leaves neither behind. The
  // daemon reads the login password from its standard input and unlocks
  // (creating) the login keyring with it; the tests then find an unlocked
  // default keyring, as on a desktop after login. They start only once it
  // serves the Secret Service name.
  const char* script =
      "tied='setpriv --pdeathsig KILL'\n"
      "$tied dbus-daemon --config-file=\"$HOME/session.conf\" --nofork --nopidfile --print-address=3 "
      "3>\"$HOME/bus\" >\"$HOME/bus.log\" 2>&1 &\n"
      "bus=$!\n"
      "tries=0\n"
      "until [ -s \"$HOME/bus\" ]; do\n"
      "  tries=$((tries + 1))\n"
      "  if [ $tries -gt 1200 ] || ! kill -0 $bus 2>/dev/null; then\n"
      "    echo 'keyring tests: dbus-daemon did not start:' >&2; cat \"$HOME/bus.log\" >&2\n"
      "    kill $bus 2>/dev/null; exit 97\n"
      "  fi\n"
      "  sleep 0.05\n"
      "done\n"
      "DBUS_SESSION_BUS_ADDRESS=$(head -n 1 \"$HOME/bus\")\n"
      "export DBUS_SESSION_BUS_ADDRESS\n"
      "printf velmo >\"$HOME/password\"\n"
      "prompter=\n"
      "if [ \"$VELMO_KEYRING_SESSION\" = no-default ] || [ \"$VELMO_KEYRING_SESSION\" = prompter ]; then\n"
      // The shell holds the pipe open at both ends, so neither the prompter
      // nor a test opening it waits for the other.
      "  mkfifo \"$HOME/prompts\"\n"
      "  exec 4<>\"$HOME/prompts\"\n"
      "  $tied \"$0\" --keyring-prompter <&4 >\"$HOME/prompter\" 2>\"$HOME/prompter.log\" &\n"
      "  prompter=$!\n"
      "  tries=0\n"
      "  until [ -s \"$HOME/prompter\" ]; do\n"
      "    tries=$((tries + 1))\n"
      "    if [ $tries -gt 1200 ] || ! kill -0 $prompter 2>/dev/null; then\n"
      "      echo 'keyring tests: the prompter did not start:' >&2; cat \"$HOME/prompter.log\" >&2\n"
      "      kill $prompter $bus 2>/dev/null; exit 97\n"
      "    fi\n"
      "    sleep 0.05\n"
      "  done\n"
      "  GNOME_KEYRING_TEST_PROMPTER=$(head -n 1 \"$HOME/prompter\")\n"
      "  export GNOME_KEYRING_TEST_PROMPTER\n"
      "fi\n"
      "if [ \"$VELMO_KEYRING_SESSION\" = no-default ]; then\n"
      "  $tied gnome-keyring-daemon --foreground --components=secrets </dev/null >\"$HOME/keyring.log\" 2>&1 &\n"
      "else\n"
      "  $tied gnome-keyring-daemon --foreground --unlock --components=secrets <\"$HOME/password\" "
      ">\"$HOME/keyring.log\" 2>&1 &\n"
      "fi\n"
      "daemon=$!\n"
      "tries=0\n"
      "until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
      "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; do\n"
      "  tries=$((tries + 1))\n"
      "  if [ $tries -gt 200 ] || ! kill -0 $daemon 2>/dev/null; then\n"
      "    echo 'keyring tests: gnome-keyring-daemon did not start:' >&2; cat \"$HOME/keyring.log\" >&2\n"
      "    kill $daemon $prompter $bus 2>/dev/null; exit 97\n"
      "  fi\n"
      "  sleep 0.05\n"
      "done\n"
      "$tied \"$0\" \"$@\"\n"
      "status=$?\n"
      "kill $daemon $prompter $bus 2>/dev/null\n"
      "wait $daemon $prompter $bus 2>/dev/null\n"
      "exit $status\n";
  std::vector<std::string> args = {"/bin/sh", "-c", script, self};
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  std::vector<char*> raw;
  for (auto& a : args) raw.push_back(a.data());
  raw.push_back(nullptr);

  velmo::test::markDaemons();
  const pid_t parent = getpid();
  const pid_t child = fork();
  if (child < 0) {
    std::perror("fork");
    return 2;
  }
  if (child == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    setenv("VELMO_KEYRING_TEST_HOME", home.c_str(), 1);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
    setenv("XDG_STATE_HOME", (home + "/state").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (home + "/runtime").c_str(), 1);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    unsetenv("GNOME_KEYRING_CONTROL");
    unsetenv("OPENAI_API_KEY");
    unsetenv("OPENROUTER_API_KEY");
    execvp(raw[0], raw.data());
    std::perror("keyring tests: /bin/sh");
    _exit(127);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) {
      std::perror("waitpid");
      return 2;
    }
  }
  std::error_code ignored;
  std::filesystem::remove_all(home, ignored);
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) std::fprintf(stderr, "keyring tests: ended by signal %d\n", WTERMSIG(status));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--keyring-prompter") == 0) return runPrompter();
  velmo::test::checkProcessSetup();
  if (std::getenv("VELMO_KEYRING_TEST_HOME") == nullptr && !listingOnly(argc, argv)) {
    return runInPrivateSession(argc, argv);
  }
  // Death tests start this executable again (in the same session), which
  // keeps libsecret's and GDBus's per-process connections apart.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
