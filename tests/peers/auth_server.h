// A small OAuth 2 sign-in server of our own (on ReplayServer) for the
// ChatGPT-plan cases the reference mock cannot give: redirects with a wrong
// or missing state, an error, no code, a client id or none; token replies of
// any shape; id tokens with any claims; a discovery document with or without
// a revocation endpoint. And a fake browser that follows the authorize
// redirect into the app's loopback listener.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/json.h"
#include "replay_server.h"

namespace velmo::test {

using Parameters = std::map<std::string, std::string>;

// "header.payload.signature" with the claims as payload (unsigned: the app
// reads the claims only).
std::string makeIDToken(const JSON& claims);

// The name=value pairs of a query or form body.
Parameters parseForm(const std::string& text);

class AuthServer {
 public:
  // What the authorize endpoint's redirect carries.
  struct Redirect {
    enum class State { same, wrong, missing };
    State state = State::same;
    std::optional<std::string> error;     // error=<value>, and no code
    bool code = true;                     // code=<code> (unless error)
    std::optional<std::string> clientID;  // client_id=<value>; nothing leaves it out

    Redirect withState(State s) const { return change([&](Redirect& r) { r.state = s; }); }
    Redirect withError(std::string e) const { return change([&](Redirect& r) { r.error = e; }); }
    Redirect withoutCode() const { return change([](Redirect& r) { r.code = false; }); }
    Redirect withClientID(std::string id) const { return change([&](Redirect& r) { r.clientID = id; }); }

   private:
    template <class F>
    Redirect change(F f) const {
      Redirect copy = *this;
      f(copy);
      return copy;
    }
  };

  AuthServer();

  // "http://127.0.0.1:<port>"
  std::string issuer() const { return server_.baseURL(); }
  ReplayServer& replay() { return server_; }

  void setRedirect(Redirect redirect);
  // The id token of the default code-exchange reply, made from the claims a
  // good server sends: this issuer, the form's client id as audience, the
  // nonce of the last authorize request, an expiry an hour from now (system
  // clock), "sub" "user-1" and "email" "someone@example.com". The default
  // makes the token of exactly these claims.
  using IDToken = std::function<std::string(JSON claims)>;
  void setIDToken(IDToken make);
  // Replaces the default token replies (codes: tokens with the id token
  // above and the plan scope; refreshes: "access-N", "refresh-N", 3600 s).
  void setTokenReplies(std::vector<Reply> replies);
  // The HTTP status of the default token replies (200 unless set).
  void setTokenStatus(int status);
  // The discovery document; the default names issuer + "/revoke".
  void setDiscovery(std::string json);

  // Each authorize query / token form / revocation form received, in order.
  std::vector<Parameters> authorizeRequests() const;
  std::vector<Parameters> tokenRequests() const;
  std::vector<Parameters> revokeRequests() const;

  // The default reply to a token request.
  Reply defaultTokenReply(const Parameters& form);

 private:
  mutable std::mutex mutex_;
  Redirect redirect_;
  IDToken idToken_;
  std::vector<Reply> tokenReplies_;
  std::size_t nextTokenReply_ = 0;
  int tokenStatus_ = 200;
  std::string discovery_;
  std::vector<Parameters> authorize_;
  std::vector<Parameters> token_;
  std::vector<Parameters> revoke_;
  int issued_ = 0;
  ReplayServer server_;
};

// Plays the user's browser: each address it is asked to open is fetched on a
// thread of its own, and a redirect is followed once, into the listener.
class FakeBrowser {
 public:
  struct Visit {
    std::string address;      // what the app asked to open
    long authorizeStatus = 0;
    std::string redirect;     // the Location followed, "" when none
    long status = 0;          // of the page the redirect led to
    std::string body;
    std::string error;        // a transfer that failed
  };

  ~FakeBrowser();
  // The function the sign-in calls to open the browser.
  std::function<void(const std::string&)> opener();
  // The visits so far, once every one of them has ended.
  std::vector<Visit> visits();

 private:
  std::mutex mutex_;
  std::vector<Visit> visits_;
  std::vector<std::thread> threads_;
};

}  // namespace velmo::test
