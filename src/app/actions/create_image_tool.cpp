// create_image on OpenAI's image endpoints.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <optional>

#include "app/actions/mac_actions.h"
#include "app/providers/provider_access.h"
#include "core/agent_tool.h"
#include "core/base64.h"
#include "core/file_io.h"
#include "core/json.h"
#include "core/openai_client.h"
#include "core/paths.h"
#include "core/slash_commands.h"
#include "core/text.h"
#include "core/tool_arguments.h"
#include "core/user_dirs.h"
#include "core/uuid.h"

namespace velmo {

namespace {

const char* const notAPicture = "That file isn't a picture.";
const char* const noPicture = "OpenAI didn't return a picture.";

// What a picture file holds, by its first bytes.
enum class PictureKind { none, png, jpeg, gif, webp, heic, heif, avif };

// PNG, JPEG, GIF, WebP, or one of the HEIF family (HEIC, AVIF) that phones
// save; none for documents and other files, which are never sent as
// pictures.
PictureKind pictureKind(std::string_view bytes) {
  static constexpr std::string_view png("\x89PNG\r\n\x1a\n", 8);
  static constexpr std::string_view jpeg("\xFF\xD8\xFF", 3);
  if (bytes.starts_with(png)) return PictureKind::png;
  if (bytes.starts_with(jpeg)) return PictureKind::jpeg;
  if (bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a")) return PictureKind::gif;
  if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP") return PictureKind::webp;
  if (bytes.size() >= 12 && bytes.substr(4, 4) == "ftyp") {
    const std::string_view brand = bytes.substr(8, 4);
    for (std::string_view known : {"heic", "heix", "hevc", "hevx", "heim", "heis"})
      if (brand == known) return PictureKind::heic;
    if (brand == "mif1" || brand == "msf1") return PictureKind::heif;
    if (brand == "avif" || brand == "avis") return PictureKind::avif;
  }
  return PictureKind::none;
}

// The name of a kind the service doesn't take, as the user knows it;
// nothing for the kinds it takes as they are (PNG, JPEG, WebP).
std::optional<std::string> untakenKind(PictureKind kind) {
  switch (kind) {
    case PictureKind::gif:
      return "GIF";
    case PictureKind::heic:
      return "HEIC";
    case PictureKind::heif:
      return "HEIF";
    case PictureKind::avif:
      return "AVIF";
    default:
      return std::nullopt;
  }
}

// Whether a GIF holds its first picture whole: Qt decodes one cut short
// without a word, the missing part blank, which would be sent as if it were
// the user's picture.
bool wholeGIF(std::string_view bytes) {
  const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(bytes[at]); };
  // A colour table after a block whose flags say so: 3 bytes for each of 2^(n+1) colours.
  const auto table = [&](std::size_t flagsAt) -> std::size_t {
    return (byte(flagsAt) & 0x80) != 0 ? std::size_t(3) << ((byte(flagsAt) & 7) + 1) : 0;
  };
  // Data sub-blocks, each led by its length, up to the empty one; false when cut.
  const auto skipBlocks = [&](std::size_t& at) {
    while (at < bytes.size()) {
      const std::size_t length = byte(at++);
      if (length == 0) return true;
      at += length;
    }
    return false;
  };
  if (bytes.size() < 13) return false;
  std::size_t at = 13 + table(10);
  while (at < bytes.size()) {
    const unsigned char block = byte(at++);
    if (block == 0x21) {  // an extension: its label, then its data
      ++at;
      if (!skipBlocks(at)) return false;
    } else if (block == 0x2C) {  // a picture: where it stands, its colours, then its data
      if (at + 10 > bytes.size()) return false;
      at += 9 + table(at + 8) + 1;
      return skipBlocks(at);
    } else {
      return false;
    }
  }
  return false;
}

// The part's type, by the file's extension: PNG and WebP by name, anything
// else as JPEG (the service looks at the bytes).
std::string pictureType(const std::string& fileName) {
  const std::string extension = text::lowercased(paths::extension(fileName));
  if (extension == "png") return "image/png";
  if (extension == "webp") return "image/webp";
  return "image/jpeg";
}

// A file name as a quoted multipart parameter: a quote, CR or LF would end
// the header early or start another one, so they are percent-encoded as
// browsers do.
std::string headerFileName(std::string_view name) {
  std::string out;
  for (const char c : name) {
    if (c == '"') out += "%22";
    else if (c == '\r') out += "%0D";
    else if (c == '\n') out += "%0A";
    else out.push_back(c);
  }
  return out;
}

// The bytes of the picture to edit, refused unless it is a picture file the
// tools may read.
std::string editedPicture(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    // Passes the read error on, as reading it would.
    return file_io::readFile(path);
  }
  if (SecretFiles::isSecret(path)) throw ToolFailure(std::string(SecretFiles::refusal));
  if (!S_ISREG(info.st_mode)) throw ToolFailure(notAPicture);
  std::string bytes = file_io::readRegularFile(path, CreateImageTool::mostEditBytes);
  if (pictureKind(bytes) == PictureKind::none) throw ToolFailure(notAPicture);
  return bytes;
}

// The picture as the type it is sent as. The service takes PNG, JPEG and
// WebP: a GIF or a picture of the HEIF family is converted to the type it
// is labelled with (JPEG for all but a ".png" or ".webp" name), so the
// service is sent what it is told; one this computer can't decode is
// refused in plain words, and nothing is sent.
std::string sentAs(std::string bytes, const std::string& type) {
  const PictureKind found = pictureKind(bytes);
  const auto kind = untakenKind(found);
  if (!kind) return bytes;
  if (found == PictureKind::gif && !wholeGIF(bytes)) throw ToolFailure("That GIF picture couldn't be read.");
  QBuffer input;
  input.setData(QByteArray(bytes.data(), qsizetype(bytes.size())));
  input.open(QIODevice::ReadOnly);
  QImageReader reader(&input);
  if (!reader.canRead())
    throw ToolFailure(*kind + " pictures can't be converted on this computer, and OpenAI doesn't take them. Save the "
                              "picture as a JPEG or PNG first.");
  QImage image = reader.read();
  if (image.isNull()) throw ToolFailure("That " + *kind + " picture couldn't be read.");
  const bool jpeg = type == "image/jpeg";
  if (jpeg && image.hasAlphaChannel()) {
    // JPEG has no transparency: what shows through is white, as on a page.
    QImage flat(image.size(), QImage::Format_RGB32);
    flat.fill(Qt::white);
    QPainter painter(&flat);
    painter.drawImage(0, 0, image);
    painter.end();
    image = std::move(flat);
  }
  const QByteArray format = jpeg ? QByteArrayLiteral("jpeg") : QByteArray::fromStdString(type.substr(6));
  QByteArray converted;
  QBuffer output(&converted);
  output.open(QIODevice::WriteOnly);
  QImageWriter writer(&output, format);
  if (jpeg) writer.setQuality(95);
  if (!writer.write(image))
    throw ToolFailure(*kind + " pictures can't be converted to " + format.toUpper().toStdString() +
                      " on this computer. Save the picture as a JPEG or PNG first.");
  return converted.toStdString();
}

std::string today() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &utc);
  return text;
}

