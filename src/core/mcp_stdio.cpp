#include "core/mcp_stdio.h"

#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "core/cancellation.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/process.h"
#include "core/shell_tool.h"
#include "core/text.h"

namespace velmo {

namespace {

using Clock = std::chrono::steady_clock;

// One word in single quotes, each inner single quote written as '\''.
std::string quotedWord(const std::string& word) {
  std::string out = "'";
  for (char c : word) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

bool validVariable(const std::string& name, const std::string& value) {
  return !name.empty() && name.find('=') == std::string::npos && name.find('\0') == std::string::npos &&
         value.find('\0') == std::string::npos;
}

// The environment the user's commands get (without the provider keys) with
// the server's own variables laid over it.
std::vector<std::string> childEnvironment(const std::map<std::string, std::string>& overlay) {
  std::map<std::string, std::string> merged;
  for (const std::string& entry : ShellRunner::environment()) {
    const std::size_t eq = entry.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    merged.emplace(entry.substr(0, eq), entry.substr(eq + 1));
  }
  for (const auto& [name, value] : overlay) {
    // A name with "=" or a NUL byte cannot be passed on without changing
    // another variable; such entries are left out.
    if (validVariable(name, value)) merged.insert_or_assign(name, value);
  }
  std::vector<std::string> entries;
  entries.reserve(merged.size());
  for (const auto& [name, value] : merged) entries.push_back(name + "=" + value);
  return entries;
}

// The last `limit` characters of the raw error output.
std::string errorTextOf(const std::string& bytes) {
  std::string_view view(bytes);
  // The kept bytes may start inside a UTF-8 sequence.
  while (!view.empty() && (static_cast<unsigned char>(view.front()) & 0xC0) == 0x80) view.remove_prefix(1);
  return text::graphemeSuffix(text::decodeUTF8Lossy(view), MCPStdioTransport::errorTextLimit);
}

// The value of PATH in a child environment; nothing when it is not set.
std::optional<std::string> pathOf(const std::vector<std::string>& environment) {
  for (const std::string& entry : environment) {
    if (entry.rfind("PATH=", 0) == 0) return entry.substr(5);
  }
  return std::nullopt;
}

// Whether the login shell finds `command` (its profile may add folders to
// PATH that the app's own environment lacks). A shell that cannot run or
// does not answer in time counts as finding it: the launch itself then says
// what went wrong.
bool loginShellFinds(const std::string& shell, const std::string& command, const std::vector<std::string>& environment,
                     const std::string& home) {
  process::Options options;
  options.executable = shell;
  options.arguments = {"-lc", "command -v -- " + quotedWord(command)};
  options.environment = environment;
  options.workingDirectory = home;
  process::RunLimits limits;
  limits.timeout = process::Seconds(10);
  limits.keepBytes = 4096;
  const process::RunResult ran = process::run(options, limits);
  if (!ran.startError.empty() || ran.timedOut) return true;
  return ran.status == 0;
}

}  // namespace

void MCPStdioTransport::checkCommand(const std::string& command, const std::vector<std::string>& environment) {
  if (command.empty()) throw process::ProcessError("The tool server has no command to run.");
  const std::string home = paths::homeDirectory();
  const std::string notFound = "Couldn't find the command \u201C" + command + "\u201D.";
  if (command.find('/') != std::string::npos) {
    // A path, read from the home folder where the server starts.
    const std::string path = command.front() == '/' ? command : paths::appending(home, command);
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) throw process::ProcessError(notFound);
    return;
  }
  if (const std::optional<std::string> path = pathOf(environment)) {
    std::size_t begin = 0;
    while (begin <= path->size()) {
      std::size_t end = path->find(':', begin);
      if (end == std::string::npos) end = path->size();
      const std::string folder = path->substr(begin, end - begin);
      // An empty entry is the working folder, and other relative ones start there.
      const std::string base = folder.empty() ? home : folder.front() == '/' ? folder : paths::appending(home, folder);
      if (process::isExecutableFile(paths::appending(base, command))) return;
      begin = end + 1;
    }
  }
  if (!loginShellFinds(shell(), command, environment, home)) {
    throw process::ProcessError(notFound + " Install it, or give its full path.");
  }
}

std::string MCPStdioTransport::execLine(const std::string& command, const std::vector<std::string>& arguments) {
  // The command is quoted like the arguments, so a command read from an
  // imported file is one program name and never shell code.
  std::string line = "exec " + quotedWord(command);
  for (const std::string& a : arguments) {
    line += ' ';
    line += quotedWord(a);
  }
  return line;
}

std::string MCPStdioTransport::shell() {
  // The quoting above is POSIX quoting. Shells such as fish read a backslash
  // inside single quotes as an escape, which would let an argument end its
  // quotes early; the runner's choice never hands the line to one of those.
  return ShellRunner::shellPath();
}

MCPStdioTransport::MCPStdioTransport(const std::string& command, const std::vector<std::string>& arguments,
                                     const std::map<std::string, std::string>& environment, Limits limits)
    : limits_(limits) {
  // A missing program is reported as such here: through the shell it would
  // only end the server with the shell's words on its error output.
  std::vector<std::string> variables = childEnvironment(environment);
  checkCommand(command, variables);
  process::Options options;
  options.executable = shell();
  options.arguments = {"-lc", execLine(command, arguments)};
  options.environment = std::move(variables);
  options.workingDirectory = paths::homeDirectory();
  // Helpers a server starts end with it, also when it crashes.
  options.endGroupWithChild = true;
  child_ = process::Child::start(options);
  reader_ = std::jthread([this](std::stop_token own) {
    // The thread's own token (from the handle's destructor) stops it too.
    const std::stop_callback forward(own, [this] { readerStop_.request_stop(); });
    readOutput(readerStop_.get_token());
  });
  writer_ = std::jthread([this](std::stop_token stop) { writeQueued(stop); });
}

MCPStdioTransport::~MCPStdioTransport() {
  close();
  readerStop_.request_stop();
  writer_.request_stop();
  if (reader_.joinable()) reader_.join();
  if (writer_.joinable()) writer_.join();
  child_.reset();
}

pid_t MCPStdioTransport::pid() const { return child_->pid(); }

bool MCPStdioTransport::isClosed() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return closed_;
}

