// ChatGPTAuth: running the assistant on the user's ChatGPT plan. It signs the
// user in at the OpenAI sign-in server (OAuth 2 authorisation code with PKCE,
// the browser's redirect received by a LoopbackListener), keeps the session
// in the keyring, hands out access tokens that stay valid for more than two
// minutes (one refresh at a time, shared by every caller), ends the session
// when the server no longer takes its refresh token, and signs out, revoking
// the refresh token.
//
// The operations that wait (signIn, accessToken, signOut, load) block their
// thread: call them on a worker, never on the GUI thread. session(),
// isSigningIn() and isLoaded() read memory only and may be called anywhere.
#pragma once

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
#include <utility>
#include <vector>

#include "core/dates.h"
#include "core/http.h"
#include "core/json.h"

namespace velmo {

// Opens a web address in the user's default browser, without waiting for
// it: `xdg-open <url>` as an argument list (never through a shell). What it
// reports is logged, never the address.
void openWithXdgOpen(const std::string& url);

class LoopbackListener;

class ChatGPTAuth {
 public:
  // The sign-in's own failures; what() is the sentence shown to the user.
  class AuthError : public std::runtime_error {
   public:
    enum class Kind {
      badIDToken,
      server,
      cancelled,
      denied,
      stateMismatch,
      missingClientID,
      notSignedIn,
      planNotEnabled,
      timedOut,
      randomUnavailable,
    };

    // "ChatGPT's sign-in couldn't be verified (<reason>)."
    static AuthError badIDToken(std::string reason);
    // The message itself.
    static AuthError server(std::string message);
    static AuthError cancelled();
    static AuthError denied();
    static AuthError stateMismatch();
    static AuthError missingClientID();
    static AuthError notSignedIn();
    static AuthError planNotEnabled();
    static AuthError timedOut();
    // The system's secure random source failed: nothing is sent anywhere.
    static AuthError randomUnavailable();

    Kind kind() const noexcept { return kind_; }
    // The reason of badIDToken, the message of server; empty otherwise.
    const std::string& detail() const noexcept { return detail_; }

   private:
    AuthError(Kind kind, std::string detail, const std::string& sentence)
        : std::runtime_error(sentence), kind_(kind), detail_(std::move(detail)) {}
    Kind kind_;
    std::string detail_;
  };

  // The signed-in session, kept as JSON in the keyring.
  struct Session {
    std::optional<std::string> email;  // the id token's "email"
    std::string subject;               // the id token's "sub"; "" when missing
    std::string clientID;              // the client the tokens belong to
    std::string idToken;
    std::string accessToken;
    std::string refreshToken;
    dates::TimePoint expiresAt;  // of the access token
    std::vector<std::string> scopes;

    // The scopes contain "chatgpt.tokens.use.direct".
    bool hasPlanScope() const;

    // Compact JSON with the field names as keys, "email" left out when
    // absent, "expiresAt" in seconds since 2001-01-01 UTC. Throws JSONError
    // when a value cannot be written.
    std::string encoded() const;
    // Nothing when the text is not JSON or a required member is missing or
    // of the wrong kind.
    static std::optional<Session> decode(std::string_view json);

    friend bool operator==(const Session&, const Session&) = default;
  };

  // Where the session and the sign-in's two user-defaults values are kept.
  // Called from worker threads, one call at a time.
  class Storage {
   public:
    virtual ~Storage() = default;
    // The keyring item's bytes; nothing when there is none or it can't be read.
    virtual std::optional<std::string> readSession() = 0;
    // Empty on success, else the sentence saying why (never the secret).
    virtual std::string writeSession(std::string_view bytes) = 0;
    virtual void deleteSession() = 0;
    // A text of the user defaults ("chatGPTClientID", "chatGPTHostID").
    virtual std::optional<std::string> defaultsText(std::string_view key) = 0;
    virtual void setDefaultsText(std::string_view key, const std::string& value) = 0;
  };

  using OpenBrowser = std::function<void(const std::string& url)>;
  using Clock = std::function<dates::TimePoint()>;
  // Fills the bytes with secure random values; false when it can't.
  using RandomSource = std::function<bool(unsigned char* bytes, std::size_t count)>;

  // The sign-in server, the API the tokens are for, and the wait for the
  // browser, as the service defines them.
  static constexpr std::string_view issuerURL = "https://auth.openai.com";
  static constexpr std::string_view resourceURL = "https://api.openai.com/v1";
  static constexpr std::string_view authorizePath = "/api/accounts/authorize";
  static constexpr std::string_view tokenPath = "/api/accounts/oauth/token";
  static constexpr std::string_view discoveryPath = "/.well-known/openid-configuration";
  static constexpr std::string_view scope =
      "openid profile email offline_access resource.invoke chatgpt.tokens.use.direct";
  static constexpr std::string_view planScope = "chatgpt.tokens.use.direct";
  static constexpr std::string_view dynamicClientID = "dynamic_agent_client";
  static constexpr std::string_view agentName = "Velmo";
  static constexpr std::string_view clientIDKey = "chatGPTClientID";
  static constexpr std::string_view hostIDKey = "chatGPTHostID";
  static constexpr std::chrono::seconds callbackWait{300};
  // A token with no more than this left is refreshed before it is handed out.
  static constexpr std::chrono::seconds refreshMargin{120};
  // Where the user manages the plan's usage.
  static constexpr std::string_view manageUsageURL = "https://chatgpt.com/#settings/Usage";