void writeAll(int fd, std::string_view bytes, const std::string& path) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw file_io::FileError("Could not write the file \"" + path + "\": " + std::strerror(errno) + ".");
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

// Written in full to a temporary file first, then linked to its name, which
// fails rather than replace a file already there.
std::string CreateImageTool::savePicture(const std::string& folder, const std::string& stem, std::string_view bytes,
                                         const std::function<std::string()>& draw) {
  std::string temporary = folder + "/." + stem + ".XXXXXX";
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) throw file_io::FileError("Could not write in \"" + folder + "\": " + std::strerror(errno) + ".");
  struct Cleanup {
    std::string path;
    int fd;
    ~Cleanup() {
      if (fd >= 0) ::close(fd);
      ::unlink(path.c_str());
    }
  } cleanup{temporary, fd};
  ::fchmod(fd, 0644);
  writeAll(fd, bytes, temporary);
  if (::fsync(fd) != 0)
    throw file_io::FileError("Could not write the file \"" + temporary + "\": " + std::strerror(errno) + ".");
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string path = folder + "/" + stem + "-" + draw() + ".png";
    if (::link(temporary.c_str(), path.c_str()) == 0) return path;
    if (errno == EEXIST) continue;
    // A file system without hard links: an exclusive create instead.
    if (errno == EPERM || errno == EOPNOTSUPP || errno == EXDEV) {
      const int out = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (out < 0 && errno == EEXIST) continue;
      if (out < 0) throw file_io::FileError("Could not write the file \"" + path + "\": " + std::strerror(errno) + ".");
      try {
        writeAll(out, bytes, path);
      } catch (...) {
        ::close(out);
        ::unlink(path.c_str());
        throw;
      }
      ::close(out);
      return path;
    }
    throw file_io::FileError("Could not write the file \"" + path + "\": " + std::strerror(errno) + ".");
  }
  throw file_io::FileError("Could not find a free file name in \"" + folder + "\".");
}

