// create_image against the replay server on 127.0.0.1, saving into a
// Pictures folder of the test's own (user-dirs.dirs in the test home).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QColor>
#include <QImage>
#include <QImageReader>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/actions/mac_actions.h"
#include "core/base64.h"
#include "core/json.h"
#include "core/openai_client.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/uuid.h"
#include "qt/test_home.h"
#include "replay_server.h"

namespace velmo {
namespace VELMO_UNITY_ID {

namespace fs = std::filesystem;
using test::ReplayServer;
using test::Reply;

std::string read(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

std::string today() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &utc);
  return text;
}

class CreateImage : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test its own Pictures folder, chosen the desktop's way.
    const std::string name = "Bilder-" + uuid::make();
    pictures_ = testing::testHome() + "/" + name;
    work_ = testing::testHome() + "/work-" + uuid::make();
    fs::create_directories(work_);
    const char* config = std::getenv("XDG_CONFIG_HOME");
    fs::create_directories(config);
    std::ofstream(std::string(config) + "/user-dirs.dirs")
        << "# written by the test\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_PICTURES_DIR=\"$HOME/" << name << "\"\n";
    png_ = read(std::string(VELMO_TEST_DATA_DIR) + "/pictures/dot.png");
    server_.route("POST", "/v1/images/generations", Reply::json(reply(png_)));
    server_.route("POST", "/v1/images/edits", Reply::json(reply(png_)));
  }

  static std::string reply(const std::string& bytes) {
    return JSON::object({{"data", JSON::array({JSON::object({{"b64_json", base64::encode(bytes)}})})}}).encodedString();
  }
  CreateImageTool tool() const { return CreateImageTool("sk-test", server_.baseURL() + "/v1"); }
  ToolContext context() const { return ToolContext{work_}; }
  std::string failure(const JSON& arguments) const {
    try {
      tool().run(arguments, context());
    } catch (const std::exception& error) {
      return error.what();
    }
    return "(no failure)";
  }
  // The saved file's path as the result text gives it.
  static std::string savedPath(const std::string& result) {
    const std::string head = "Saved the picture to ";
    const std::string tail = ". It's shown to the user.";
    EXPECT_TRUE(result.starts_with(head) && result.ends_with(tail)) << result;
    if (result.size() < head.size() + tail.size()) return {};
    return result.substr(head.size(), result.size() - head.size() - tail.size());
  }

  ReplayServer server_;
  std::string pictures_;
  std::string work_;
  std::string png_;
};

TEST_F(CreateImage, MakesAPictureAndSavesItUnderANewName) {
  const std::string first =
      savedPath(tool().run(JSON::object({{"prompt", " A red fox at night! "}, {"size", "landscape"}}), context()).text);
  ASSERT_EQ(server_.requestCount(), 1u);
  const auto request = server_.requests().at(0);
  EXPECT_EQ(request.header("Authorization"), "Bearer sk-test");
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  EXPECT_EQ(JSON::parse(request.body),
            JSON::object({{"model", "gpt-image-1"}, {"prompt", "A red fox at night!"}, {"size", "1536x1024"}}));

  const std::string stem = pictures_ + "/Velmo/" + today() + "-a-red-fox-at-night-";
  ASSERT_TRUE(first.starts_with(stem)) << first;
  const std::string draw = first.substr(stem.size());
  EXPECT_EQ(draw.size(), 8u) << first;
  EXPECT_TRUE(draw.ends_with(".png"));
  EXPECT_EQ(draw.find_first_not_of("0123456789ABCDEF"), 4u) << first;
  EXPECT_EQ(read(first), png_);

  // The same prompt again on the same day: a second file beside the first.
  const std::string second = savedPath(tool().run(JSON::object({{"prompt", "A red fox at night!"}}), context()).text);
  EXPECT_NE(second, first);
  EXPECT_TRUE(second.starts_with(stem)) << second;
  EXPECT_EQ(read(first), png_);
  EXPECT_EQ(read(second), png_);

  // A prompt of punctuation only, and a long one cut at 40 characters.
  EXPECT_EQ(CreateImageTool::namePart("?!… —"), "picture");
  EXPECT_EQ(CreateImageTool::namePart("Lighthouse on a cliff in a storm with gulls overhead"),
            "lighthouse-on-a-cliff-in-a-storm-with-gu");
}

