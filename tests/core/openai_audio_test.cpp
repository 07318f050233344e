#include "core/openai_audio.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/http.h"
#include "core/regex.h"
#include "core/text.h"
#include "replay_server.h"

namespace velmo {
namespace VELMO_UNITY_ID {

using test::Reply;
using test::ReplayServer;

// Bytes that trip naive multipart handling: CR LF, NUL, 0xFF, a fake boundary.
std::string awkwardAudio() {
  std::string bytes = "ID3\x03";
  bytes += std::string("\0\r\n--velmo-\r\n\xFF\xFE", 15);
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  bytes += "\r\n";
  return bytes;
}

struct ParsedPart {
  std::string name;
  std::optional<std::string> filename;
  std::optional<std::string> contentType;
  std::string bytes;
};

std::string fromHex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// The body read back by Python's email package.
std::vector<ParsedPart> parseWithPython(const std::string& body, const std::string& contentType) {
  const auto dir = std::filesystem::temp_directory_path();
  const auto bodyPath = dir / ("velmo-multipart-" + std::to_string(::getpid()) + ".bin");
  const auto outPath = dir / ("velmo-multipart-" + std::to_string(::getpid()) + ".json");
  {
    std::ofstream out(bodyPath, std::ios::binary);
    out << body;
  }
  const std::string command = "/usr/bin/python3 '" VELMO_TEST_DATA_DIR "/audio/read_multipart.py' '" +
                              bodyPath.string() + "' '" + contentType + "' > '" + outPath.string() + "'";
  const int status = std::system(command.c_str());
  std::ifstream in(outPath);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove(bodyPath);
  std::filesystem::remove(outPath);
  EXPECT_EQ(status, 0) << command;
  const JSON json = JSON::parse(text);
  EXPECT_EQ(json["multipart"], JSON(true)) << text;
  EXPECT_EQ(json["defects"], JSON::emptyArray()) << text;
  std::vector<ParsedPart> parts;
  for (const JSON& p : *json["parts"].array()) {
    ParsedPart part;
    part.name = p.stringOr("name");
    if (auto* f = p["filename"].string()) part.filename = *f;
    if (auto* c = p["content_type"].string()) part.contentType = *c;
    part.bytes = fromHex(p.stringOr("hex"));
    parts.push_back(std::move(part));
  }
  return parts;
}

TEST(MimeType, ByExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"memo.m4a", "audio/mp4"},   {"MEMO.M4A", "audio/mp4"},   {"clip.mp4", "audio/mp4"},
      {"a.wav", "audio/wav"},      {"a.b.mp3", "audio/mpeg"},   {"a.ogg", "application/octet-stream"},
      {"noext", "application/octet-stream"}, {"trailing.", "application/octet-stream"},
  };
  for (const auto& [name, type] : cases) EXPECT_EQ(OpenAIClient::mimeType(name), type) << name;
}

TEST(MultipartBody, ExactBytes) {
  const std::string body = OpenAIClient::multipartBody(
      "B", {{"response_format", "json"}, {"model", "whisper-1"}}, MultipartFile{"file", "a.wav", "audio/wav", "RIFF"});
  EXPECT_EQ(body,
            "--B\r\nContent-Disposition: form-data; name=\"model\"\r\n\r\nwhisper-1\r\n"
            "--B\r\nContent-Disposition: form-data; name=\"response_format\"\r\n\r\njson\r\n"
            "--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.wav\"\r\nContent-Type: audio/wav\r\n\r\n"
            "RIFF\r\n--B--\r\n");
}

TEST(MultipartBody, AFileNameCannotBreakTheHeader) {
  const std::string body = OpenAIClient::multipartBody(
      "B", {}, MultipartFile{"file", "x\"\r\nContent-Type: text/evil.m4a", "audio/mp4", "data"});
  EXPECT_NE(body.find("filename=\"x%22%0D%0AContent-Type: text/evil.m4a\"\r\n"), std::string::npos) << body;
  const auto parts = parseWithPython(body, "multipart/form-data; boundary=B");
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].contentType, "audio/mp4");
  EXPECT_EQ(parts[0].bytes, "data");
}

