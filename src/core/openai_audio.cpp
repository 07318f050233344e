#include "core/openai_audio.h"

#include <chrono>
#include <utility>

#include "core/regex.h"
#include "core/text.h"
#include "core/uuid.h"

namespace velmo {

namespace {

// Quotes and line breaks would end the header value early and let a name
// add headers of its own; they are percent-encoded the way browsers do.
std::string headerSafe(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    switch (c) {
      case '"': out += "%22"; break;
      case '\r': out += "%0D"; break;
      case '\n': out += "%0A"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

const std::array<std::string_view, 10> OpenAIClient::voices = {"alloy", "ash",  "ballad", "coral", "echo",
                                                               "fable", "nova", "onyx",   "sage",  "shimmer"};

std::string OpenAIClient::mimeType(std::string_view filename) {
  const auto dot = filename.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  const std::string extension = text::lowercased(filename.substr(dot + 1));
  if (extension == "m4a" || extension == "mp4") return "audio/mp4";
  if (extension == "wav") return "audio/wav";
  if (extension == "mp3") return "audio/mpeg";
  return "application/octet-stream";
}

std::string OpenAIClient::multipartBody(std::string_view boundary, const std::map<std::string, std::string>& fields,
                                        const MultipartFile& file) {
  std::string body;
  body.reserve(file.bytes.size() + 512);
  for (const auto& [name, value] : fields) {
    body += "--";
    body += boundary;
    body += "\r\nContent-Disposition: form-data; name=\"";
    body += headerSafe(name);
    body += "\"\r\n\r\n";
    body += value;
    body += "\r\n";
  }
  body += "--";
  body += boundary;
  body += "\r\nContent-Disposition: form-data; name=\"";
  body += headerSafe(file.fieldName);
  body += "\"; filename=\"";
  body += headerSafe(file.fileName);
  body += "\"\r\nContent-Type: ";
  body += headerSafe(file.contentType);
  body += "\r\n\r\n";
  body += file.bytes;
  body += "\r\n--";
  body += boundary;
  body += "--\r\n";
  return body;
}

std::string OpenAIClient::transcribe(std::string_view audio, std::string_view filename, std::string_view model,
                                     const std::vector<std::string>& vocabulary, std::stop_token stop) const {
  const std::string boundary = "velmo-" + uuid::make();
  HTTPRequest http = request("audio/transcriptions", "POST");
  http.setHeader("Content-Type", "multipart/form-data; boundary=" + boundary);
  http.timeout = std::chrono::seconds(120);

  std::map<std::string, std::string> fields = {{"model", std::string(model)}, {"response_format", "json"}};
  if (!vocabulary.empty()) fields["prompt"] = "Vocabulary: " + text::join(vocabulary, ", ") + ".";
  http.body = multipartBody(boundary, fields,
                            MultipartFile{"file", std::string(filename), mimeType(filename), std::string(audio)});

  const HTTPResponse response = session_->fetch(http, std::move(stop));
  check(response, response.body);
  WebPageGuard().feed(response.body);
  const JSON json = JSON::parse(response.body);
  const std::string* transcript = json["text"].string();
  return transcript ? text::trim(*transcript) : std::string();
}

std::string OpenAIClient::speech(std::string_view input, std::string_view model, std::string_view voice,
                                 std::stop_token stop) const {
  HTTPRequest http = request("audio/speech", "POST");
  http.timeout = std::chrono::seconds(120);
  http.body = JSON::object({{"model", std::string(model)},
                            {"voice", std::string(voice)},
                            {"input", text::graphemePrefix(input, 4000)},
                            {"response_format", "mp3"}})
                  .encodedOrThrow();
  HTTPResponse response = session_->fetch(http, std::move(stop));
  check(response, response.body);
  WebPageGuard().feed(response.body);
  return std::move(response.body);
}

namespace {

// "https://www.example.com:8080/a?b" → "example.com": what a listener
// needs of an address, not its letters one by one.
std::string hostOf(std::string_view address) {
  std::string_view rest = address.substr(address.find("//") == std::string_view::npos ? 0 : address.find("//") + 2);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  if (!rest.starts_with('[')) rest = rest.substr(0, rest.find(':'));
  std::string host = text::lowercased(rest);
  if (host.starts_with("www.")) host.erase(0, 4);
  return host;
}

std::string hostsFor(const std::string& line) {
  // The address's last character is no sentence punctuation: "see
  // https://example.com/docs." keeps its full stop.
  // Parentheses belong to it only in pairs ("…/wiki/Foo_(bar)").
  static const Regex address(
      R"(<?(?:https?://|www\.)(?:[^\s<>()\[\]"]|\([^\s<>()]*\))*(?:[^\s<>()\[\]".,;:!?'*_`]|\([^\s<>()]*\))>?)",
      Regex::caseInsensitive);
  std::string out;
  std::size_t from = 0;
  for (const Regex::Match& match : address.allMatches(line)) {
    out.append(line, from, match.begin() - from);
    std::string found = match.text();
    if (found.starts_with('<')) found.erase(0, 1);
    if (found.ends_with('>')) found.pop_back();
    out += hostOf(found);
    from = match.end();
  }
  out.append(line, from);
  return out;
}

// A table's row "| a | b |" read as "a, b".
std::string cellsOf(std::string_view row) {
  std::vector<std::string> cells;
  for (const std::string& cell : text::split(row, "|")) {
    std::string trimmed = text::trim(cell);
    if (!trimmed.empty()) cells.push_back(std::move(trimmed));
  }
  return text::join(cells, ", ");
}

}  // namespace

std::string SpeechText::plain(std::string_view markdown) {
  static const Regex heading(R"(^\s{0,3}#{1,6}\s*)");
  static const Regex listMark(R"(^\s*([-*+]|\d+[.)])\s+)");
  static const Regex link(R"(\[([^\]]+)\]\([^)]+\))");
  static const Regex emphasis(R"([*_`])");
  // A table's rule ("|---|:--:|") and a horizontal rule ("---", "* * *").
  static const Regex tableRule(R"(^\s*\|?\s*:?-+:?\s*(\|\s*:?-+:?\s*)+\|?\s*$|^\s*\|\s*:?-+:?\s*\|\s*$)");
  static const Regex rule(R"(^\s{0,3}([-*_])(\s*\1){2,}\s*$)");

  std::vector<std::string> output;
  bool inCode = false;
  for (const std::string& line : text::split(markdown, "\n")) {
    const std::string trimmed = text::trimHorizontal(line);
    if (trimmed.starts_with("```")) {
      if (!inCode) output.emplace_back("(code omitted)");
      inCode = !inCode;
      continue;
    }
    if (inCode) continue;
    if (tableRule.matchesEntirely(line) || rule.matchesEntirely(line)) continue;
    std::string rewritten = trimmed.starts_with('|') ? cellsOf(trimmed) : line;
    rewritten = heading.replaceAll(rewritten, "");
    rewritten = listMark.replaceAll(rewritten, "");
    rewritten = link.replaceAll(rewritten, "$1");
    rewritten = hostsFor(rewritten);
    rewritten = emphasis.replaceAll(rewritten, "");
    output.push_back(std::move(rewritten));
  }
  return text::trim(text::join(output, "\n"));
}

std::vector<std::string> SpeechText::pieces(std::string_view text, std::size_t first, std::size_t limit) {
  std::vector<std::string> out;
  const std::size_t atMost = std::max<std::size_t>(limit, 1);
  std::size_t allowed = std::clamp<std::size_t>(first, 1, atMost);
  std::string piece;
  std::size_t pieceLength = 0;  // in characters
  auto flush = [&] {
    std::string done = text::trim(piece);
    if (!done.empty()) {
      out.push_back(std::move(done));
      allowed = std::min(atMost, allowed * 3);
    }
    piece.clear();
    pieceLength = 0;
  };
  for (std::string sentence : text::sentences(text)) {
    std::size_t length = text::graphemeCount(sentence);
    if (pieceLength + length > allowed) flush();
    // A sentence longer than a piece goes at its last word boundary that
    // fits, or, without one, at the limit.
    while (length > allowed) {
      const std::string head = text::graphemePrefix(sentence, allowed);
      std::size_t cut = head.size();
      for (std::size_t i = head.size(); i > 0; --i) {
        if (head[i - 1] == ' ' || head[i - 1] == '\n' || head[i - 1] == '\t') {
          cut = i;
          break;
        }
      }
      piece = sentence.substr(0, cut);
      flush();
      sentence.erase(0, cut);
      length = text::graphemeCount(sentence);
    }
    piece += sentence;
    pieceLength += length;
  }
  flush();
  return out;
}

}  // namespace velmo
