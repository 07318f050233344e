#include "core/read_link_tool.h"

#include <curl/curl.h>

#include <cctype>
#include <optional>
#include <utility>

#include "core/http.h"
#include "core/ip_address.h"
#include "core/page_charset.h"
#include "core/text.h"
#include "core/url.h"
#include "core/web_text.h"

namespace velmo {

namespace {

constexpr std::string_view addressNeeded = "Needs a full http or https address.";

bool isRedirectStatus(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool isWebScheme(const std::string& scheme) { return scheme == "http" || scheme == "https"; }

}  // namespace

WebAddressPolicy WebAddressPolicy::standard() {
  return WebAddressPolicy{[](std::string_view host) {
                            return WebText::isPrivate(host) || isReserved(host) || isThisMachine(host);
                          },
                          [](std::string_view host) { return WebText::resolve(host); }};
}

bool WebAddressPolicy::isReserved(std::string_view host) {
  const std::optional<IPAddress> a = IPAddress::parse(host);
  if (!a) return false;
  const auto& b = a->bytes;
  if (a->v4) {
    return (b[0] == 192 && b[1] == 0 && b[2] == 2) || (b[0] == 198 && b[1] == 51 && b[2] == 100) ||
           (b[0] == 203 && b[1] == 0 && b[2] == 113) || (b[0] == 198 && (b[1] == 18 || b[1] == 19)) ||
           b[0] >= 224 ||
           // "::ffff:7f00:1" spells 127.0.0.1 in a way WebText's text rules miss.
           WebText::isPrivate(a->dotted());
  }
  return (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x0D && b[3] == 0xB8) || b[0] == 0xFF;
}

bool WebAddressPolicy::isThisMachine(std::string_view host) {
  const std::optional<IPAddress> wanted = IPAddress::parse(host);
  if (!wanted) return false;
  for (const IPAddress& own : IPAddress::ofThisMachine()) {
    if (own == *wanted) return true;
  }
  return false;
}

bool WebAddressPolicy::refuses(std::string_view host) const {
  if (isPrivate(host)) return true;
  for (const std::string& address : resolve(withoutBrackets(host))) {
    if (isPrivate(address)) return true;
  }
  return false;
}

ReadLinkTool::ReadLinkTool(std::shared_ptr<HTTPSession> session, WebAddressPolicy policy, Limits limits)
    : session_(std::move(session)), policy_(std::move(policy)), limits_(limits) {}

std::string ReadLinkTool::description() const {
  return "Fetch a web page (http or https) and return its readable text, to read an article, docs or a link the "
         "user mentions. Not for searching; use web search for that.";
}

JSON ReadLinkTool::parameters() const {
  return JSON::object(
      {{"type", "object"},
       {"properties",
        JSON::object({{"url", JSON::object({{"type", "string"}, {"description", "The full address, starting with https://"}})}})},
       {"required", JSON::array({"url"})},
       {"additionalProperties", false}});
}

ToolResult ReadLinkTool::run(const JSON& arguments, const ToolContext& context) const {
  const std::string* given = arguments["url"].string();
  if (given == nullptr) throw ToolFailure(std::string(addressNeeded));
  std::optional<url::Parts> address = url::parse(text::trimHorizontal(*given));
  if (!address || !isWebScheme(address->scheme) || address->host.empty()) throw ToolFailure(std::string(addressNeeded));
  if (policy_.refuses(address->host)) throw ToolFailure(std::string(localRefusal));

  HTTPRequest request;
  request.method = "GET";
  request.url = address->text;
  request.headers = {{"User-Agent", std::string(userAgent)}, {"Accept", std::string(accept)}};
  request.timeout = limits_.idle;
  request.minimumSpeed = limits_.speed;
  // Each redirect is decided here, hop by hop.
  request.maxRedirects = 0;
  // A proxy would make the connection checks below look at the proxy.
  request.ignoreProxyEnvironment = true;
  request.maxBodyBytes = limits_.bodyBytes - 1;
  // The address the transfer really connects to, whatever a resolver said
  // earlier (a name can resolve differently the second time).
  const WebAddressPolicy policy = policy_;
  request.vetAddress = [policy](const std::string& connected) { return !policy.isPrivate(connected); };

  HTTPResponse response;
  std::string body;
  for (int hops = 0;; ++hops) {
    body.clear();
    try {
      response = session_->send(
          request,
          [](const HTTPResponse& head) {
            // A failed status needs no body.
            if (head.status < 200 || head.status > 399)
              throw ToolFailure("The page answered with HTTP " + std::to_string(head.status) + ".");
          },
          [&body](std::string_view chunk) { body.append(chunk); }, context.stop);
    } catch (const HTTPError& e) {
      if (e.kind() == HTTPError::Kind::addressRefused) throw ToolFailure(std::string(localRefusal));
      if (e.kind() == HTTPError::Kind::bodyTooLarge) throw ToolFailure("The page is larger than 8 MB.");
      // A network that lets the web through only by its proxy: the page
      // couldn't be reached directly, which is the only way it is read.
      const bool unreached = e.kind() == HTTPError::Kind::timedOut ||
                             (e.kind() == HTTPError::Kind::transport &&
                              (e.curlCode() == CURLE_COULDNT_RESOLVE_HOST || e.curlCode() == CURLE_COULDNT_CONNECT));
      if (unreached && proxyInEnvironment()) throw ToolFailure(std::string(e.what()) + " " + std::string(notThroughProxy));
      throw;
    }
    if (!isRedirectStatus(response.status)) break;
    const std::optional<std::string> location = response.header("Location");
    if (!location) break;
    std::optional<url::Parts> next = url::resolve(request.url, *location);
    // A redirect that is not followed leaves its own response as the page.
    if (!next || !isWebScheme(next->scheme) || next->host.empty() || policy_.refuses(next->host)) break;
    if (hops >= limits_.redirects) throw ToolFailure("The page redirected too many times.");
    request.url = next->text;
  }

  const std::string contentType = text::lowercased(response.header("Content-Type").value_or(""));
  const std::string finalAddress = response.url.empty() ? request.url : response.url;
  // What the page is, by its type or, without one, by its first bytes.
  std::string opening(std::string_view(body).substr(0, 500));
  for (char& c : opening) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const bool htmlType = contentType.find("html") != std::string::npos || opening.find("<html") != std::string::npos;
  const bool xmlType = contentType.find("xml") != std::string::npos || opening.starts_with("<?xml");
  const bool textual = htmlType || contentType.empty() || contentType.starts_with("text/") ||
                       contentType.find("json") != std::string::npos || xmlType;
  if (!textual) throw ToolFailure("That link is a " + contentType + ", not a page Velmo can read.");
  std::string page;
  try {
    page = PageCharset::decode(body, contentType,
                               htmlType  ? PageCharset::Kind::html
                               : xmlType ? PageCharset::Kind::xml
                                         : PageCharset::Kind::other);
  } catch (const PageCharset::DecodeError& e) {
    throw ToolFailure(e.what());
  }

  std::string result;
  // A UTF-16 page shows its tags only once decoded.
  const bool html = htmlType || text::lowercased(text::graphemePrefix(page, 500)).find("<html") != std::string::npos;
  if (html) {
    const WebText::Page extracted = WebText::extract(page, context.stop);
    const std::string heading =
        extracted.title.empty() ? finalAddress : extracted.title + " \u2014 " + finalAddress;
    result = heading + "\n\n" + extracted.text;
  } else {
    result = finalAddress + "\n\n" + page;
  }
  return ToolResult{truncate(result, resultLimit), {}, false};
}

}  // namespace velmo