CreateImageTool::CreateImageTool(std::string apiKey, std::string baseURL)
    : apiKey_(std::move(apiKey)),
      baseURL_(baseURL.empty() ? std::string(ProviderAccess::openAIBaseURL) : std::move(baseURL)),
      folder_(paths::appending(user_dirs::pictures(), "Velmo")) {}

std::string CreateImageTool::description() const {
  // The folder as the user knows it: under the home folder written with "~".
  const std::string home = paths::standardize(paths::homeDirectory());
  std::string shown = folder_;
  if (home != "/" && shown.starts_with(home + "/")) shown = "~" + shown.substr(home.size());
  return "Create a picture from a description, or edit an existing picture (give its path). Use when the user asks "
         "for an image, illustration, icon, logo or photo edit. The picture is shown in the answer and saved in " +
         shown + ".";
}

JSON CreateImageTool::parameters() const {
  return JSON::object(
      {{"type", "object"},
       {"properties",
        JSON::object({{"prompt", JSON::object({{"type", "string"},
                                                {"description", "A detailed description of the picture, or of the change."}})},
                      {"size", JSON::object({{"type", "string"}, {"enum", JSON::array({"square", "landscape", "portrait"})}})},
                      {"edit_path", JSON::object({{"type", "string"}, {"description", "Optional: a PNG or JPEG to edit."}})}})},
       {"required", JSON::array({"prompt"})},
       {"additionalProperties", false}});
}

std::string CreateImageTool::sizeSent(const std::optional<std::string>& size) {
  if (size == "landscape") return "1536x1024";
  if (size == "portrait") return "1024x1536";
  return "1024x1024";
}

std::string CreateImageTool::namePart(const std::string& prompt) {
  const std::string slug = SlashCommands::slug(text::graphemePrefix(prompt, 40));
  return slug.empty() ? "picture" : slug;
}

ToolResult CreateImageTool::run(const JSON& arguments, const ToolContext& context) const {
  const auto prompt = tool_arguments::string(arguments, "prompt");
  if (!prompt) throw ToolFailure("Needs a description.");
  const std::string size = sizeSent(tool_arguments::string(arguments, "size"));
  const auto editPath = tool_arguments::string(arguments, "edit_path");

  const OpenAIClient client(apiKey_, baseURL_);
  HTTPRequest request;
  if (editPath) {
    const std::string path = context.resolve(*editPath);
    const std::string fileName = paths::lastComponent(path);
    const std::string type = pictureType(fileName);
    const std::string picture = sentAs(editedPicture(path), type);
    const std::string boundary = "velmo-" + uuid::make();
    request = client.request("images/edits", "POST");
    request.setHeader("Content-Type", "multipart/form-data; boundary=" + boundary);
    std::string body;
    for (const auto& [field, value] : {std::pair<const char*, std::string>{"model", "gpt-image-1"},
                                        {"prompt", *prompt},
                                        {"size", size}}) {
      body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + field + "\"\r\n\r\n" + value + "\r\n";
    }
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"image\"; filename=\"" +
            headerFileName(fileName) + "\"\r\nContent-Type: " + type + "\r\n\r\n";
    body += picture;
    body += "\r\n--" + boundary + "--\r\n";
    request.body = std::move(body);
  } else {
    request = client.request("images/generations", "POST");
    request.body =
        JSON::object({{"model", "gpt-image-1"}, {"prompt", *prompt}, {"size", size}}).encodedString();
  }
  request.timeout = std::chrono::seconds(240);

  const HTTPResponse response = client.session()->fetch(request, context.stop);
  OpenAIClient::check(response, response.body);
  WebPageGuard().feed(response.body);
  const JSON reply = JSON::parse(response.body);
  const JSON::Array* data = reply["data"].array();
  if (data == nullptr || data->empty()) throw ToolFailure(noPicture);
  const std::string* encoded = (*data)[0]["b64_json"].string();
  if (encoded == nullptr) throw ToolFailure(noPicture);
  const auto bytes = base64::decode(*encoded);
  if (!bytes) throw ToolFailure(noPicture);

  file_io::createDirectories(folder_);
  const std::string path =
      savePicture(folder_, today() + "-" + namePart(*prompt), *bytes, [] { return uuid::make().substr(0, 4); });
  return ToolResult::ok("Saved the picture to " + path + ". It's shown to the user.");
}

}  // namespace velmo
