// LoopbackListener: the minimal HTTP/1.1 server that receives the browser's
// redirect at the end of a ChatGPT-plan sign-in. It listens on 127.0.0.1 at a
// port the system chooses, answers every request with a small HTML page, and
// hands the query parameters of the first redirect to "/auth/callback" to
// the waiting sign-in once. One listener serves one sign-in.
//
// The browser's page says what the sign-in made of the redirect: a redirect
// waits for its page until the sign-in has decided (answerSignedIn() or
// answerFailed()), and one that comes after that gets the same page. A
// listener that closes before a decision answers with the failure page.
//
// Every connection is served on one thread of the listener ("velmo.loopback"),
// one request per connection, from what the first read delivers; a connection
// that sends nothing is closed after a while without holding up the others.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

namespace velmo {

// The listener could not be made or started; what() is a sentence for the user.
class LoopbackError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class LoopbackListener {
 public:
  using Parameters = std::map<std::string, std::string>;

  // The bodies of the pages it answers with.
  static constexpr std::string_view successBody =
      "<h2>Signed in to Velmo</h2><p>You can close this tab and go back to Velmo.</p>";
  static constexpr std::string_view failureBody = "<h2>Sign-in didn't complete</h2><p>You can close this tab.</p>";
  // Why a listener that closed before the sign-in decided gives no other page.
  static constexpr std::string_view closedReason = "Velmo stopped waiting for this sign-in.";
  static constexpr std::string_view notFoundBody = "Not found";
  static constexpr std::string_view callbackPath = "/auth/callback";

  // Makes the socket on 127.0.0.1 (not yet listening). Throws LoopbackError.
  LoopbackListener();
  // Cancels.
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  // Starts listening and serving; gives the port. Throws LoopbackError.
  std::uint16_t start();

  // The parameters of the first redirect: at once when one already arrived,
  // else when it arrives. Nothing when none came within `timeout`. Throws
  // CancellationError when `stop` is requested first.
  std::optional<Parameters> waitForCallback(std::chrono::duration<double> timeout, std::stop_token stop = {});

  // What the sign-in decided, for the browser: the success page, or the
  // failure page saying why (`reason`, a sentence for the user). Every
  // redirect still waiting for its page gets it, and so does every later
  // one. The first decision holds.
  void answerSignedIn();
  void answerFailed(std::string_view reason);

  // Stops serving and closes every socket. Safe to call more than once.
  void cancel();

  // The query items of a request target ("/path?name=value&..."): one entry
  // per item, percent-decoded ("+" stays "+"), "" for an item without "=",
  // the last value for a name given twice. Nothing when the target is not a
  // well-formed path and query (a character a URL cannot hold, a bad percent
  // escape, an escape that is not UTF-8).
  static std::optional<Parameters> queryParameters(std::string_view target);

  // The whole reply for a status ("200 OK") and a page body.
  static std::string replyMessage(std::string_view status, std::string_view body);
  // The failure page's body with the reason under its heading (escaped for HTML).
  static std::string failurePage(std::string_view reason);

 private:
  void serve(std::stop_token stop);
  // The reply to one request; delivers the parameters of a redirect, whose
  // reply is nothing until the sign-in has decided.
  std::optional<std::string> handle(std::string_view received);
  void deliver(Parameters parameters);
  void decide(std::string page);
  // The page of the decision; nothing while there is none.
  std::optional<std::string> decidedPage();

  int listenFd_ = -1;
  int wakeFd_ = -1;
  std::jthread thread_;

  std::mutex mutex_;
  std::condition_variable_any delivered_;
  bool waiting_ = false;
  std::optional<Parameters> handed_;    // the redirect handed to the waiting sign-in
  std::optional<Parameters> received_;  // a redirect that came while nobody waited
  std::optional<std::string> decision_;  // the reply every redirect gets
};

}  // namespace velmo
