#include "core/chatgpt_auth.h"

#include <cmath>

#include "core/base64.h"
#include "core/cancellation.h"
#include "core/crypto.h"
#include "core/log.h"
#include "core/loopback_listener.h"
#include "core/process.h"
#include "core/text.h"
#include "core/url.h"
#include "core/uuid.h"

namespace velmo {

namespace {

using Form = std::vector<std::pair<std::string, std::string>>;

bool systemRandom(unsigned char* bytes, std::size_t count) {
  Crypto* functions = crypto();
  return functions != nullptr && functions->randomBytes(bytes, count);
}

std::vector<std::string> splitAtSpaces(std::string_view text) {
  std::vector<std::string> pieces;
  while (!text.empty()) {
    const auto space = text.find(' ');
    if (space != 0) pieces.emplace_back(text.substr(0, space));
    if (space == std::string_view::npos) break;
    text.remove_prefix(space + 1);
  }
  return pieces;
}

std::string trimSpacesAndTabs(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return std::string(text.substr(first, last - first + 1));
}

std::string joinedForm(const Form& form) {
  std::string body;
  for (const auto& [key, value] : form) {
    if (!body.empty()) body.push_back('&');
    body.append(key).push_back('=');
    body.append(ChatGPTAuth::percentEncoded(value));
  }
  return body;
}

bool isWebAddress(std::string_view address) {
  auto parts = url::parse(address);
  return parts && (parts->scheme == "http" || parts->scheme == "https") && !parts->host.empty();
}

}  // namespace

void openWithXdgOpen(const std::string& url) {
  // xdg-open may stay until the browser it starts ends, so nobody waits for
  // it and nothing stops it; the thread only reaps it.
  std::thread([url] {
    process::Options options;
    options.executable = "xdg-open";
    options.arguments = {url};
    process::RunLimits limits;
    limits.keepBytes = 4096;
    const process::RunResult result = process::run(options, limits);
    if (!result.startError.empty()) {
      logLine("Couldn't start xdg-open to show the sign-in page.");
    } else if (result.status != 0) {
      logLine("xdg-open could not show the sign-in page (status " + std::to_string(result.status) + ").");
    }
  }).detach();
}

// --- Errors -------------------------------------------------------------------

ChatGPTAuth::AuthError ChatGPTAuth::AuthError::badIDToken(std::string reason) {
  const std::string sentence = "ChatGPT's sign-in couldn't be verified (" + reason + ").";
  return AuthError(Kind::badIDToken, std::move(reason), sentence);
}
ChatGPTAuth::AuthError ChatGPTAuth::AuthError::server(std::string message) {
  const std::string sentence = message;
  return AuthError(Kind::server, std::move(message), sentence);
}
ChatGPTAuth::AuthError ChatGPTAuth::AuthError::cancelled() {
  return AuthError(Kind::cancelled, {}, "Sign-in was cancelled.");
}
ChatGPTAuth::AuthError ChatGPTAuth::AuthError::denied() {
  return AuthError(Kind::denied, {}, "ChatGPT sign-in was declined.");
}
ChatGPTAuth::AuthError ChatGPTAuth::AuthError::stateMismatch() {
  return AuthError(Kind::stateMismatch, {}, "The sign-in response didn't match this request. Try again.");
}
ChatGPTAuth::AuthError ChatGPTAuth::AuthError::missingClientID() {
  return AuthError(Kind::missingClientID, {}, "ChatGPT didn't complete Velmo's registration. Try again.");
}
ChatGPTAuth::AuthError ChatGPTAuth::AuthError::notSignedIn() {
  return AuthError(Kind::notSignedIn, {}, "Continue with ChatGPT in Settings to use your ChatGPT plan.");
}
ChatGPTAuth::AuthError ChatGPTAuth::AuthError::planNotEnabled() {
  return AuthError(Kind::planNotEnabled, {}, "Plan usage isn't enabled for Velmo. Turn it on in Settings → General.");
}
ChatGPTAuth::AuthError ChatGPTAuth::AuthError::timedOut() {
  return AuthError(Kind::timedOut, {}, "Sign-in timed out. Try again.");
}
ChatGPTAuth::AuthError ChatGPTAuth::AuthError::randomUnavailable() {
  return AuthError(Kind::randomUnavailable, {},
                   "Velmo couldn't get the secure random numbers a sign-in needs, so it didn't start. Try again.");
}

// --- Session ------------------------------------------------------------------

bool ChatGPTAuth::Session::hasPlanScope() const {
  for (const std::string& s : scopes) {
    if (s == planScope) return true;
  }
  return false;
}

std::string ChatGPTAuth::Session::encoded() const {
  JSON json = JSON::object({
      {"subject", subject},
      {"clientID", clientID},
      {"idToken", idToken},
      {"accessToken", accessToken},
      {"refreshToken", refreshToken},
      {"expiresAt", JSON::number(dates::secondsSinceReferenceDate(expiresAt))},
  });
  if (email) json.set("email", *email);
  JSON list = JSON::emptyArray();
  for (const std::string& s : scopes) list.append(s);
  json.set("scopes", std::move(list));
  return json.encodedOrThrow();
}

std::optional<ChatGPTAuth::Session> ChatGPTAuth::Session::decode(std::string_view text) {
  JSON json;
  try {
    json = JSON::parse(text);
  } catch (const JSONError&) {
    return std::nullopt;
  }
  if (!json.isObject()) return std::nullopt;
  Session session;
  if (const JSON* email = json.find("email"); email && !email->isNull()) {
    if (!email->string()) return std::nullopt;
    session.email = *email->string();
  }
  const std::pair<const char*, std::string*> texts[] = {
      {"subject", &session.subject},         {"clientID", &session.clientID},
      {"idToken", &session.idToken},         {"accessToken", &session.accessToken},
      {"refreshToken", &session.refreshToken},
  };
  for (const auto& [key, field] : texts) {
    const std::string* value = json[key].string();
    if (!value) return std::nullopt;
    *field = *value;
  }
  const std::optional<double> expiresAt = json["expiresAt"].number();
  if (!expiresAt || !std::isfinite(*expiresAt)) return std::nullopt;
  session.expiresAt = dates::fromSecondsSinceReferenceDate(*expiresAt);
  const JSON::Array* scopes = json["scopes"].array();
  if (!scopes) return std::nullopt;
  for (const JSON& s : *scopes) {
    if (!s.string()) return std::nullopt;
    session.scopes.push_back(*s.string());
  }
  return session;
}

// --- The refresh in flight ----------------------------------------------------

struct ChatGPTAuth::Flight {
  explicit Flight(std::uint64_t g) : generation(g) {}
  const std::uint64_t generation;
  // Set under the object's mutex.
  bool done = false;
  bool superseded = false;  // the session changed meanwhile; the result was dropped
  bool terminal = false;    // the server ended the session
  std::optional<Session> session;
  std::exception_ptr error;
};

// --- Construction -------------------------------------------------------------

ChatGPTAuth::ChatGPTAuth(std::shared_ptr<Storage> storage, OpenBrowser openBrowser)
    : ChatGPTAuth(std::move(storage), TestSetup{{}, {}, std::move(openBrowser), {}, {}, {}}) {}

ChatGPTAuth::ChatGPTAuth(std::shared_ptr<Storage> storage, TestSetup setup)
    : storage_(std::move(storage)),
      issuer_(setup.issuer.empty() ? std::string(issuerURL) : std::move(setup.issuer)),
      resource_(setup.resource.empty() ? std::string(resourceURL) : std::move(setup.resource)),
      openBrowser_(setup.openBrowser ? std::move(setup.openBrowser) : OpenBrowser(openWithXdgOpen)),
      clock_(setup.clock ? std::move(setup.clock) : Clock(dates::now)),
      callbackWait_(setup.callbackWait.value_or(callbackWait)),
      random_(setup.random ? std::move(setup.random) : RandomSource(systemRandom)) {}

ChatGPTAuth::~ChatGPTAuth() {
  std::jthread refresh;
  {
    std::lock_guard lock(mutex_);
    refresh = std::move(refreshThread_);
  }
  // The jthread asks its refresh to stop and waits for it.
}

std::optional<ChatGPTAuth::Session> ChatGPTAuth::session() const {
  std::lock_guard lock(mutex_);
  return session_;
}

bool ChatGPTAuth::isSigningIn() const {
  std::lock_guard lock(mutex_);
  return signingIn_;
}

bool ChatGPTAuth::isLoaded() const {
  std::lock_guard lock(mutex_);
  return loaded_;
}

void ChatGPTAuth::setOnChange(std::function<void()> onChange) {
  std::lock_guard lock(mutex_);
  onChange_ = std::move(onChange);
}

void ChatGPTAuth::changed() {
  std::function<void()> onChange;
  {
    std::lock_guard lock(mutex_);
    onChange = onChange_;
  }
  if (onChange) onChange();
}

dates::TimePoint ChatGPTAuth::now() const { return clock_(); }

// --- Pieces -------------------------------------------------------------------

std::optional<std::string> ChatGPTAuth::randomURLSafe(std::size_t count, const RandomSource& random) {
  std::string bytes(count, '\0');
  if (!random(reinterpret_cast<unsigned char*>(bytes.data()), count)) return std::nullopt;
  return base64::encodeURL(bytes);
}

std::string ChatGPTAuth::codeChallenge(std::string_view verifier) {
  std::array<unsigned char, 32> digest{};
  Crypto* functions = crypto();
  if (functions == nullptr || !functions->sha256(verifier, digest)) throw AuthError::randomUnavailable();
  return base64::encodeURL(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

bool ChatGPTAuth::isTerminalRefreshError(std::string_view message) {
  for (std::string_view code : {"invalid_grant", "invalid_refresh_token", "token_expired", "refresh_token_expired",
                                "refresh_token_invalidated", "refresh_token_reused"}) {
    if (message.find(code) != std::string_view::npos) return true;
  }
  return false;
}

std::string ChatGPTAuth::percentEncoded(std::string_view value) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  for (char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       std::string_view("-._~!$'()*,;:@/?").find(ch) != std::string_view::npos;
    if (plain) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

std::string ChatGPTAuth::randomText(std::size_t count) const {
  auto text = randomURLSafe(count, random_);
  if (!text) throw AuthError::randomUnavailable();
  return *text;
}

std::string ChatGPTAuth::hostID() {
  std::lock_guard lock(storageMutex_);
  if (auto stored = storage_->defaultsText(hostIDKey)) return *stored;
  const std::string id = "urn:uuid:" + text::lowercased(uuid::make());
  storage_->setDefaultsText(hostIDKey, id);
  return id;
}

// --- Requests -----------------------------------------------------------------

JSON ChatGPTAuth::postForm(const std::string& address, const Form& form, std::stop_token stop) {
  HTTPRequest request;
  request.method = "POST";
  request.url = address;
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  request.body = joinedForm(form);
  request.timeout = std::chrono::seconds(60);
  // The form carries codes and refresh tokens: it is never sent on to
  // wherever a redirect points.
  request.maxRedirects = 0;
  const HTTPResponse response = http_->fetch(request, std::move(stop));
  // The sign-in server answers with JSON and never redirects a form: a page
  // or a redirect is the network standing in the way (a sign-in page).
  if (response.status >= 300 && response.status <= 399) throw HTTPError::webPageInstead();
  if (response.isSuccess()) WebPageGuard().feed(response.body);
  try {
    if (!response.body.empty()) return JSON::parse(response.body);
  } catch (const JSONError&) {
  }
  return JSON::emptyObject();
}

ChatGPTAuth::TokenResponse ChatGPTAuth::postToken(const Form& form, bool allowMissingIDToken, std::stop_token stop) {
  const JSON json = postForm(issuer_ + std::string(tokenPath), form, std::move(stop));
  const std::string* access = json["access_token"].string();
  const std::string* refresh = json["refresh_token"].string();
  if (access && refresh) {
    TokenResponse tokens;
    tokens.accessToken = *access;
    tokens.refreshToken = *refresh;
    tokens.idToken = json.stringOr("id_token");
    if (tokens.idToken.empty() && !allowMissingIDToken) throw AuthError::badIDToken("missing");
    // A lifetime that is not a number, not finite or beyond 64 bits counts
    // as not given.
    if (auto seconds = json["expires_in"].intValue()) tokens.expiresIn = static_cast<double>(*seconds);
    if (const std::string* scopes = json["scope"].string()) tokens.scopes = splitAtSpaces(*scopes);
    return tokens;
  }
  std::string code = "unknown_error";
  const JSON& error = json["error"];
  if (const std::string* s = error.string()) {
    code = *s;
  } else if (const std::string* s = error["code"].string()) {
    code = *s;
  }
  std::string description;
  if (const std::string* s = json["error_description"].string()) {
    description = *s;
  } else if (const std::string* s = error["message"].string()) {
    description = *s;
  }
  throw AuthError::server(trimSpacesAndTabs(code + " " + description));
}

JSON ChatGPTAuth::validateIDToken(std::string_view token, std::string_view clientID, std::string_view nonce) const {
  std::vector<std::string_view> pieces;
  for (std::string_view rest = token; !rest.empty();) {
    const auto dot = rest.find('.');
    if (dot != 0) pieces.push_back(rest.substr(0, dot));
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  if (pieces.size() != 3) throw AuthError::badIDToken("unreadable");
  const std::optional<std::string> payload = base64::decodeURL(pieces[1]);
  if (!payload) throw AuthError::badIDToken("unreadable");
  JSON claims;
  try {
    claims = JSON::parse(*payload);
  } catch (const JSONError&) {
    throw AuthError::badIDToken("unreadable");
  }
  const std::string* iss = claims["iss"].string();
  if (!iss || *iss != issuer_) throw AuthError::badIDToken("issuer");
  bool audience = false;
  const JSON& aud = claims["aud"];
  if (const JSON::Array* list = aud.array()) {
    for (const JSON& a : *list) {
      if (a.string() && *a.string() == clientID) audience = true;
    }
  } else if (const std::string* a = aud.string()) {
    audience = *a == clientID;
  }
  if (!audience) throw AuthError::badIDToken("audience");
  const std::optional<std::int64_t> exp = claims["exp"].intValue();
  if (!exp || !(static_cast<double>(*exp) > dates::unixSeconds(now()))) throw AuthError::badIDToken("expired");
  const std::string* sentNonce = claims["nonce"].string();
  if (!sentNonce || *sentNonce != nonce) throw AuthError::badIDToken("nonce");
  return claims;
}

// --- Loading and saving -------------------------------------------------------

void ChatGPTAuth::load() {
  {
    std::lock_guard lock(mutex_);
    if (loaded_) return;
  }
  {
    std::lock_guard storageLock(storageMutex_);
    {
      std::lock_guard lock(mutex_);
      if (loaded_) return;
    }
    std::optional<Session> stored;
    // An item that does not decode counts as no session and stays as it is.
    if (auto bytes = storage_->readSession()) stored = Session::decode(*bytes);
    std::lock_guard lock(mutex_);
    session_ = std::move(stored);
    loaded_ = true;
  }
  changed();
}

void ChatGPTAuth::save(Session session) {
  std::string bytes;
  bool encodable = true;
  try {
    bytes = session.encoded();
  } catch (const JSONError&) {
    encodable = false;
  }
  {
    std::lock_guard storageLock(storageMutex_);
    {
      std::lock_guard lock(mutex_);
      session_ = std::move(session);
      ++generation_;
      // A refresh of the session this one replaces must not come back.
      flight_.reset();
      refreshThread_.request_stop();
    }
    if (encodable) {
      if (std::string failure = storage_->writeSession(bytes); !failure.empty()) {
        logLine("The ChatGPT session is kept for this run only: " + failure);
      }
    }
  }
  changed();
}

// --- Sign-in ------------------------------------------------------------------

void ChatGPTAuth::signIn(std::stop_token stop) {
  {
    std::lock_guard lock(mutex_);
    if (signingIn_) return;
    signingIn_ = true;
  }
  changed();
  struct Done {
    ChatGPTAuth* self;
    ~Done() {
      {
        std::lock_guard lock(self->mutex_);
        self->signingIn_ = false;
      }
      self->changed();
    }
  } done{this};
  try {
    runSignIn(stop);
  } catch (const CancellationError&) {
    throw AuthError::cancelled();
  }
}

void ChatGPTAuth::runSignIn(std::stop_token stop) {
  load();
  const std::string verifier = randomText(32);
  const std::string challenge = codeChallenge(verifier);
  const std::string state = randomText(24);
  const std::string nonce = randomText(24);

  // Closed (and its port freed) on every way out of here.
  LoopbackListener listener;
  const std::uint16_t port = listener.start();
  // The browser's page says how the sign-in ended, whichever way it ends.
  try {
    signInThrough(listener, port, verifier, challenge, state, nonce, stop);
  } catch (const CancellationError&) {
    listener.answerFailed(AuthError::cancelled().what());
    throw;
  } catch (const std::exception& error) {
    listener.answerFailed(error.what());
    throw;
  }
  listener.answerSignedIn();
}

void ChatGPTAuth::signInThrough(LoopbackListener& listener, std::uint16_t port, const std::string& verifier,
                                const std::string& challenge, const std::string& state, const std::string& nonce,
                                std::stop_token stop) {
  const std::string redirect = "http://127.0.0.1:" + std::to_string(port) + std::string(LoopbackListener::callbackPath);

  std::optional<std::string> storedClientID;
  {
    std::lock_guard storageLock(storageMutex_);
    storedClientID = storage_->defaultsText(clientIDKey);
  }
  // An empty stored id could never sign in; it counts as none.
  if (storedClientID && storedClientID->empty()) storedClientID.reset();
  const std::string host = hostID();
  const std::optional<Session> current = session();

  Form query = {
      {"client_id", storedClientID.value_or(std::string(dynamicClientID))},
      {"ext_agent_host_id", host},
      {"response_type", "code"},
      {"redirect_uri", redirect},
      {"scope", std::string(scope)},
      {"resource", resource_},
      {"state", state},
      {"nonce", nonce},
      {"code_challenge_method", "S256"},
      {"code_challenge", challenge},
  };
  if (!storedClientID) query.emplace_back("agent_name_hint", std::string(agentName));
  if (current) {
    query.emplace_back("id_token_hint", current->idToken);
    if (current->email) query.emplace_back("login_hint", *current->email);
  }
  const std::string authorize = issuer_ + std::string(authorizePath) + "?" + joinedForm(query);
  if (!isWebAddress(authorize)) throw AuthError::server("Couldn't build the sign-in address.");

  openBrowser_(authorize);

  const std::optional<LoopbackListener::Parameters> received = listener.waitForCallback(callbackWait_, stop);
  if (!received) throw AuthError::timedOut();
  const LoopbackListener::Parameters& params = *received;
  const auto value = [&](const char* name) -> const std::string* {
    auto it = params.find(name);
    return it == params.end() ? nullptr : &it->second;
  };

  if (const std::string* s = value("state"); !s || *s != state) throw AuthError::stateMismatch();
  if (const std::string* error = value("error")) {
    if (*error == "access_denied") throw AuthError::denied();
    throw AuthError::server(*error);
  }
  const std::string* code = value("code");
  if (!code) throw AuthError::server("ChatGPT didn't return a sign-in code.");
  std::string clientID;
  const std::string* redirectClientID = value("client_id");
  if (!storedClientID) {
    if (!redirectClientID || redirectClientID->empty()) throw AuthError::missingClientID();
    clientID = *redirectClientID;
    // Kept even when a later step fails: the server registered this id.
    std::lock_guard storageLock(storageMutex_);
    storage_->setDefaultsText(clientIDKey, clientID);
  } else {
    if (redirectClientID && *redirectClientID != *storedClientID) throw AuthError::missingClientID();
    clientID = *storedClientID;
  }

  const TokenResponse tokens = postToken(
      {
          {"grant_type", "authorization_code"},
          {"client_id", clientID},
          {"code", *code},
          {"code_verifier", verifier},
          {"redirect_uri", redirect},
          {"resource", resource_},
      },
      false, stop);
  const JSON claims = validateIDToken(tokens.idToken, clientID, nonce);

  Session session;
  if (const std::string* email = claims["email"].string()) session.email = *email;
  session.subject = claims.stringOr("sub");
  session.clientID = clientID;
  session.idToken = tokens.idToken;
  session.accessToken = tokens.accessToken;
  session.refreshToken = tokens.refreshToken;
  session.expiresAt = now() + std::chrono::duration<double>(tokens.expiresIn);
  session.scopes = tokens.scopes;
  save(std::move(session));
}

// --- Access tokens and refresh ------------------------------------------------

std::string ChatGPTAuth::accessToken(std::stop_token stop) {
  load();
  while (true) {
    std::shared_ptr<Flight> flight;
    bool created = false;
    std::jthread finished;
    {
      std::lock_guard lock(mutex_);
      if (!session_) throw AuthError::notSignedIn();
      if (!session_->hasPlanScope()) throw AuthError::planNotEnabled();
      if (session_->expiresAt - now() > refreshMargin) return session_->accessToken;
      if (flight_) {
        flight = flight_;
      } else {
        flight = std::make_shared<Flight>(generation_);
        flight_ = flight;
        created = true;
        // The refresh runs on a thread of its own, so that a caller who stops
        // waiting does not cancel it for the others.
        finished = std::move(refreshThread_);
        refreshThread_ = std::jthread(
            [this, flight, copy = *session_](std::stop_token refreshStop) { runRefresh(flight, copy, refreshStop); });
      }
    }
    if (finished.joinable()) finished.join();  // its refresh is over; it was only still ending

    std::unique_lock lock(mutex_);
    flightDone_.wait(lock, stop, [&] { return flight->done; });
    if (!flight->done) throw CancellationError();
    if (flight->superseded) continue;  // signed out or signed in anew meanwhile: look again
    if (flight->session) return flight->session->accessToken;
    if (created && flight->terminal) throw AuthError::notSignedIn();
    std::rethrow_exception(flight->error);
  }
}

void ChatGPTAuth::runRefresh(std::shared_ptr<Flight> flight, Session copy, std::stop_token stop) {
  std::optional<Session> refreshed;
  std::exception_ptr error;
  bool terminal = false;
  try {
    const TokenResponse tokens = postToken(
        {
            {"grant_type", "refresh_token"},
            {"client_id", copy.clientID},
            {"refresh_token", copy.refreshToken},
            {"resource", resource_},
        },
        true, stop);
    Session session = copy;
    session.accessToken = tokens.accessToken;
    session.refreshToken = tokens.refreshToken;
    session.expiresAt = now() + std::chrono::duration<double>(tokens.expiresIn);
    if (!tokens.scopes.empty()) session.scopes = tokens.scopes;
    // A refreshed id token is kept as it comes, without the sign-in's checks.
    if (!tokens.idToken.empty()) session.idToken = tokens.idToken;
    refreshed = std::move(session);
  } catch (const AuthError& e) {
    terminal = e.kind() == AuthError::Kind::server && isTerminalRefreshError(e.detail());
    error = std::current_exception();
  } catch (...) {
    error = std::current_exception();
  }

  bool superseded = false;
  bool sessionChanged = false;
  {
    std::lock_guard storageLock(storageMutex_);
    std::string bytes;
    bool encodable = true;
    {
      std::lock_guard lock(mutex_);
      superseded = generation_ != flight->generation;
      if (!superseded && refreshed) {
        session_ = refreshed;
        sessionChanged = true;
      } else if (!superseded && terminal) {
        // The server no longer takes the refresh token: the session ends.
        session_.reset();
        ++generation_;
        sessionChanged = true;
      }
    }
    if (sessionChanged && refreshed) {
      try {
        bytes = refreshed->encoded();
      } catch (const JSONError&) {
        encodable = false;
      }
      if (encodable) {
        if (std::string failure = storage_->writeSession(bytes); !failure.empty()) {
          logLine("The refreshed ChatGPT session is kept for this run only: " + failure);
        }
      }
    } else if (sessionChanged) {
      storage_->deleteSession();
    }
  }
  {
    std::lock_guard lock(mutex_);
    flight->done = true;
    flight->superseded = superseded;
    flight->terminal = terminal;
    flight->session = superseded ? std::nullopt : refreshed;
    flight->error = error;
    if (flight_ == flight) flight_.reset();
  }
  flightDone_.notify_all();
  if (sessionChanged) changed();
}

// --- Sign-out -----------------------------------------------------------------

void ChatGPTAuth::signOut(std::stop_token stop) {
  load();
  std::optional<Session> old;
  {
    std::lock_guard storageLock(storageMutex_);
    {
      std::lock_guard lock(mutex_);
      old = std::move(session_);
      session_.reset();
      ++generation_;
      // A refresh in flight now belongs to a session that is gone: its
      // result is dropped, never stored again.
      flight_.reset();
      refreshThread_.request_stop();
    }
    storage_->deleteSession();
  }
  changed();
  if (!old) return;
  try {
    revoke(*old, std::move(stop));
  } catch (const std::exception&) {
    // Not revoked; the session is gone from this computer all the same.
  }
}

void ChatGPTAuth::revoke(const Session& session, std::stop_token stop) {
  HTTPRequest request;
  request.url = issuer_ + std::string(discoveryPath);
  request.maxRedirects = 10;
  const HTTPResponse response = http_->fetch(request, stop);
  const JSON discovery = JSON::parse(response.body);
  const std::string* endpoint = discovery["revocation_endpoint"].string();
  if (!endpoint || !isWebAddress(*endpoint)) return;
  postForm(*endpoint,
           {
               {"token", session.refreshToken},
               {"token_type_hint", "refresh_token"},
               {"client_id", session.clientID},
           },
           std::move(stop));
}

}  // namespace velmo
