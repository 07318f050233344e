#include "core/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <ctime>
#include <system_error>

extern char** environ;

namespace velmo::process {

namespace {

using Clock = std::chrono::steady_clock;

std::string errorReason(int error) { return std::system_category().message(error); }

void closeQuietly(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

void makePipe(int fds[2]) {
  if (::pipe2(fds, O_CLOEXEC) != 0) throw ProcessError("Could not create a pipe: " + errorReason(errno) + ".");
}

// Copies `fd` above the range the child's own descriptors use, so that no
// dup2 in the child has the same source and target.
int lifted(int fd) {
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 64);
  if (copy < 0) throw ProcessError("Could not prepare the child's descriptors: " + errorReason(errno) + ".");
  return copy;
}

// The argument and environment vectors exec wants, pointing into `options`
// (which must outlive them); the environment is ours when none is given.
class ExecVectors {
 public:
  explicit ExecVectors(const Options& options) {
    argv_.push_back(const_cast<char*>(options.executable.c_str()));
    for (const auto& argument : options.arguments) argv_.push_back(const_cast<char*>(argument.c_str()));
    argv_.push_back(nullptr);
    if (options.environment) {
      for (const auto& entry : *options.environment) envp_.push_back(const_cast<char*>(entry.c_str()));
      envp_.push_back(nullptr);
    }
    inherit_ = !options.environment;
  }
  char** argv() { return argv_.data(); }
  char** env() { return inherit_ ? environ : envp_.data(); }

 private:
  std::vector<char*> argv_;
  std::vector<char*> envp_;
  bool inherit_ = true;
};

std::string startFailure(const Options& options, int error) {
  if (!options.workingDirectory.empty()) {
    struct stat info {};
    if (::stat(options.workingDirectory.c_str(), &info) != 0)
      return "Could not start \"" + options.executable + "\" in the folder \"" + options.workingDirectory +
             "\": " + errorReason(errno) + ".";
    if (!S_ISDIR(info.st_mode))
      return "Could not start \"" + options.executable + "\" in the folder \"" + options.workingDirectory +
             "\": " + errorReason(ENOTDIR) + ".";
  }
  return "Could not start \"" + options.executable + "\": " + errorReason(error) + ".";
}

// Starts the child in a process group of its own with the given descriptors
// as 0, 1 and 2. Gives its pid, or -1 with `error` set.
pid_t spawn(const Options& options, int input, int output, int errors, std::string& error) {
  ignoreSIGPIPE();
  if (options.executable.empty()) {
    error = "Could not start a program: no program was given.";
    return -1;
  }

  std::vector<int> lifts;
  struct Lifts {
    std::vector<int>& fds;
    ~Lifts() {
      for (int& fd : fds) closeQuietly(fd);
    }
  } closeLifts{lifts};
  try {
    lifts.push_back(lifted(input));
    lifts.push_back(lifted(output));
    lifts.push_back(lifted(errors));
    for (const int fd : options.passedDescriptors) lifts.push_back(lifted(fd));
  } catch (const ProcessError& e) {
    error = e.what();
    return -1;
  }

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  for (std::size_t i = 0; i < lifts.size(); ++i)
    posix_spawn_file_actions_adddup2(&actions, lifts[i], static_cast<int>(i));
  // Nothing else of the app reaches the child, even a descriptor some
  // library opened without close-on-exec.
  posix_spawn_file_actions_addclosefrom_np(&actions, static_cast<int>(lifts.size()));
  if (!options.workingDirectory.empty())
    posix_spawn_file_actions_addchdir_np(&actions, options.workingDirectory.c_str());

  // The app ignores SIGPIPE; the child starts with every signal at its
  // default and none blocked, as from a terminal.
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  ExecVectors vectors(options);
  char** argv = vectors.argv();
  char** env = vectors.env();

  pid_t pid = -1;
  const bool search = options.executable.find('/') == std::string::npos;
  const int result = search ? ::posix_spawnp(&pid, options.executable.c_str(), &actions, &attributes, argv, env)
                            : ::posix_spawn(&pid, options.executable.c_str(), &actions, &attributes, argv, env);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (result != 0) {
    error = startFailure(options, result);
    return -1;
  }
  return pid;
}

int openPidFD(pid_t pid) {
#ifdef SYS_pidfd_open
  const long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0) {
    ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    return static_cast<int>(fd);
  }
#else
  (void)pid;
#endif
  return -1;
}

// True once the child has ended; it stays unreaped, so its pid (and the
// group's id) cannot be reused while we still signal the group.
bool hasEnded(pid_t pid) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    if (errno != EINTR) return true;  // not our child any more: nothing to wait for
  }
  return info.si_pid == pid;
}

