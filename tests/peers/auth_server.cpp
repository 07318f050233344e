#include "auth_server.h"

#include <chrono>

#include "core/base64.h"
#include "core/chatgpt_auth.h"
#include "core/http.h"
#include "core/loopback_listener.h"

namespace velmo::test {

std::string makeIDToken(const JSON& claims) {
  return base64::encodeURL(R"({"alg":"none","typ":"JWT"})") + "." + base64::encodeURL(claims.encodedString()) +
         ".c2lnbmF0dXJl";
}

Parameters parseForm(const std::string& text) {
  return LoopbackListener::queryParameters("/?" + text).value_or(Parameters{});
}

AuthServer::AuthServer() {
  discovery_ = R"({"revocation_endpoint":")" + server_.baseURL() + R"(/revoke"})";
  idToken_ = makeIDToken;

  server_.route("GET", "/api/accounts/authorize", [this](const RecordedRequest& request) {
    const auto question = request.target.find('?');
    const Parameters query =
        parseForm(question == std::string::npos ? std::string() : request.target.substr(question + 1));
    std::lock_guard lock(mutex_);
    authorize_.push_back(query);
    const auto at = [&](const char* name) {
      auto it = query.find(name);
      return it == query.end() ? std::string() : it->second;
    };
    std::string location = at("redirect_uri") + "?";
    const auto add = [&](const std::string& name, const std::string& value) {
      if (location.back() != '?') location += "&";
      location += name + "=" + ChatGPTAuth::percentEncoded(value);
    };
    if (redirect_.error) {
      add("error", *redirect_.error);
    } else if (redirect_.code) {
      add("code", "code-" + std::to_string(authorize_.size()));
    }
    if (redirect_.state == Redirect::State::same) add("state", at("state"));
    if (redirect_.state == Redirect::State::wrong) add("state", at("state") + "x");
    if (redirect_.clientID) add("client_id", *redirect_.clientID);
    Reply reply;
    reply.status = 302;
    reply.headers = {{"Location", location}};
    return reply;
  });

  server_.route("POST", "/api/accounts/oauth/token", [this](const RecordedRequest& request) {
    const Parameters form = parseForm(request.body);
    std::lock_guard lock(mutex_);
    token_.push_back(form);
    if (!tokenReplies_.empty()) {
      const std::size_t index = std::min(nextTokenReply_, tokenReplies_.size() - 1);
      ++nextTokenReply_;
      return tokenReplies_[index];
    }
    return defaultTokenReply(form);
  });

  server_.route("GET", "/.well-known/openid-configuration", [this](const RecordedRequest&) {
    std::lock_guard lock(mutex_);
    return Reply::json(discovery_);
  });

  server_.route("POST", "/revoke", [this](const RecordedRequest& request) {
    std::lock_guard lock(mutex_);
    revoke_.push_back(parseForm(request.body));
    return Reply::json("{}");
  });
}

Reply AuthServer::defaultTokenReply(const Parameters& form) {
  ++issued_;
  JSON reply = JSON::object({
      {"access_token", "access-" + std::to_string(issued_)},
      {"refresh_token", "refresh-" + std::to_string(issued_)},
      {"expires_in", 3600},
  });
  auto grant = form.find("grant_type");
  if (grant != form.end() && grant->second == "authorization_code") {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    JSON claims = JSON::object({
        {"iss", issuer()},
        {"sub", "user-1"},
        {"email", "someone@example.com"},
        {"exp", std::chrono::duration_cast<std::chrono::seconds>(now).count() + 3600},
    });
    if (auto it = form.find("client_id"); it != form.end()) claims.set("aud", it->second);
    if (!authorize_.empty()) {
      if (auto it = authorize_.back().find("nonce"); it != authorize_.back().end()) claims.set("nonce", it->second);
    }
    reply.set("id_token", idToken_(std::move(claims)));
    reply.set("scope", std::string(ChatGPTAuth::scope));
  }
  return Reply::json(reply.encodedString(), tokenStatus_);
}

void AuthServer::setTokenStatus(int status) {
  std::lock_guard lock(mutex_);
  tokenStatus_ = status;
}

void AuthServer::setRedirect(Redirect redirect) {
  std::lock_guard lock(mutex_);
  redirect_ = std::move(redirect);
}

void AuthServer::setIDToken(IDToken make) {
  std::lock_guard lock(mutex_);
  idToken_ = std::move(make);
}

void AuthServer::setTokenReplies(std::vector<Reply> replies) {
  std::lock_guard lock(mutex_);
  tokenReplies_ = std::move(replies);
  nextTokenReply_ = 0;
}

void AuthServer::setDiscovery(std::string json) {
  std::lock_guard lock(mutex_);
  discovery_ = std::move(json);
}

std::vector<Parameters> AuthServer::authorizeRequests() const {
  std::lock_guard lock(mutex_);
  return authorize_;
}

std::vector<Parameters> AuthServer::tokenRequests() const {
  std::lock_guard lock(mutex_);
  return token_;
}

std::vector<Parameters> AuthServer::revokeRequests() const {
  std::lock_guard lock(mutex_);
  return revoke_;
}

// --- The fake browser ---------------------------------------------------------

FakeBrowser::~FakeBrowser() {
  for (std::thread& t : threads_) t.join();
}

std::function<void(const std::string&)> FakeBrowser::opener() {
  return [this](const std::string& address) {
    std::lock_guard lock(mutex_);
    const std::size_t index = visits_.size();
    Visit pending;
    pending.address = address;
    visits_.push_back(pending);
    threads_.emplace_back([this, index, address] {
      Visit visit;
      visit.address = address;
      try {
        HTTPRequest request;
        request.url = address;
        request.timeout = std::chrono::seconds(30);
        const HTTPResponse authorize = HTTPSession::shared()->fetch(request);
        visit.authorizeStatus = authorize.status;
        if (auto location = authorize.header("Location")) {
          visit.redirect = *location;
          request.url = *location;
          const HTTPResponse page = HTTPSession::shared()->fetch(request);
          visit.status = page.status;
          visit.body = page.body;
        }
      } catch (const std::exception& e) {
        visit.error = e.what();
      }
      std::lock_guard lock(mutex_);
      visits_[index] = visit;
    });
  };
}

std::vector<FakeBrowser::Visit> FakeBrowser::visits() {
  std::vector<std::thread> running;
  {
    std::lock_guard lock(mutex_);
    running.swap(threads_);
  }
  for (std::thread& t : running) t.join();
  std::lock_guard lock(mutex_);
  return visits_;
}

}  // namespace velmo::test
