// MCPStdioTransport: an MCP tool server run as a child process, spoken to
// with one JSON message per line over its standard input and output.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/json.h"
#include "core/mcp.h"

namespace velmo {

namespace process {
class Child;
}

struct MCPStdioLimits {
  std::chrono::milliseconds initialize{60000};  // for "initialize"
  std::chrono::milliseconds request{120000};    // for every other method, after its last progress notice
  // The longest a request whose server keeps reporting progress is waited for.
  std::chrono::milliseconds callCeiling{600000};
  // Bytes of one line (one message) of the server's output. A longer one
  // ends the transport: the stream cannot be trusted after it.
  std::size_t messageBytes = 64'000'000;
};

class MCPStdioTransport : public MCPTransport {
 public:
  using Limits = MCPStdioLimits;
  // Characters of the server's error output kept for the messages.
  static constexpr std::size_t errorTextLimit = 2000;

  // Starts `command` with `arguments` through the user's login shell ("-lc"
  // and an "exec" line with every word quoted), in the home folder, with the
  // app's environment less the provider keys (ShellRunner::environment) and
  // `environment` laid over it. Throws
  // process::ProcessError when the command cannot be found (see
  // checkCommand) or the child cannot be started.
  MCPStdioTransport(const std::string& command, const std::vector<std::string>& arguments,
                    const std::map<std::string, std::string>& environment, Limits limits = {});
  // Closes the transport and stops the child.
  ~MCPStdioTransport() override;

  JSON request(std::string_view method, const JSON& params, std::stop_token stop = {}) override;
  // Never fails; dropped once the transport has ended.
  void notify(std::string_view method, const JSON& params, std::stop_token stop = {}) override;
  // Ends the transport (waiting requests fail with MCPError::closed) and
  // stops the child's process group (SIGTERM, SIGKILL after a grace). A
  // server that ends on its own takes its process group with it as well.
  void close() noexcept override;
  // SIGTERM to the child's process group; what is left of it gets SIGKILL
  // once the child has ended.
  void hangUp() noexcept override;
  void whenEnded(std::function<void(const std::string& sentence)> ended) override;
  // Called on the reader thread.
  void onNotification(std::function<void(const std::string& method, const JSON& params)> handler) override;

  // The last 2000 characters of the server's error output.
  std::string errorText() const;
  pid_t pid() const;
  // True once the transport has ended.
  bool isClosed() const;

  // Throws process::ProcessError, saying so, when `command` cannot be found:
  // a name with a slash is a path from the home folder that must exist; a
  // bare name is looked for along PATH of `environment` ("NAME=value"
  // entries, as the child gets them), then by the login shell, whose
  // profile may add folders. When the shell cannot tell, the command counts
  // as found.
  static void checkCommand(const std::string& command, const std::vector<std::string>& environment);

  // "exec" and the command and arguments, each in single quotes.
  static std::string execLine(const std::string& command, const std::vector<std::string>& arguments);
  // The shell that runs the exec line: the user's login shell when it reads
  // single quotes the POSIX way, else /bin/bash.
  static std::string shell();

 private:
  using Clock = std::chrono::steady_clock;
  struct Waiter {
    bool done = false;
    JSON result;
    std::exception_ptr error;
    Clock::time_point lastProgress;  // the request's start, or the server's last progress notice for it
  };

  void readOutput(std::stop_token stop);
  void readLines(std::stop_token stop);
  void writeQueued(std::stop_token stop);
  void handle(const JSON& message);
  void write(const JSON& message);
  // Ends the transport; waiting requests fail with `reason`, or with
  // MCPError::closed and the error output when there is none.
  void finish(const std::optional<MCPError>& reason = std::nullopt);

  Limits limits_;
  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  std::map<std::int64_t, std::shared_ptr<Waiter>> pending_;
  std::int64_t nextID_ = 1;
  bool closed_ = false;
  std::deque<std::string> outbox_;  // lines waiting for the writer
  std::string endSentence_;         // why it ended, once closed
  std::function<void(const std::string&)> ended_;
  std::function<void(const std::string&, const JSON&)> notified_;

  std::unique_ptr<process::Child> child_;
  // Stops the reader. Its own source, so that finish() never touches the
  // reader's thread handle (which the constructor may still be assigning
  // when the reader, already running, ends the transport).
  std::stop_source readerStop_;
  std::jthread reader_;
  std::jthread writer_;
};

}  // namespace velmo