std::string MCPStdioTransport::errorText() const { return errorTextOf(child_->errorTail()); }

JSON MCPStdioTransport::request(std::string_view method, const JSON& params, std::stop_token stop) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (closed_) {
    lock.unlock();
    throw MCPError::closed(errorText());
  }
  const std::int64_t id = nextID_++;
  const bool initialize = method == "initialize";
  const auto limit = initialize ? limits_.initialize : limits_.request;
  const auto started = Clock::now();
  const auto ceiling = started + std::max<Clock::duration>(limit, limits_.callCeiling);
  auto waiter = std::make_shared<Waiter>();
  waiter->lastProgress = started;
  pending_.emplace(id, waiter);
  lock.unlock();

  write(mcp_messages::request(id, method, mcp_messages::withProgressToken(method, params, id)));

  lock.lock();
  // Each progress notice moves the deadline on, never past the ceiling.
  const auto deadline = [&] { return std::min(waiter->lastProgress + limit, ceiling); };
  while (!waiter->done && !stop.stop_requested()) {
    const auto until = deadline();
    if (Clock::now() >= until) break;
    changed_.wait_until(lock, stop, until, [&] { return waiter->done || deadline() != until; });
  }
  if (!waiter->done) {
    // Timed out or cancelled: the late reply finds nothing and is dropped,
    // and the server is told to stop working on it (it may not cancel its
    // initialization).
    pending_.erase(id);
    lock.unlock();
    const bool stopped = stop.stop_requested();
    if (!initialize)
      write(mcp_messages::cancelled(id, stopped ? mcp_messages::stoppedReason : mcp_messages::timedOutReason));
    if (stopped) throw CancellationError();
    throw MCPError::timedOut(std::string(method));
  }
  if (waiter->error) std::rethrow_exception(waiter->error);
  return std::move(waiter->result);
}

void MCPStdioTransport::notify(std::string_view method, const JSON& params, std::stop_token) {
  write(mcp_messages::notification(method, params));
}

void MCPStdioTransport::write(const JSON& message) {
  std::string line = message.encodedString();
  line += '\n';
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return;
    outbox_.push_back(std::move(line));
  }
  changed_.notify_all();
}

// Writes happen on a thread of their own, so a server that stops reading its
// input can hold up neither a request's time limit nor the reading of its
// output (which could otherwise deadlock with a server blocked on writing).
void MCPStdioTransport::writeQueued(std::stop_token stop) {
  try {
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
      changed_.wait(lock, stop, [&] { return !outbox_.empty(); });
      if (stop.stop_requested()) return;
      std::string line = std::move(outbox_.front());
      outbox_.pop_front();
      lock.unlock();
      // A server that has exited cannot be written to; that is not an error.
      child_->write(line);
      lock.lock();
    }
  } catch (...) {
    // A thread must never end the app; the transport ends instead.
    try {
      logLine("The MCP server's input could not be written.");
      finish(MCPError::server("The connection to the tool server failed."));
    } catch (...) {
    }
  }
}