TEST_F(CreateImage, AskedSizes) {
  struct Case {
    JSON size;
    const char* sent;
  } cases[] = {{"landscape", "1536x1024"}, {"portrait", "1024x1536"}, {"square", "1024x1024"},
               {nullptr, "1024x1024"},     {"Landscape", "1024x1024"}, {"huge", "1024x1024"}};
  for (const auto& c : cases) {
    JSON arguments = JSON::object({{"prompt", "dot"}});
    if (!c.size.isNull()) arguments.set("size", c.size);
    tool().run(arguments, context());
    EXPECT_EQ(JSON::parse(server_.requests().back().body)["size"], JSON(c.sent)) << c.size.encodedString();
  }
}

TEST_F(CreateImage, RepliesWithoutAPictureWriteNothing) {
  struct Case {
    Reply reply;
    std::string failure;
  } cases[] = {
      {Reply::json(R"({"data": []})"), "OpenAI didn't return a picture."},
      {Reply::json(R"({"created": 1})"), "OpenAI didn't return a picture."},
      {Reply::json(R"({"data": [{"url": "https://example.org/a.png"}]})"), "OpenAI didn't return a picture."},
      {Reply::json(R"({"data": [{"b64_json": "not base64!"}]})"), "OpenAI didn't return a picture."},
      {Reply::json(R"({"error": {"message": "Your prompt was refused."}})", 400),
       "OpenAI returned 400: Your prompt was refused."},
      // A network's sign-in page in the service's place.
      {Reply::bytes("<!DOCTYPE html><html><body>Sign in to the Wi-Fi</body></html>", "text/html"),
       std::string(http_sentences::webPage)},
  };
  for (auto& c : cases) {
    server_.route("POST", "/v1/images/generations", c.reply);
    EXPECT_EQ(failure(JSON::object({{"prompt", "a cat"}})), c.failure);
  }
  EXPECT_EQ(failure(JSON::object({{"prompt", "  "}})), "Needs a description.");
  EXPECT_FALSE(fs::exists(pictures_));
}

TEST_F(CreateImage, EditsAPictureFile) {
  // A name with a quote, a carriage return and a line feed must not break
  // out of the part's header.
  const std::string name = "say \"hi\"\r\n.PNG";
  std::ofstream(work_ + "/" + name, std::ios::binary) << png_;
  savedPath(tool().run(JSON::object({{"prompt", "Make it blue"}, {"size", "landscape"}, {"edit_path", name}}),
                       context())
                .text);
  ASSERT_EQ(server_.requestCount(), 1u);
  const auto request = server_.requests().at(0);
  EXPECT_EQ(request.path, "/v1/images/edits");
  const std::string contentType = request.header("Content-Type").value_or("");
  const std::string prefix = "multipart/form-data; boundary=velmo-";
  ASSERT_TRUE(contentType.starts_with(prefix)) << contentType;
  EXPECT_TRUE(uuid::parse(contentType.substr(prefix.size())) == contentType.substr(prefix.size())) << contentType;
  const std::string boundary = contentType.substr(prefix.size() - 6);
  std::string expected = read(std::string(VELMO_TEST_DATA_DIR) + "/pictures/edit_request.bin");
  for (std::size_t at; (at = expected.find("BOUNDARY")) != std::string::npos;) expected.replace(at, 8, boundary);
  EXPECT_EQ(request.body, expected);

  // The part's type follows the extension: png and webp by name, the rest
  // as JPEG. Pictures of the types the service takes go to it as they are,
  // and it judges them.
  const std::string jpeg = std::string("\xFF\xD8\xFF\xE0", 4) + "JFIF";
  const std::string webp = std::string("RIFF\x20\0\0\0" "WEBPVP8 ", 16) + "photo";
  struct Case {
    const char* name;
    const std::string& bytes;
    const char* type;
  } cases[] = {{"a.jpg", jpeg, "image/jpeg"},      {"b.jpeg", jpeg, "image/jpeg"},     {"c.heic", jpeg, "image/jpeg"},
               {"noextension", png_, "image/jpeg"}, {"e.png", png_, "image/png"},      {"photo.webp", webp, "image/webp"},
               {"photo.WebP", webp, "image/webp"}};
  for (const auto& c : cases) {
    std::ofstream(work_ + "/" + c.name, std::ios::binary) << c.bytes;
    tool().run(JSON::object({{"prompt", "x"}, {"edit_path", work_ + "/" + c.name}}), context());
    EXPECT_NE(server_.requests().back().body.find(std::string("\"\r\nContent-Type: ") + c.type + "\r\n\r\n" + c.bytes),
              std::string::npos)
        << c.name;
  }
}

// The service takes PNG, JPEG and WebP. A GIF is sent converted to the
// type its name labels it with: JPEG, its transparent half white, or PNG
// for a ".png" name, the transparency kept; the part holds what its type
// says. A picture of the HEIF family (HEIC, AVIF), which nothing here can
// decode, is refused in plain words, as is a GIF that can't be read or is
// cut short; then nothing is sent. A GIF without its closing byte alone
// still holds its picture whole, and is sent.
TEST_F(CreateImage, PicturesTheServiceDoesNotTakeAreConverted) {
  const std::string gif = read(std::string(VELMO_TEST_DATA_DIR) + "/pictures/half_red.gif");
  const QByteArray jpeg("\xFF\xD8\xFF", 3);
  const QByteArray png("\x89PNG\r\n\x1a\n", 8);
  struct Converted {
    const char* name;
    const char* type;
    const QByteArray& magic;  // how the bytes sent begin
  };
  const Converted converted[] = {
      {"wave.gif", "image/jpeg", jpeg}, {"WAVE.GIF", "image/jpeg", jpeg}, {"wave.png", "image/png", png}};
  for (const auto& c : converted) {
    SCOPED_TRACE(c.name);
    std::ofstream(work_ + "/" + c.name, std::ios::binary) << gif;
    tool().run(JSON::object({{"prompt", "x"}, {"edit_path", c.name}}), context());
    const std::string body = server_.requests().back().body;
    const std::string head = std::string("\"\r\nContent-Type: ") + c.type + "\r\n\r\n";
    const std::size_t start = body.find(head);
    ASSERT_NE(start, std::string::npos) << body.substr(0, 600);
    const std::size_t end = body.rfind("\r\n--velmo-");
    const QByteArray sent = QByteArray::fromStdString(body.substr(start + head.size(), end - start - head.size()));
    EXPECT_TRUE(sent.startsWith(c.magic)) << sent.left(8).toHex().toStdString();
    const QImage image = QImage::fromData(sent);
    ASSERT_EQ(image.size(), QSize(32, 16));
    const QColor red = image.pixelColor(4, 8);
    EXPECT_TRUE(red.red() > 230 && red.green() < 30 && red.blue() < 30) << red.name().toStdString();
    const QColor through = image.pixelColor(28, 8);
    if (&c.magic == &jpeg) {
      EXPECT_TRUE(through.red() > 230 && through.green() > 230 && through.blue() > 230)
          << through.name().toStdString();
    } else {
      EXPECT_EQ(through.alpha(), 0);
    }
  }

  const std::size_t sent = server_.requestCount();
  const auto box = [](const char* brand) { return std::string("\0\0\0\x18" "ftyp", 8) + brand + std::string(12, '\0'); };
  struct Refused {
    const char* name;
    std::string bytes;
    QByteArray decoder;  // Qt's name for the format's reader
    std::string failure;
  };
  const std::string save = " pictures can't be converted on this computer, and OpenAI doesn't take them. Save the "
                           "picture as a JPEG or PNG first.";
  const Refused refused[] = {
      {"IMG_0001.HEIC", box("heic"), "heic", "HEIC" + save},
      {"burst.heif", box("mif1"), "heif", "HEIF" + save},
      {"photo.avif", box("avif"), "avif", "AVIF" + save},
      {"broken.gif", "GIF89a photo", {}, "That GIF picture couldn't be read."},
      // Cut short, which Qt decodes without a word, the missing part blank.
      {"cut after 40 bytes.gif", gif.substr(0, 40), {}, "That GIF picture couldn't be read."},
      {"cut after its colours.gif", gif.substr(0, 19), {}, "That GIF picture couldn't be read."},
      {"cut before its last block.gif", gif.substr(0, gif.size() - 2), {}, "That GIF picture couldn't be read."},
  };
  const QList<QByteArray> readable = QImageReader::supportedImageFormats();
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    if (!c.decoder.isEmpty() && readable.contains(c.decoder)) {
      ADD_FAILURE() << "Qt reads " << c.decoder.toStdString() << " here now: give this case a real picture";
      continue;
    }
    std::ofstream(work_ + "/" + c.name, std::ios::binary) << c.bytes;
    EXPECT_EQ(failure(JSON::object({{"prompt", "x"}, {"edit_path", c.name}})), c.failure);
  }
  EXPECT_EQ(server_.requestCount(), sent);
  std::ofstream(work_ + "/no end.gif", std::ios::binary) << gif.substr(0, gif.size() - 1);
  tool().run(JSON::object({{"prompt", "x"}, {"edit_path", "no end.gif"}}), context());
  EXPECT_EQ(server_.requestCount(), sent + 1);
}

TEST_F(CreateImage, RefusesFilesThatAreNoPictureItMaySend) {
  const auto put = [&](const std::string& relative, const std::string& bytes) {
    fs::create_directories(fs::path(work_ + "/" + relative).parent_path());
    std::ofstream(work_ + "/" + relative, std::ios::binary) << bytes;
    return work_ + "/" + relative;
  };
  const std::string key = put("id_rsa", png_);
  const std::string sshFolder = put(".ssh/picture.png", png_);
  const std::string text = put("notes.png", "just words");
  const std::string fifo = work_ + "/pipe.png";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string big = put("big.png", png_);
  fs::resize_file(big, 60u * 1024 * 1024);  // sparse: no 60 MB written
  struct Case {
    std::string path;
    std::string failure;
  } cases[] = {
      {key, std::string(SecretFiles::refusal)},
      {sshFolder, std::string(SecretFiles::refusal)},
      {text, "That file isn't a picture."},
      {put("letter.heic", "%PDF-1.7 a letter"), "That file isn't a picture."},
      {put("box.heic", std::string("\0\0\0\x18" "ftypisom", 12)), "That file isn't a picture."},
      {put("riff.webp", "RIFF\x20\0\0\0WAVEfmt "), "That file isn't a picture."},
      {fifo, "That file isn't a picture."},
      {work_, "That file isn't a picture."},
      {big, "Could not read the file \"" + big + "\": File too large."},
      {work_ + "/missing.png", "Could not read the file \"" + work_ + "/missing.png\": No such file or directory."},
  };
  for (const auto& c : cases) EXPECT_EQ(failure(JSON::object({{"prompt", "x"}, {"edit_path", c.path}})), c.failure);
  EXPECT_EQ(server_.requestCount(), 0u);
  EXPECT_FALSE(fs::exists(pictures_));
}

// The model is told where pictures are saved: the user's Pictures folder as
// the desktop names it (here the test's own), not a fixed ~/Pictures.
TEST_F(CreateImage, DescriptionNamesTheRealFolder) {
  const std::string home = paths::standardize(paths::homeDirectory());
  ASSERT_TRUE(pictures_.starts_with(home + "/")) << pictures_;
  const std::string shown = "~" + pictures_.substr(home.size()) + "/Velmo";
  EXPECT_TRUE(tool().description().ends_with(" The picture is shown in the answer and saved in " + shown + "."))
      << tool().description();
  const std::string saved = savedPath(tool().run(JSON::object({{"prompt", "a fox"}}), context()).text);
  EXPECT_EQ(paths::deletingLastComponent(saved), pictures_ + "/Velmo");
  // Outside the home folder the whole path is named.
  std::ofstream(std::string(std::getenv("XDG_CONFIG_HOME")) + "/user-dirs.dirs") << "XDG_PICTURES_DIR=\"/srv/photos\"\n";
  EXPECT_TRUE(tool().description().ends_with(" saved in /srv/photos/Velmo.")) << tool().description();
}

TEST(PictureFiles, ATakenNameIsNeverOverwritten) {
  const std::string folder = testing::testHome() + "/taken-" + uuid::make();
  fs::create_directories(folder);
  std::ofstream(folder + "/2026-12-10-fox-AAAA.png") << "older picture";
  std::vector<std::string> draws = {"AAAA", "AAAA", "BBBB"};
  std::size_t next = 0;
  const std::string path =
      CreateImageTool::savePicture(folder, "2026-12-10-fox", "new picture", [&] { return draws.at(next++); });
  EXPECT_EQ(path, folder + "/2026-12-10-fox-BBBB.png");
  EXPECT_EQ(read(path), "new picture");
  EXPECT_EQ(read(folder + "/2026-12-10-fox-AAAA.png"), "older picture");
  // No temporary file stays behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2);
}

}  // namespace
}  // namespace velmo