TEST(Transcribe, MultipartRequestReadBackByAnIndependentParser) {
  struct Case {
    std::string name;
    std::vector<std::string> vocabulary;
    std::vector<std::pair<std::string, std::string>> fields;
  };
  const Case cases[] = {
      {"no vocabulary", {}, {{"model", "gpt-4o-transcribe"}, {"response_format", "json"}}},
      {"vocabulary",
       {"alpha", "beta"},
       {{"model", "gpt-4o-transcribe"}, {"prompt", "Vocabulary: alpha, beta."}, {"response_format", "json"}}},
  };
  const std::string audio = awkwardAudio();
  for (const auto& c : cases) {
    ReplayServer server;
    server.route("POST", "/v1/audio/transcriptions", Reply::json("{\"text\":\"  Hello there.\\n \"}"));
    OpenAIClient client("sk-test", server.baseURL() + "/v1");
    EXPECT_EQ(client.transcribe(audio, "Memo.M4A", "gpt-4o-transcribe", c.vocabulary), "Hello there.") << c.name;

    const auto request = server.requests().at(0);
    EXPECT_EQ(request.header("Authorization"), "Bearer sk-test");
    const std::string contentType = request.header("Content-Type").value_or("");
    static const Regex boundaryPattern(
        "multipart/form-data; boundary=velmo-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");
    EXPECT_TRUE(boundaryPattern.matchesEntirely(contentType)) << contentType;

    const auto parts = parseWithPython(request.body, contentType);
    ASSERT_EQ(parts.size(), c.fields.size() + 1) << c.name;
    for (std::size_t i = 0; i < c.fields.size(); ++i) {
      EXPECT_EQ(parts[i].name, c.fields[i].first) << c.name;
      EXPECT_EQ(parts[i].bytes, c.fields[i].second) << c.name;
      EXPECT_FALSE(parts[i].filename) << c.name;
    }
    const ParsedPart& file = parts.back();
    EXPECT_EQ(file.name, "file");
    EXPECT_EQ(file.filename, "Memo.M4A");
    EXPECT_EQ(file.contentType, "audio/mp4");
    EXPECT_EQ(file.bytes, audio) << c.name;
  }
}

TEST(Transcribe, Replies) {
  ReplayServer server;
  server.route("POST", "/v1/audio/transcriptions",
               std::vector<Reply>{Reply::json("{}"), Reply::json(R"({"text":5})"),
                                  Reply::json(R"({"error":{"message":"Invalid file format."}})", 400),
                                  Reply::bytes("oops", "text/plain")});
  OpenAIClient client("k", server.baseURL() + "/v1");
  EXPECT_EQ(client.transcribe("x", "a.wav", "m", {}), "");
  EXPECT_EQ(client.transcribe("x", "a.wav", "m", {}), "");
  try {
    client.transcribe("x", "a.wav", "m", {});
    ADD_FAILURE() << "no error";
  } catch (const OpenAIError& e) {
    EXPECT_STREQ(e.what(), "OpenAI returned 400: Invalid file format.");
  }
  EXPECT_THROW(client.transcribe("x", "a.wav", "m", {}), JSONError);
}

TEST(Speech, BodyCutAt4000CharactersAndBytesBackUnchanged) {
  ReplayServer server;
  const std::string mp3 = awkwardAudio();
  server.route("POST", "/v1/audio/speech", std::vector<Reply>{Reply::bytes(mp3, "audio/mpeg"),
                                                              Reply::json(R"({"error":{"message":"Bad key."}})", 401)});
  OpenAIClient client("sk-test", server.baseURL() + "/v1/");
  // "e" + combining acute is one character of two scalars.
  std::string text;
  for (int i = 0; i < 5000; ++i) text += "e\xCC\x81";
  EXPECT_EQ(client.speech(text, "gpt-4o-mini-tts", "coral"), mp3);
  const auto request = server.requests().at(0);
  EXPECT_EQ(request.path, "/v1/audio/speech");
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  const JSON body = JSON::parse(request.body);
  EXPECT_EQ(body["model"], JSON("gpt-4o-mini-tts"));
  EXPECT_EQ(body["voice"], JSON("coral"));
  EXPECT_EQ(body["response_format"], JSON("mp3"));
  ASSERT_TRUE(body["input"].string());
  EXPECT_EQ(text::graphemeCount(*body["input"].string()), 4000u);
  EXPECT_EQ(body.object()->size(), 4u);
  try {
    client.speech("hi", "m", "alloy");
    ADD_FAILURE() << "no error";
  } catch (const OpenAIError& e) {
    EXPECT_STREQ(e.what(), "OpenAI returned 401: Bad key.");
  }
}

// A network's sign-in page where the transcript or the speech was due says
// so, instead of passing for the answer.
TEST(Audio, AWebPageInsteadOfTheAnswerSaysSo) {
  ReplayServer server;
  const Reply page = Reply::bytes("<!DOCTYPE html><html><body>Sign in to the Wi-Fi</body></html>", "text/html");
  server.route("POST", "/v1/audio/transcriptions", page);
  server.route("POST", "/v1/audio/speech", page);
  OpenAIClient client("k", server.baseURL() + "/v1");
  for (const std::function<void()>& call : std::vector<std::function<void()>>{
           [&] { client.transcribe("x", "a.wav", "m", {}); }, [&] { client.speech("hi", "m", "alloy"); }}) {
    try {
      call();
      ADD_FAILURE() << "the page passed for the answer";
    } catch (const HTTPError& e) {
      EXPECT_EQ(e.kind(), HTTPError::Kind::webPage);
      EXPECT_EQ(std::string_view(e.what()), http_sentences::webPage);
    }
  }
}