int reap(pid_t pid) {
  int waitStatus = 0;
  pid_t got;
  do {
    got = ::waitpid(pid, &waitStatus, 0);
  } while (got < 0 && errno == EINTR);
  return got == pid ? statusFromWait(waitStatus) : -1;
}

void signalGroup(pid_t pid, int signal) { ::kill(-pid, signal); }

// Whether a process other than the group's leader, which has ended and is
// not reaped yet, is still in the group: read from /proc, as no signal tells
// a zombie leader from a live member.
bool groupHasOthers(pid_t group) {
  DIR* folder = ::opendir("/proc");
  if (folder == nullptr) return false;
  bool found = false;
  while (const dirent* entry = ::readdir(folder)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || pid == group) continue;
    const std::string path = "/proc/" + std::string(entry->d_name) + "/stat";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    char buffer[512];
    const ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    if (n <= 0) continue;
    buffer[n] = '\0';
    // "pid (name) state ppid pgrp ...": the name may hold spaces and parentheses.
    const char* nameEnd = std::strrchr(buffer, ')');
    char state = 0;
    long ppid = 0;
    long pgrp = 0;
    if (nameEnd == nullptr || std::sscanf(nameEnd + 1, " %c %ld %ld", &state, &ppid, &pgrp) != 3) continue;
    if (pgrp == group && state != 'Z') {
      found = true;
      break;
    }
  }
  ::closedir(folder);
  return found;
}

void drain(int fd) {
  std::uint64_t value;
  while (::read(fd, &value, sizeof value) > 0) {
  }
}

void wake(int fd) {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(fd, &one, sizeof one);
}

int pollTimeout(std::optional<Clock::time_point> until, Clock::time_point now, int cap) {
  if (!until) return cap;
  if (*until <= now) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(*until - now).count();
  const long long limited = std::min<long long>(ms, cap < 0 ? INT_MAX : cap);
  return static_cast<int>(limited);
}

}  // namespace

void ignoreSIGPIPE() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGPIPE, &action, nullptr);
  });
}

int statusFromWait(int waitStatus) {
  if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
  if (WIFSIGNALED(waitStatus)) return WTERMSIG(waitStatus);
  return -1;
}