// Every failure of the reader ends the transport with a sentence: an
// exception must never leave the thread (that would end the app).
void MCPStdioTransport::readOutput(std::stop_token stop) {
  enum class Failure { none, lineTooLong, other };
  Failure failure = Failure::none;
  try {
    readLines(stop);
  } catch (const process::LineTooLong&) {
    failure = Failure::lineTooLong;
  } catch (...) {
    failure = Failure::other;
  }
  if (failure == Failure::none) return;
  try {
    if (failure == Failure::lineTooLong) {
      finish(MCPError::server("The tool server sent a message larger than " +
                              std::to_string(limits_.messageBytes / 1'000'000) + " MB."));
      // What follows the cut line is no message either: stop the server.
      child_->terminate();
    } else {
      logLine("The MCP server's output could not be read.");
      finish(MCPError::server("The connection to the tool server failed."));
    }
  } catch (...) {
    // Nothing more can be done here; the thread still ends quietly.
  }
}

void MCPStdioTransport::readLines(std::stop_token stop) {
  constexpr auto slice = std::chrono::milliseconds(250);
  std::optional<Clock::time_point> exitSeen;
  while (!stop.stop_requested()) {
    const auto started = Clock::now();
    std::optional<std::string> line = child_->readLine(stop, process::Seconds(slice), limits_.messageBytes);
    if (line) {
      if (isClosed()) return;
      try {
        handle(JSON::parse(*line));
      } catch (const JSONError&) {
        // A banner or log line on standard output.
      }
      continue;
    }
    if (stop.stop_requested()) return;
    const bool endOfOutput = Clock::now() - started < slice;
    if (endOfOutput) {
      // Let the child's last words on standard error arrive before they are
      // quoted in the failure of the waiting requests.
      const auto until = Clock::now() + std::chrono::seconds(1);
      while (!child_->exitStatus() && Clock::now() < until && !stop.stop_requested())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      std::string before = child_->errorTail();
      for (int i = 0; i < 10; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::string now = child_->errorTail();
        if (now == before) break;
        before = std::move(now);
      }
      finish();
      return;
    }
    // The child ended but something it started still holds its output open.
    if (child_->exitStatus()) {
      if (!exitSeen) exitSeen = Clock::now();
      if (Clock::now() - *exitSeen > std::chrono::seconds(1)) {
        finish();
        return;
      }
    }
  }
}

void MCPStdioTransport::handle(const JSON& message) {
  if (!message.isObject()) return;
  const JSON* id = message.find("id");
  const JSON* method = message.find("method");

  if (id != nullptr && id->isNumber() && method == nullptr) {
    const std::optional<std::int64_t> key = id->intValue();
    if (!key) return;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      auto it = pending_.find(*key);
      if (it == pending_.end()) return;
      Waiter& waiter = *it->second;
      try {
        waiter.result = mcp_messages::resultOf(message);
      } catch (...) {
        waiter.error = std::current_exception();
      }
      waiter.done = true;
      pending_.erase(it);
    }
    changed_.notify_all();
    return;
  }

  if (method == nullptr || !method->isString()) return;
  const std::string& name = *method->string();
  if (id != nullptr) {
    write(mcp_messages::answerTo(*id, name));
    return;
  }
  // A notification.
  const JSON& params = message["params"];
  std::function<void(const std::string&, const JSON&)> notified;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (const std::optional<std::int64_t> about = mcp_messages::progressOf(name, params)) {
      if (auto it = pending_.find(*about); it != pending_.end()) it->second->lastProgress = Clock::now();
    }
    notified = notified_;
  }
  changed_.notify_all();
  if (notified) notified(name, params);
}

void MCPStdioTransport::onNotification(std::function<void(const std::string&, const JSON&)> handler) {
  const std::lock_guard<std::mutex> lock(mutex_);
  notified_ = std::move(handler);
}

void MCPStdioTransport::finish(const std::optional<MCPError>& reason) {
  const std::string tail = text::trim(errorText());
  const MCPError error = reason ? *reason : MCPError::closed(tail);
  std::function<void(const std::string&)> ended;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return;
    closed_ = true;
    endSentence_ = error.message();
    ended = std::move(ended_);
    outbox_.clear();
    for (auto& [id, waiter] : pending_) {
      waiter->error = std::make_exception_ptr(error);
      waiter->done = true;
    }
    pending_.clear();
  }
  changed_.notify_all();
  readerStop_.request_stop();
  if (ended) ended(endSentence_);
}

void MCPStdioTransport::whenEnded(std::function<void(const std::string&)> ended) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!closed_) {
      ended_ = std::move(ended);
      return;
    }
  }
  if (ended) ended(endSentence_);
}

void MCPStdioTransport::hangUp() noexcept { child_->hangUp(); }

void MCPStdioTransport::close() noexcept {
  try {
    finish();
    child_->terminate();
  } catch (...) {
    // Closing never fails.
  }
}

}  // namespace velmo