TEST(Voices, FixedList) {
  const std::vector<std::string_view> expected = {"alloy", "ash",  "ballad", "coral", "echo",
                                                  "fable", "nova", "onyx",   "sage",  "shimmer"};
  EXPECT_EQ(std::vector<std::string_view>(OpenAIClient::voices.begin(), OpenAIClient::voices.end()), expected);
}

TEST(SpeechTextPlain, MarkdownToSpokenText) {
  const std::pair<const char*, const char*> cases[] = {
      {"## Title", "Title"},
      {"- a **bold** word", "a bold word"},
      {"2) second", "second"},
      {"10. tenth", "tenth"},
      {"See [the docs](https://example.com/a_b) now", "See the docs now"},
      {"snake_case and `code`", "snakecase and code"},
      {"    #### deep heading", "#### deep heading"},  // four spaces: not a heading
      {"#hashtag", "hashtag"},
      {"Intro\n```python\nx = 1\n```\nAfter", "Intro\n(code omitted)\nAfter"},
      {"   ```\nindented fence\n   ```", "(code omitted)"},
      {"```\nonly code\n```", "(code omitted)"},
      {"Before\n```\nnever closed\nstill code", "Before\n(code omitted)"},
      {"a\n\n\nb\n\n", "a\n\n\nb"},
      {"\n  \n- item\n", "item"},
      {"> quote *x*", "> quote x"},
      {"", ""},
      // Addresses are read as their host, not letter by letter.
      {"Read https://www.example.com/docs/a_b?x=1#top first.", "Read example.com first."},
      {"See <https://Docs.Python.org/3/>, or http://user@127.0.0.1:8080/x.", "See docs.python.org, or 127.0.0.1."},
      {"[https://example.com/a](https://example.com/a) and www.kernel.org/doc", "example.com and kernel.org"},
      {"(from https://en.wikipedia.org/wiki/Foo_(bar))", "(from en.wikipedia.org)"},
      // A table reads as its cells; its rule, and other rules, not at all.
      {"| Name | Size |\n|------|-----:|\n| a.txt | 2 KB |", "Name, Size\na.txt, 2 KB"},
      {"Name | Size\n--- | ---\nx | 1", "Name | Size\nx | 1"},
      {"Above\n\n---\n\nBelow\n* * *\n___", "Above\n\n\nBelow"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(SpeechText::plain(in), out) << in;
}

// A long answer goes to the speech service in pieces cut at sentence ends:
// none over its limit, the first short, nothing lost or cut mid-word.
TEST(SpeechTextPieces, SentencesFillPiecesUpToTheirLimits) {
  std::string text;
  for (int i = 0; text.size() < 17872; ++i)
    text += "Sentence number " + std::to_string(i) + " says something about the weather, the sea and the wind. ";
  text = text::trim(text);
  const std::vector<std::string> pieces = SpeechText::pieces(text);
  ASSERT_GE(pieces.size(), 5u);
  std::size_t limit = SpeechText::kFirstPiece;
  std::string joined;
  for (const std::string& piece : pieces) {
    EXPECT_LE(text::graphemeCount(piece), limit);
    EXPECT_TRUE(piece.ends_with(".")) << piece.substr(piece.size() - 20);
    EXPECT_TRUE(piece.starts_with("Sentence")) << piece.substr(0, 20);
    limit = std::min(SpeechText::kPieceLimit, limit * 3);
    joined += (joined.empty() ? "" : " ") + piece;
  }
  EXPECT_EQ(joined, text);
  EXPECT_GT(text::graphemeCount(pieces.back()) + text::graphemeCount(pieces[pieces.size() - 2]), 4000u)
      << "later pieces are filled to the limit";

  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> pieces;
  };
  const Case cases[] = {
      {"short", "One. Two!", {"One. Two!"}},
      {"empty", "", {}},
      {"sentences fill a piece", "Aa. Bb. Cc. Dd.", {"Aa. Bb.", "Cc. Dd."}},
      {"a long sentence at a word", "Aaaa bbbb cccc dddd.", {"Aaaa", "bbbb cccc", "dddd."}},
      {"no word boundary", "Aaaaaaaaaaaaaa.", {"Aaaaaaaaa", "aaaaa."}},
      {"line breaks", "Title\nFirst line. Second line.", {"Title", "First line.", "Second line."}},
  };
  for (const Case& c : cases) EXPECT_EQ(SpeechText::pieces(c.text, 9, 12), c.pieces) << c.name;
}

}  // namespace
}  // namespace velmo