RunResult run(const Options& options, const RunLimits& limits, std::stop_token stop) {
  ignoreSIGPIPE();
  RunResult result;
  result.output = HeadTailBuffer(limits.keepBytes);
  result.errors = HeadTailBuffer(limits.keepBytes);

  int output[2] = {-1, -1};
  int errors[2] = {-1, -1};
  int null = -1;
  try {
    makePipe(output);
    if (!limits.mergeErrors) makePipe(errors);
  } catch (const ProcessError& e) {
    closeQuietly(output[0]);
    closeQuietly(output[1]);
    result.startError = e.what();
    return result;
  }
  null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  const pid_t pid = spawn(options, null, output[1], limits.mergeErrors ? output[1] : errors[1], result.startError);
  closeQuietly(null);
  closeQuietly(output[1]);
  closeQuietly(errors[1]);
  if (pid < 0) {
    closeQuietly(output[0]);
    closeQuietly(errors[0]);
    result.status = -1;
    return result;
  }

  int pidFD = openPidFD(pid);
  int wakeFD = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  std::stop_callback onStop(stop, [wakeFD] {
    if (wakeFD >= 0) wake(wakeFD);
  });

  const auto started = Clock::now();
  std::optional<Clock::time_point> deadline;
  if (limits.timeout) deadline = started + std::chrono::duration_cast<Clock::duration>(*limits.timeout);
  bool terminating = false;
  bool killed = false;
  std::optional<Clock::time_point> killAt;
  std::optional<Clock::time_point> collectUntil;
  bool reaped = false;
  std::array<char, 65536> buffer;

  auto readFrom = [&](int& fd, HeadTailBuffer& into) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n > 0) {
      into.append(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      closeQuietly(fd);
    }
  };

  while (true) {
    auto now = Clock::now();
    if (!reaped && hasEnded(pid)) {
      // Whatever the stopped child left running in its group ends with it.
      if (terminating) signalGroup(pid, SIGKILL);
      result.status = reap(pid);
      reaped = true;
      collectUntil = now + std::chrono::duration_cast<Clock::duration>(limits.collectAfterExit);
      closeQuietly(pidFD);
    }
    if (!reaped) {
      const bool stopNow = stop.stop_requested();
      const bool timeUp = deadline && now >= *deadline;
      if (!terminating && (stopNow || timeUp)) {
        terminating = true;
        if (stopNow) {
          result.cancelled = true;
        } else {
          result.timedOut = true;
        }
        signalGroup(pid, SIGTERM);
        killAt = now + std::chrono::duration_cast<Clock::duration>(limits.killGrace);
      }
      if (terminating && !killed && now >= *killAt) {
        signalGroup(pid, SIGKILL);
        killed = true;
      }
    }
    const bool pipesClosed = output[0] < 0 && errors[0] < 0;
    if (reaped && (pipesClosed || now >= *collectUntil)) break;

    std::optional<Clock::time_point> next;
    if (reaped) {
      next = collectUntil;
    } else if (terminating) {
      if (!killed) next = killAt;
    } else {
      next = deadline;
    }
    // Without a pidfd the child's end is noticed by looking every 10 ms.
    int timeout = pollTimeout(next, now, (!reaped && pidFD < 0) ? 10 : -1);
    if (reaped && pipesClosed) timeout = 0;

    std::array<pollfd, 4> fds{};
    nfds_t count = 0;
    int outputSlot = -1, errorSlot = -1;
    if (output[0] >= 0) {
      outputSlot = static_cast<int>(count);
      fds[count++] = {output[0], POLLIN, 0};
    }
    if (errors[0] >= 0) {
      errorSlot = static_cast<int>(count);
      fds[count++] = {errors[0], POLLIN, 0};
    }
    if (!reaped && pidFD >= 0) fds[count++] = {pidFD, POLLIN, 0};
    if (!terminating && !reaped && wakeFD >= 0) fds[count++] = {wakeFD, POLLIN, 0};

    const int ready = ::poll(fds.data(), count, timeout);
    if (ready < 0 && errno != EINTR) break;  // cannot happen with valid descriptors
    if (ready <= 0) continue;
    if (outputSlot >= 0 && fds[static_cast<std::size_t>(outputSlot)].revents != 0) readFrom(output[0], result.output);
    if (errorSlot >= 0 && fds[static_cast<std::size_t>(errorSlot)].revents != 0) readFrom(errors[0], result.errors);
  }

  if (!reaped) {
    signalGroup(pid, SIGKILL);
    result.status = reap(pid);
  }
  closeQuietly(pidFD);
  closeQuietly(wakeFD);
  closeQuietly(output[0]);
  closeQuietly(errors[0]);
  return result;
}

// --- Detached programs -------------------------------------------------------