  // What tests replace; empty members keep the production value.
  struct TestSetup {
    std::string issuer;
    std::string resource;
    OpenBrowser openBrowser;
    Clock clock;
    std::optional<std::chrono::duration<double>> callbackWait;
    RandomSource random;
  };

  explicit ChatGPTAuth(std::shared_ptr<Storage> storage, OpenBrowser openBrowser = openWithXdgOpen);
  // For tests only.
  ChatGPTAuth(std::shared_ptr<Storage> storage, TestSetup setup);
  // Stops a refresh in flight and waits for its thread.
  ~ChatGPTAuth();
  ChatGPTAuth(const ChatGPTAuth&) = delete;
  ChatGPTAuth& operator=(const ChatGPTAuth&) = delete;

  // --- Published state (memory only, any thread) ------------------------
  std::optional<Session> session() const;
  bool isSigningIn() const;
  // Whether the stored session was read yet (until then session() is empty).
  bool isLoaded() const;
  // Called after session, isSigningIn or isLoaded changed, on the thread
  // that changed it, with no lock held.
  void setOnChange(std::function<void()> onChange);

  // --- Operations that wait (worker threads) ----------------------------
  // Reads the stored session once; later calls return at once.
  void load();
  // Runs one whole sign-in: returns once the new session is stored. While a
  // sign-in runs, a further call returns at once without effect. Throws
  // AuthError, LoopbackError, HTTPError.
  void signIn(std::stop_token stop = {});
  // An access token of the session valid for more than two minutes,
  // refreshed when needed. Throws AuthError (notSignedIn, planNotEnabled,
  // server), HTTPError, CancellationError (only when `stop` was requested).
  std::string accessToken(std::stop_token stop = {});
  // Forgets the session (memory and keyring) and revokes its refresh token
  // when the server offers revocation. Never fails.
  void signOut(std::stop_token stop = {});

  // --- Pieces, public for their tests -----------------------------------
  // `count` random bytes in base64url without padding; nothing when the
  // random source fails.
  static std::optional<std::string> randomURLSafe(std::size_t count, const RandomSource& random);
  // The PKCE S256 challenge: base64url of SHA-256 of the verifier.
  static std::string codeChallenge(std::string_view verifier);
  // The refresh token is no longer good: the session must end.
  static bool isTerminalRefreshError(std::string_view message);
  // Percent-encodes a query or form value: letters, digits and
  // "-._~!$'()*,;:@/?" stay as they are, everything else is escaped.
  static std::string percentEncoded(std::string_view value);

  const std::string& issuer() const { return issuer_; }

 private:
  struct TokenResponse {
    std::string idToken;
    std::string accessToken;
    std::string refreshToken;
    double expiresIn = 3600;
    std::vector<std::string> scopes;
  };
  struct Flight;

  dates::TimePoint now() const;
  std::string hostID();
  JSON postForm(const std::string& url, const std::vector<std::pair<std::string, std::string>>& form,
                std::stop_token stop);
  TokenResponse postToken(const std::vector<std::pair<std::string, std::string>>& form, bool allowMissingIDToken,
                          std::stop_token stop);
  JSON validateIDToken(std::string_view token, std::string_view clientID, std::string_view nonce) const;
  std::string randomText(std::size_t count) const;
  void runSignIn(std::stop_token stop);
  // The sign-in from the browser's visit on: the redirect the listener
  // receives, its checks and the code exchange; throws how it failed.
  void signInThrough(LoopbackListener& listener, std::uint16_t port, const std::string& verifier,
                     const std::string& challenge, const std::string& state, const std::string& nonce,
                     std::stop_token stop);
  // Makes the session the stored one (memory, then keyring).
  void save(Session session);
  void runRefresh(std::shared_ptr<Flight> flight, Session copy, std::stop_token stop);
  void revoke(const Session& session, std::stop_token stop);
  void changed();

  std::shared_ptr<Storage> storage_;
  std::string issuer_;
  std::string resource_;
  OpenBrowser openBrowser_;
  Clock clock_;
  std::chrono::duration<double> callbackWait_;
  RandomSource random_;
  std::shared_ptr<HTTPSession> http_ = HTTPSession::shared();

  // Keyring and user-defaults calls, and every decision that leads to one,
  // happen under this lock, so that what the keyring holds follows the order
  // of the changes in memory.
  std::mutex storageMutex_;

  // Memory only; never held across a wait.
  mutable std::mutex mutex_;
  std::condition_variable_any flightDone_;
  std::optional<Session> session_;
  bool loaded_ = false;
  bool signingIn_ = false;
  // Counts replacements of the session (sign-in, sign-out, a session ended
  // by the server); a refresh started under an older count is dropped.
  std::uint64_t generation_ = 0;
  std::shared_ptr<Flight> flight_;
  std::jthread refreshThread_;
  std::function<void()> onChange_;
};

}  // namespace velmo
