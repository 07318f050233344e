// Child processes: starting them with pipes, reading what they print, time
// limits, stopping a whole process group, and reaping every child.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/head_tail_buffer.h"

namespace velmo::process {

// Where programs are looked for when PATH is unset or empty.
inline constexpr std::string_view kDefaultSearchPath = "/usr/local/bin:/usr/bin:/bin";

// Whether `path` is a regular file this process may execute.
bool isExecutableFile(const std::string& path);

// A child that could not be started; what() is a sentence for the user.
class ProcessError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A line of standard output longer than the reader accepts.
class LineTooLong : public ProcessError {
 public:
  using ProcessError::ProcessError;
};

// Makes writes to a closed pipe fail with EPIPE instead of ending the whole
// app. Idempotent; every entry point of this layer calls it.
void ignoreSIGPIPE();

using Seconds = std::chrono::duration<double>;

struct Options {
  // Absolute path, or a bare name looked up in $PATH.
  std::string executable;
  // Arguments after argv[0] (argv[0] is the executable as given).
  std::vector<std::string> arguments;
  // Folder the child starts in; "" keeps the app's.
  std::string workingDirectory;
  // "NAME=value" entries; nothing inherits the app's environment.
  std::optional<std::vector<std::string>> environment;
  // Descriptors of the app given to the child as 3, 4, … in this order. The
  // caller keeps (and later closes) its own copies.
  std::vector<int> passedDescriptors;
  // Child only: when the child ends on its own, what it left running in its
  // process group gets SIGTERM, and SIGKILL after 2 seconds, before the child
  // is reaped (while its id still names the group).
  bool endGroupWithChild = false;
};

// How a child ended, as the platform reports it: the exit code, the signal
// number for a death by signal (SIGTERM gives 15), -1 when it never started.
int statusFromWait(int waitStatus);

struct RunResult {
  // Standard output and standard error in arrival order when merged;
  // otherwise standard output only.
  HeadTailBuffer output;
  // Standard error when not merged.
  HeadTailBuffer errors;
  int status = -1;
  bool timedOut = false;   // the time limit stopped it
  bool cancelled = false;  // the stop token stopped it
  // When it failed to start: why, as a sentence (status is then -1).
  std::string startError;
};

struct RunLimits {
  // Wall time on the monotonic clock; nothing means no limit.
  std::optional<Seconds> timeout;
  // Between SIGTERM to the group and SIGKILL to the group.
  Seconds killGrace{2.0};
  // How long output is still read after the child itself has ended (from
  // processes it left running); the run returns sooner once all pipes close.
  Seconds collectAfterExit{0.15};
  // Standard error goes into `output` together with standard output.
  bool mergeErrors = true;
  // Bytes kept of each stream at its start and at its end; the middle of a
  // longer stream is counted, not kept.
  std::size_t keepBytes = 8 * 1024 * 1024;
};

// Starts the child with standard input on the null device, in a process
// group of its own, and waits for it. When the time is up or `stop` is
// requested, the whole group gets SIGTERM, then SIGKILL after the grace (and
// at once when the child itself has ended), so pipelines and background jobs
// end with it. Never throws for a child that fails to start: see startError.
RunResult run(const Options& options, const RunLimits& limits = {}, std::stop_token stop = {});

// How a program handed over to run on its own got on.
struct Launch {
  // Its exit status (or the number of the signal that ended it) when it
  // ended within the time to decide; nothing when it was still running then.
  std::optional<int> status;
  // When it failed to start: why, as a sentence.
  std::string startError;
};

// Starts a program that must outlive its caller, such as an app the user
// asked to open: in a session of its own, through a helper that ends before
// this returns, so the program is never this process's child and nothing
// here stops it or waits for it afterwards. Standard input, output and error
// are the null device. Waits at most `decide` for the program to end and
// reports its exit then; one still running is left running. Never throws.
Launch launchDetached(const Options& options, Seconds decide);

// A long-lived child with its standard input and output on pipes, for
// line-based conversations with a server process. Standard error is read on a
// thread of its own. Destroying the handle stops the child and reaps it.
class Child {
 public:
  struct Callbacks {
    // Each line of standard error (without its line feed), on the reader thread.
    std::function<void(std::string_view)> onErrorLine;
    // Once, on a thread of the handle, after the child has ended and was reaped.
    std::function<void(int status)> onExit;
  };

  // Throws ProcessError when the child cannot be started.
  static std::unique_ptr<Child> start(const Options& options, Callbacks callbacks = {});

  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }

  // Writes all bytes to the child's standard input; false when the child no
  // longer reads it (closed or ended). Safe from any thread; writes do not
  // interleave.
  bool write(std::string_view bytes);
  // Closes standard input so the child reads end of file.
  void closeInput();

  // The next line of standard output without its line feed (a carriage
  // return before it stays). Nothing at end of output, when `stop` is
  // requested, or when `timeout` passes first. One reader at a time. A line
  // of more than `maxLineBytes` throws LineTooLong as soon as that many
  // bytes have come without a line feed; the bytes read so far are dropped.
  std::optional<std::string> readLine(std::stop_token stop = {}, std::optional<Seconds> timeout = std::nullopt,
                                      std::size_t maxLineBytes = SIZE_MAX);

  // The last bytes of standard error (at most `keep`, given at start).
  std::string errorTail() const;

  // SIGTERM to the group, SIGKILL after `grace` if the child has not ended;
  // returns once it was reaped. Calling it again or after the end is harmless.
  void terminate(Seconds grace = Seconds(2.0));
  // SIGTERM to the group without waiting; once the child has ended, what is
  // left of its group gets SIGKILL. Harmless after the end.
  void hangUp() noexcept;
  // Blocks until the child has ended; its status.
  int wait();
  // The status once ended, else nothing.
  std::optional<int> exitStatus() const;

 private:
  Child() = default;
  void waitForExit();
  void readErrors();
  // After the child's own end, before it is reaped: the rest of its group.
  void endGroupAfterExit();

  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  int errors_ = -1;
  int wake_ = -1;       // eventfd that interrupts readLine on a stop request
  int errorStop_ = -1;  // eventfd that ends the standard-error reader

  std::mutex writeMutex_;
  std::mutex readMutex_;
  std::string pending_;  // bytes of standard output not yet returned as lines
  bool outputEnded_ = false;

  mutable std::mutex stateMutex_;
  std::condition_variable ended_;
  bool exited_ = false;
  bool terminating_ = false;
  int status_ = -1;
  std::string errorTail_;
  std::size_t keepErrorBytes_ = 16 * 1024;
  bool endGroupWithChild_ = false;

  Callbacks callbacks_;
  std::jthread waiter_;
  std::jthread errorReader_;
};

}  // namespace velmo::process
