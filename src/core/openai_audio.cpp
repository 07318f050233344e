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
  return std::move(response.body);
}

std::string SpeechText::plain(std::string_view markdown) {
  static const Regex heading(R"(^\s{0,3}#{1,6}\s*)");
  static const Regex listMark(R"(^\s*([-*+]|\d+[.)])\s+)");
  static const Regex link(R"(\[([^\]]+)\]\([^)]+\))");
  static const Regex emphasis(R"([*_`])");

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
    std::string rewritten = heading.replaceAll(line, "");
    rewritten = listMark.replaceAll(rewritten, "");
    rewritten = link.replaceAll(rewritten, "$1");
    rewritten = emphasis.replaceAll(rewritten, "");
    output.push_back(std::move(rewritten));
  }
  return text::trim(text::join(output, "\n"));
}

}  // namespace velmo