namespace {

// What the helper of launchDetached tells its parent.
struct LaunchReport {
  enum Kind : int { failed, ended, running } kind = failed;
  int value = 0;  // errno when failed, the wait status when ended
};

void send(int fd, LaunchReport report) {
  ssize_t n;
  do {
    n = ::write(fd, &report, sizeof report);
  } while (n < 0 && errno == EINTR);
}

long long monotonicMilliseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The helper: a fork of a process that may run many threads, so from here
// on only async-signal-safe calls, on what the parent prepared.
[[noreturn]] void runLaunchHelper(int report, int null, const char* path, char* const* argv, char* const* envp,
                                  const char* folder, long long decideMs) {
  ::setsid();
  int execPipe[2];
  if (::pipe2(execPipe, O_CLOEXEC) != 0) {
    send(report, {LaunchReport::failed, errno});
    ::_exit(0);
  }
  const pid_t program = ::fork();
  if (program == 0) {
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &byDefault, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    // Nothing else of the app reaches the program, even a descriptor some
    // library opened without close-on-exec.
#ifdef SYS_close_range
    if (::syscall(SYS_close_range, 3U, ~0U, 4U /* CLOSE_RANGE_CLOEXEC */) != 0)
#endif
      for (int fd = 3; fd < 65536; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    if (folder == nullptr || ::chdir(folder) == 0) ::execve(path, argv, envp);
    const int error = errno;
    [[maybe_unused]] const ssize_t n = ::write(execPipe[1], &error, sizeof error);
    ::_exit(127);
  }
  ::close(execPipe[1]);
  if (program < 0) {
    send(report, {LaunchReport::failed, errno});
    ::_exit(0);
  }
  int error = 0;
  ssize_t n;
  do {
    n = ::read(execPipe[0], &error, sizeof error);
  } while (n < 0 && errno == EINTR);
  int waitStatus = 0;
  if (n == static_cast<ssize_t>(sizeof error)) {
    ::waitpid(program, &waitStatus, 0);
    send(report, {LaunchReport::failed, error});
    ::_exit(0);
  }
  // Started. Its end decides when it comes in time; after that the program
  // goes on alone (its parent is gone: init, or the session's subreaper,
  // adopts it).
  const long long until = monotonicMilliseconds() + decideMs;
  while (true) {
    const pid_t got = ::waitpid(program, &waitStatus, WNOHANG);
    if (got == program) {
      send(report, {LaunchReport::ended, waitStatus});
      ::_exit(0);
    }
    if (got < 0 && errno != EINTR) {
      send(report, {LaunchReport::running, 0});
      ::_exit(0);
    }
    const long long left = until - monotonicMilliseconds();
    if (left <= 0) {
      send(report, {LaunchReport::running, 0});
      ::_exit(0);
    }
    const timespec pause{0, static_cast<long>(std::min<long long>(left, 10)) * 1000000L};
    ::nanosleep(&pause, nullptr);
  }
}

// The file the program is started from: as given when it holds a "/",
// else the first executable of that name in $PATH.
std::optional<std::string> programPath(const Options& options) {
  if (options.executable.find('/') != std::string::npos) return options.executable;
  const char* variable = std::getenv("PATH");
  const std::string folders = variable != nullptr && *variable != '\0' ? variable : std::string(kDefaultSearchPath);
  std::size_t at = 0;
  while (at <= folders.size()) {
    const std::size_t end = std::min(folders.find(':', at), folders.size());
    const std::string folder = end > at ? folders.substr(at, end - at) : ".";
    const std::string candidate = folder + "/" + options.executable;
    if (isExecutableFile(candidate)) return candidate;
    at = end + 1;
  }
  return std::nullopt;
}

}  // namespace

bool isExecutableFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

Launch launchDetached(const Options& options, Seconds decide) {
  ignoreSIGPIPE();
  Launch out;
  if (options.executable.empty()) {
    out.startError = "Could not start a program: no program was given.";
    return out;
  }
  const auto path = programPath(options);
  if (!path) {
    out.startError = startFailure(options, ENOENT);
    return out;
  }
  ExecVectors vectors(options);
  char** argv = vectors.argv();
  char* const* env = vectors.env();
  const long long decideMs = std::max<long long>(
      0, static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(decide).count()));

  int report[2] = {-1, -1};
  if (::pipe2(report, O_CLOEXEC) != 0) {
    out.startError = "Could not create a pipe: " + errorReason(errno) + ".";
    return out;
  }
  int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  const pid_t helper = ::fork();
  if (helper == 0)
    runLaunchHelper(report[1], null, path->c_str(), argv, env,
                    options.workingDirectory.empty() ? nullptr : options.workingDirectory.c_str(), decideMs);
  const int forkError = errno;
  closeQuietly(report[1]);
  closeQuietly(null);
  if (helper < 0) {
    closeQuietly(report[0]);
    out.startError = startFailure(options, forkError);
    return out;
  }
  LaunchReport got;
  ssize_t n;
  do {
    n = ::read(report[0], &got, sizeof got);
  } while (n < 0 && errno == EINTR);
  closeQuietly(report[0]);
  reap(helper);
  if (n != static_cast<ssize_t>(sizeof got)) {
    out.startError = "Could not start \"" + options.executable + "\".";
  } else if (got.kind == LaunchReport::failed) {
    out.startError = startFailure(options, got.value);
  } else if (got.kind == LaunchReport::ended) {
    out.status = statusFromWait(got.value);
  }
  return out;
}

// --- Child -------------------------------------------------------------------

std::unique_ptr<Child> Child::start(const Options& options, Callbacks callbacks) {
  ignoreSIGPIPE();
  int input[2] = {-1, -1};
  int output[2] = {-1, -1};
  int errors[2] = {-1, -1};
  auto closeAll = [&] {
    for (int* pair : {input, output, errors}) {
      closeQuietly(pair[0]);
      closeQuietly(pair[1]);
    }
  };
  try {
    makePipe(input);
    makePipe(output);
    makePipe(errors);
  } catch (...) {
    closeAll();
    throw;
  }
  std::string error;
  const pid_t pid = spawn(options, input[0], output[1], errors[1], error);
  closeQuietly(input[0]);
  closeQuietly(output[1]);
  closeQuietly(errors[1]);
  if (pid < 0) {
    closeAll();
    throw ProcessError(error);
  }

  std::unique_ptr<Child> child(new Child());
  child->pid_ = pid;
  child->input_ = input[1];
  child->output_ = output[0];
  child->errors_ = errors[0];
  child->wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  child->errorStop_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  child->callbacks_ = std::move(callbacks);
  child->endGroupWithChild_ = options.endGroupWithChild;
  Child* self = child.get();
  child->waiter_ = std::jthread([self] { self->waitForExit(); });
  child->errorReader_ = std::jthread([self] { self->readErrors(); });
  return child;
}

Child::~Child() {
  terminate();
  closeInput();
  if (errorReader_.joinable()) {
    errorReader_.request_stop();
    if (errorStop_ >= 0) wake(errorStop_);
    errorReader_.join();
  }
  if (waiter_.joinable()) waiter_.join();
  closeQuietly(output_);
  closeQuietly(errors_);
  closeQuietly(wake_);
  closeQuietly(errorStop_);
}

void Child::waitForExit() {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  if (endGroupWithChild_) endGroupAfterExit();
  int status;
  {
    std::lock_guard lock(stateMutex_);
    // Still unreaped, so the group's id is still ours to signal.
    if (terminating_) signalGroup(pid_, SIGKILL);
    status = reap(pid_);
    status_ = status;
    exited_ = true;
  }
  ended_.notify_all();
  if (callbacks_.onExit) callbacks_.onExit(status);
}

void Child::endGroupAfterExit() {
  {
    std::lock_guard lock(stateMutex_);
    // A stop of ours kills the rest of the group below.
    if (terminating_) return;
  }
  if (!groupHasOthers(pid_)) return;
  signalGroup(pid_, SIGTERM);
  const auto until = Clock::now() + std::chrono::seconds(2);
  while (groupHasOthers(pid_)) {
    if (Clock::now() >= until) {
      signalGroup(pid_, SIGKILL);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void Child::readErrors() {
  std::array<char, 16384> buffer;
  std::string line;
  const std::stop_token stop = errorReader_.get_stop_token();
  while (!stop.stop_requested()) {
    std::array<pollfd, 2> fds{{{errors_, POLLIN, 0}, {errorStop_, POLLIN, 0}}};
    const int ready = ::poll(fds.data(), fds.size(), -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents != 0 || fds[0].revents == 0) break;
    const ssize_t n = ::read(errors_, buffer.data(), buffer.size());
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    const std::string_view chunk(buffer.data(), static_cast<std::size_t>(n));
    {
      std::lock_guard lock(stateMutex_);
      errorTail_.append(chunk);
      if (errorTail_.size() > keepErrorBytes_) errorTail_.erase(0, errorTail_.size() - keepErrorBytes_);
    }
    if (!callbacks_.onErrorLine) continue;
    line.append(chunk);
    std::size_t start = 0;
    for (std::size_t nl; (nl = line.find('\n', start)) != std::string::npos; start = nl + 1)
      callbacks_.onErrorLine(std::string_view(line).substr(start, nl - start));
    line.erase(0, start);
  }
  if (callbacks_.onErrorLine && !line.empty()) callbacks_.onErrorLine(line);
}

bool Child::write(std::string_view bytes) {
  std::lock_guard lock(writeMutex_);
  while (!bytes.empty()) {
    if (input_ < 0) return false;
    const ssize_t n = ::write(input_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void Child::closeInput() {
  std::lock_guard lock(writeMutex_);
  closeQuietly(input_);
}

std::optional<std::string> Child::readLine(std::stop_token stop, std::optional<Seconds> timeout,
                                           std::size_t maxLineBytes) {
  std::lock_guard lock(readMutex_);
  std::optional<Clock::time_point> deadline;
  if (timeout) deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(*timeout);
  std::stop_callback onStop(stop, [this] { wake(wake_); });
  std::array<char, 65536> buffer;
  std::size_t searched = 0;
  while (true) {
    const std::size_t nl = pending_.find('\n', searched);
    if (nl == std::string::npos ? pending_.size() > maxLineBytes : nl > maxLineBytes) {
      pending_.clear();
      pending_.shrink_to_fit();
      throw LineTooLong("The program wrote a line longer than " + std::to_string(maxLineBytes) + " bytes.");
    }
    if (nl != std::string::npos) {
      std::string line = pending_.substr(0, nl);
      pending_.erase(0, nl + 1);
      return line;
    }
    searched = pending_.size();
    if (outputEnded_) {
      if (pending_.empty()) return std::nullopt;
      std::string line = std::move(pending_);
      pending_.clear();
      return line;
    }
    if (stop.stop_requested()) return std::nullopt;
    const auto now = Clock::now();
    if (deadline && now >= *deadline) return std::nullopt;

    std::array<pollfd, 2> fds{{{output_, POLLIN, 0}, {wake_, POLLIN, 0}}};
    const int ready = ::poll(fds.data(), fds.size(), pollTimeout(deadline, now, -1));
    if (ready < 0 && errno != EINTR) return std::nullopt;
    if (fds[1].revents != 0) drain(wake_);
    if (fds[0].revents == 0) continue;
    const ssize_t n = ::read(output_, buffer.data(), buffer.size());
    if (n > 0) {
      pending_.append(buffer.data(), static_cast<std::size_t>(n));
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      outputEnded_ = true;
    }
  }
}

std::string Child::errorTail() const {
  std::lock_guard lock(stateMutex_);
  return errorTail_;
}

void Child::terminate(Seconds grace) {
  std::unique_lock lock(stateMutex_);
  if (exited_) return;
  terminating_ = true;
  signalGroup(pid_, SIGTERM);
  if (!ended_.wait_for(lock, grace, [this] { return exited_; })) {
    signalGroup(pid_, SIGKILL);
    ended_.wait(lock, [this] { return exited_; });
  }
}

void Child::hangUp() noexcept {
  std::lock_guard lock(stateMutex_);
  // Unreaped until exited_ is set, so the group's id is still ours.
  if (exited_) return;
  terminating_ = true;
  signalGroup(pid_, SIGTERM);
}

int Child::wait() {
  std::unique_lock lock(stateMutex_);
  ended_.wait(lock, [this] { return exited_; });
  return status_;
}

std::optional<int> Child::exitStatus() const {
  std::lock_guard lock(stateMutex_);
  if (!exited_) return std::nullopt;
  return status_;
}

}  // namespace velmo::process
