#include "app/guides/legal/legal_document.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <QFile>
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include "core/contact.h"
#include "core/text.h"

namespace velmo {

namespace legal_document {

std::string rawValue(LegalDocument document) {
  switch (document) {
    case LegalDocument::privacy: return "privacy-policy";
    case LegalDocument::terms: return "terms-of-use";
    case LegalDocument::security: return "security";
    case LegalDocument::openSource: return "open-source";
  }
  return "privacy-policy";
}

std::optional<LegalDocument> fromRawValue(std::string_view raw) {
  for (LegalDocument document : allCases) {
    if (rawValue(document) == raw) return document;
  }
  return std::nullopt;
}

std::string title(LegalDocument document) {
  switch (document) {
    case LegalDocument::privacy: return "Privacy Policy";
    case LegalDocument::terms: return "Terms of Use";
    case LegalDocument::security: return "Security";
    case LegalDocument::openSource: return "Open-Source Software";
  }
  return "Privacy Policy";
}

std::string symbol(LegalDocument document) {
  switch (document) {
    case LegalDocument::privacy: return "hand.raised";
    case LegalDocument::terms: return "doc.text";
    case LegalDocument::security: return "lock.shield";
    case LegalDocument::openSource: return "shippingbox";
  }
  return "hand.raised";
}

std::string missingMessage(LegalDocument document) {
  return title(document) + " couldn't be found in this copy of Velmo. It's also at " + std::string(contact::site) +
         "/" + rawValue(document) + ".";
}

std::string text(LegalDocument document) {
  if (document == LegalDocument::openSource) return legal::openSourceText();
  // The message is shown as it is: it is no wrapped file.
  const auto file = legal::load(legal::root(), rawValue(document), "md");
  return file ? legal::unwrapped(*file) : missingMessage(document);
}

}  // namespace legal_document

namespace legal {

namespace {

std::mutex rootsMutex;
QString& rootValue() {
  static QString value = QStringLiteral(":/Legal");
  return value;
}
std::string& copyrightRootValue() {
  static std::string value = "/usr/share/doc";
  return value;
}
std::string& commonLicencesRootValue() {
  static std::string value = "/usr/share/common-licenses";
  return value;
}

bool isSpaceOrTab(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmed(std::string_view line) {
  while (!line.empty() && isSpaceOrTab(line.front())) line.remove_prefix(1);
  while (!line.empty() && isSpaceOrTab(line.back())) line.remove_suffix(1);
  return line;
}

// Whether the first code point has a Unicode numeric type ("7", "²", "½",
// "٣", "Ⅻ"), not only an ASCII digit.
bool startsNumeric(std::string_view s) {
  if (s.empty()) return false;
  int32_t i = 0;
  UChar32 c = 0;
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), i, static_cast<int32_t>(s.size()), c);
  if (c < 0) return false;
  return u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

constexpr std::string_view kFence = "```";

// How much of one library's copyright file the notice shows: most of the
// files here fit whole; the longest (Qt's lists every source file, 134 KB)
// are cut, with a line naming where the rest is.
// The whole notice stays near 240 KB.
constexpr std::size_t kLicenceLimit = 8 * 1024;
// A licence's own text is shown whole (the GPL 3, the longest, is 35 KB).
constexpr std::size_t kLicenceTextLimit = 128 * 1024;

bool isValidUTF8(const char* data, qsizetype size) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(data);
  int32_t i = 0;
  const auto length = static_cast<int32_t>(size);
  while (i < length) {
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

}  // namespace

QString root() {
  std::lock_guard lock(rootsMutex);
  return rootValue();
}

void setRoot(const QString& folder) {
  std::lock_guard lock(rootsMutex);
  rootValue() = folder;
}

std::string copyrightRoot() {
  std::lock_guard lock(rootsMutex);
  return copyrightRootValue();
}

void setCopyrightRoot(const std::string& folder) {
  std::lock_guard lock(rootsMutex);
  copyrightRootValue() = folder;
}

std::string commonLicencesRoot() {
  std::lock_guard lock(rootsMutex);
  return commonLicencesRootValue();
}

void setCommonLicencesRoot(const std::string& folder) {
  std::lock_guard lock(rootsMutex);
  commonLicencesRootValue() = folder;
}

std::optional<std::string> load(const QString& folder, std::string_view name, std::string_view ext) {
  QFile file(folder + QLatin1Char('/') + QString::fromUtf8(name.data(), qsizetype(name.size())) + QLatin1Char('.') +
             QString::fromUtf8(ext.data(), qsizetype(ext.size())));
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  const QByteArray bytes = file.readAll();
  if (file.error() != QFileDevice::NoError) return std::nullopt;
  if (!isValidUTF8(bytes.constData(), bytes.size())) return std::nullopt;
  return std::string(bytes.constData(), std::size_t(bytes.size()));
}

std::string unwrapped(std::string_view text) {
  std::vector<std::string> out;
  bool inCode = false;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\n', start);
    const std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // The fence is looked for on the line as it stands: an indented fence
    // opens no block.
    if (line.starts_with(kFence)) inCode = !inCode;
    const std::string_view t = trimmed(line);
    bool own = t.empty() || t.starts_with('#') || t.starts_with("- ") || t.starts_with(kFence) || inCode ||
               (startsNumeric(t) && t.find(". ") != std::string_view::npos) || out.empty();
    if (!own) {
      const std::string& last = out.back();
      own = trimmed(last).empty() || last.starts_with('#') || last.starts_with(kFence);
    }
    if (own) {
      out.emplace_back(line);
    } else {
      out.back() += ' ';
      out.back() += t;
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  std::string joined;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i) joined += '\n';
    joined += out[i];
  }
  return joined;
}

const std::vector<OutsideLibrary>& outsideLibraries() {
  static const std::vector<OutsideLibrary> libraries = {
      {"Qt Core", "Events, threads, files and text", "https://www.qt.io", "LGPL 3", "libqt6core6",
       "LGPL 3 licence. Copyright (C) The Qt Company Ltd. and other contributors.", {"Qt6Core"}},
      {"Qt GUI", "Windows, drawing and fonts", "https://www.qt.io", "LGPL 3", "libqt6gui6",
       "LGPL 3 licence. Copyright (C) The Qt Company Ltd. and other contributors.", {"Qt6Gui"}},
      {"Qt Widgets", "The app's windows and controls", "https://www.qt.io", "LGPL 3", "libqt6widgets6",
       "LGPL 3 licence. Copyright (C) The Qt Company Ltd. and other contributors.", {"Qt6Widgets"}},
      {"Qt D-Bus", "Talking to the desktop over D-Bus", "https://www.qt.io", "LGPL 3", "libqt6dbus6",
       "LGPL 3 licence. Copyright (C) The Qt Company Ltd. and other contributors.", {"Qt6DBus"}},
      {"Qt Network", "Local connections", "https://www.qt.io", "LGPL 3", "libqt6network6",
       "LGPL 3 licence. Copyright (C) The Qt Company Ltd. and other contributors.", {"Qt6Network"}},
      {"Qt Multimedia", "Sounds and audio", "https://www.qt.io", "LGPL 3", "libqt6multimedia6",
       "LGPL 3 licence. Copyright (C) The Qt Company Ltd. and other contributors.", {"Qt6Multimedia"}},
      {"libglvnd OpenGL", "Drawing through the graphics card, for Qt", "https://gitlab.freedesktop.org/glvnd/libglvnd",
       "MIT", "libopengl0", "MIT licence. Copyright (C) 2013 NVIDIA Corporation.", {"OpenGL"}},
      {"libglvnd GLX", "OpenGL on X11, for Qt", "https://gitlab.freedesktop.org/glvnd/libglvnd", "MIT", "libglx0",
       "MIT licence. Copyright (C) 2013 NVIDIA Corporation.", {"GLX"}},
      {"D-Bus", "The session bus, for Qt D-Bus", "https://www.freedesktop.org/wiki/Software/dbus", "AFL 2.1 or GPL 2",
       "libdbus-1-3", "AFL 2.1 or GPL 2 or later licence. Copyright (C) 2002-2008 Red Hat, Inc. and others.",
       {"dbus-1"}},
      {"ICU", "Unicode text, dates and numbers", "https://icu.unicode.org", "Unicode", "libicu72",
       "Unicode licence. Copyright (C) 2016 and later Unicode, Inc. and others.", {"icuuc", "icui18n", "icudata"}},
      {"libcurl", "Connections to the AI providers", "https://curl.se", "curl", "libcurl4",
       "curl licence. Copyright (C) 1996 - 2023, Daniel Stenberg and many contributors.", {"curl"}},
      {"OpenSSL", "Hashes, secure random numbers and the mail connection's encryption", "https://www.openssl.org",
       "Apache 2.0", "libssl3", "Apache 2.0 licence. Copyright (C) 1998-2023 The OpenSSL Project Authors.",
       {"crypto", "ssl"}},
      {"Tesseract", "Reading the text in screen regions", "https://github.com/tesseract-ocr/tesseract", "Apache 2.0",
       "libtesseract5", "Apache 2.0 licence. Copyright (C) 2006-2022 Google Inc. and the Tesseract contributors.",
       {"tesseract"}},
      {"Leptonica", "Pictures for text recognition", "http://www.leptonica.org", "BSD 2-clause", "liblept5",
       "BSD 2-clause licence. Copyright (C) 2001-2020 Leptonica.", {"lept"}},
      {"libarchive", "Text recognition's model files", "https://www.libarchive.org", "BSD 2-clause", "libarchive13",
       "BSD 2-clause licence. Copyright (C) 2003-2018 Tim Kientzle and others.", {"archive"}},
      {"GNU OpenMP", "Text recognition's threads", "https://gcc.gnu.org/onlinedocs/libgomp", "GPL 3 with the GCC "
       "runtime library exception", "libgomp1", "GPL 3 licence with the GCC runtime library exception. Copyright (C) "
       "2005-2022 Free Software Foundation, Inc.", {"gomp"}},
      {"GNU C Library", "Threads", "https://www.gnu.org/software/libc", "LGPL 2.1 or later", "libc6",
       "LGPL 2.1 or later licence. Copyright (C) 1991-2022 Free Software Foundation, Inc.", {"pthread"}},
      {"libuuid", "Identifiers of chats and notes", "https://github.com/util-linux/util-linux", "BSD 3-clause",
       "libuuid1", "BSD 3-clause licence. Copyright (C) 1996, 1997 Theodore Ts'o.", {"uuid"}},
      {"JSON for Modern C++", "Reading JSON", "https://github.com/nlohmann/json", "MIT", "nlohmann-json3-dev",
       "MIT licence. Copyright (C) 2013-2022 Niels Lohmann.", {}},
      {"MD4C", "Markdown in answers", "https://github.com/mity/md4c", "MIT", "libmd4c0",
       "MIT licence. Copyright (C) 2016-2020 Martin Mitáš.", {"md4c"}},
      {"libzip", "Word documents and the data export", "https://libzip.org", "BSD 3-clause", "libzip4",
       "BSD 3-clause licence. Copyright (C) 1999-2020 Dieter Baron and Thomas Klausner.", {"zip"}},
      {"pugixml", "Reading document XML", "https://pugixml.org", "MIT", "libpugixml1v5",
       "MIT licence. Copyright (C) 2006-2022 Arseny Kapoulkine.", {"pugixml"}},
      {"Eigen", "The local search's meaning model", "https://eigen.tuxfamily.org", "MPL 2.0", "libeigen3-dev",
       "MPL 2.0 licence. Copyright (C) Eigen's authors.", {}},
      {"CLD2", "Guessing a text's language", "https://github.com/CLD2Owners/cld2", "Apache 2.0", "libcld2-0",
       "Apache 2.0 licence. Copyright (C) 2013 Google Inc.", {"cld2"}},
      {"libsecret", "API keys in the keyring", "https://gitlab.gnome.org/GNOME/libsecret", "LGPL 2.1 or later",
       "libsecret-1-0", "LGPL 2.1 or later licence. Copyright (C) 2011-2012 Collabora Ltd. and Red Hat, Inc.",
       {"secret-1"}},
      {"GLib", "The keyring, apps and accessibility calls", "https://gitlab.gnome.org/GNOME/glib",
       "LGPL 2.1 or later", "libglib2.0-0", "LGPL 2.1 or later licence. Copyright (C) GLib's authors.",
       {"glib-2.0", "gobject-2.0", "gio-2.0", "gmodule-2.0"}},
      {"Xlib", "Windows, keys and the screen of other apps", "https://www.x.org", "MIT", "libx11-6",
       "MIT licence. Copyright (C) 1985-1994 The X Consortium and others.", {"X11"}},
      {"XCB", "The X connection", "https://xcb.freedesktop.org", "MIT", "libxcb1",
       "MIT licence. Copyright (C) 2001-2006 Bart Massey, Jamey Sharp and Josh Triplett.", {"xcb"}},
      {"libXext", "X extensions", "https://www.x.org", "MIT", "libxext6",
       "MIT licence. Copyright (C) The X Consortium and others.", {"Xext"}},
      {"libXtst", "Typing and pasting into other apps", "https://www.x.org", "MIT", "libxtst6",
       "MIT licence. Copyright (C) The X Consortium and others.", {"Xtst"}},
      {"libXRes", "Which app owns a window", "https://www.x.org", "MIT", "libxres1",
       "MIT licence. Copyright (C) 2002 XFree86 Inc.", {"XRes"}},
      {"libXi", "Typed triggers and the dictation key", "https://www.x.org", "MIT", "libxi6",
       "MIT licence. Copyright (C) 1989 The X Consortium and others.", {"Xi"}},
      {"xkbcommon", "The text of a key", "https://xkbcommon.org", "MIT", "libxkbcommon0",
       "MIT licence. Copyright (C) 2009-2012 Daniel Stone, Ran Benita and others.", {"xkbcommon"}},
      {"AT-SPI", "Reading and changing text in other apps", "https://gitlab.gnome.org/GNOME/at-spi2-core",
       "LGPL 2.1 or later", "libatspi2.0-0", "LGPL 2.1 or later licence. Copyright (C) 2001-2008 Sun, Novell and others.",
       {"atspi"}},
      {"Poppler", "Text of PDF files", "https://poppler.freedesktop.org", "GPL 2 or later", "libpoppler-cpp0v5",
       "GPL 2 or later licence. Copyright (C) 2005-2023 Poppler's authors; Xpdf (C) 1996-2003 Glyph & Cog, LLC.",
       {"poppler-cpp"}},
      {"FFmpeg", "Reading and writing audio", "https://ffmpeg.org", "LGPL 2.1 or later (GPL 2 or later as Debian builds it)",
       "libavcodec59", "LGPL 2.1 or later licence. Copyright (C) 2000-2023 the FFmpeg developers.",
       {"avformat", "avcodec", "swresample", "avutil"}},
      {"PocketSphinx", "Dictation on this computer", "https://cmusphinx.github.io", "BSD 2-clause", "libpocketsphinx3",
       "BSD 2-clause licence. Copyright (C) 1999-2016 Carnegie Mellon University.", {"pocketsphinx"}},
      {"SphinxBase", "Dictation on this computer", "https://cmusphinx.github.io", "BSD 2-clause", "libsphinxbase3",
       "BSD 2-clause licence. Copyright (C) 1999-2016 Carnegie Mellon University.", {"sphinxbase", "sphinxad"}},
      {"eSpeak NG", "Reading aloud with system voices", "https://github.com/espeak-ng/espeak-ng", "GPL 3 or later",
       "libespeak-ng1", "GPL 3 or later licence. Copyright (C) 2005-2016 Jonathan Duddington, Reece H. Dunn and others.",
       {"espeak-ng"}},
      {"Hunspell", "Spelling of your dictionary words", "https://hunspell.github.io", "MPL 1.1, GPL 2 or LGPL 2.1",
       "libhunspell-1.7-0", "MPL 1.1 / GPL 2 / LGPL 2.1 licence. Copyright (C) 2002-2022 Németh László and others.",
       {"hunspell-1.7"}},
      {"Evolution Data Server", "Your calendars and task lists", "https://gitlab.gnome.org/GNOME/evolution-data-server",
       "LGPL 2 or later", "libecal-2.0-2",
       "LGPL 2 or later licence. Copyright (C) 1999-2023 Novell, Inc., Red Hat, Inc. and others.",
       {"ecal-2.0", "edataserver-1.2"}},
      {"libical", "Calendar events and tasks", "https://libical.github.io/libical", "LGPL 2.1 or MPL 2.0", "libical3",
       "LGPL 2.1 or MPL 2.0 licence. Copyright (C) 2006-2022 Eric Busboom and others.",
       {"ical", "icalss", "icalvcal", "ical-glib"}},
      {"libsoup", "Web calendars, for Evolution Data Server", "https://gitlab.gnome.org/GNOME/libsoup",
       "LGPL 2 or later", "libsoup-3.0-0", "LGPL 2 or later licence. Copyright (C) 2000-2003 Ximian, Inc. and others.",
       {"soup-3.0"}},
      {"libxml2", "XML, for Evolution Data Server", "https://gitlab.gnome.org/GNOME/libxml2", "MIT", "libxml2",
       "MIT licence. Copyright (C) 1998-2017 Daniel Veillard.", {"xml2"}},
      {"JSON-GLib", "JSON, for Evolution Data Server", "https://gitlab.gnome.org/GNOME/json-glib", "LGPL 2.1 or later",
       "libjson-glib-1.0-0", "LGPL 2.1 or later licence. Copyright (C) 2007-2008 OpenedHand Ltd. and others.",
       {"json-glib-1.0"}},
      {"libXss", "How long you have been away, for the avatar", "https://www.x.org", "MIT", "libxss1",
       "MIT licence. Copyright (C) 1992 The X Consortium and others.", {"Xss"}},
      {"GMime", "Reading your mail", "https://github.com/jstedfast/gmime", "LGPL 2.1 or later", "libgmime-3.0-0",
       "LGPL 2.1 or later licence. Copyright (C) 2000-2022 Jeffrey Stedfast.", {"gmime-3.0"}},
      {"PulseAudio client", "The sound of calls for meeting notes", "https://www.freedesktop.org/wiki/Software/PulseAudio",
       "LGPL 2.1 or later", "libpulse0", "LGPL 2.1 or later licence. Copyright (C) 2004-2009 Lennart Poettering and others.",
       {"pulse"}},
  };
  return libraries;
}

namespace {

// A copyright file as the notice shows it: its first `limit` bytes, cut at
// the end of a line; Latin-1 when it is no UTF-8 (older Debian files).
struct LicenceFile {
  std::string text;
  bool cut = false;
};

// Up to `limit` bytes of a file; nothing when it can't be read.
std::optional<std::string> readBytes(const std::filesystem::path& path, std::size_t limit) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::string bytes(limit, '\0');
  file.read(bytes.data(), std::streamsize(bytes.size()));
  if (file.bad()) return std::nullopt;
  bytes.resize(std::size_t(file.gcount()));
  return bytes;
}

// Text for a code block of the notice: at most `limit` bytes, cut at a
// line's end, as UTF-8, with no line that would close the block early.
LicenceFile shownText(std::string bytes, std::size_t limit) {
  LicenceFile licence;
  if (bytes.size() > limit) {
    licence.cut = true;
    const std::size_t end = bytes.rfind('\n', limit);
    bytes.resize(end == std::string::npos ? 0 : end);
  }
  if (!isValidUTF8(bytes.data(), qsizetype(bytes.size())))
    bytes = QString::fromLatin1(bytes.data(), qsizetype(bytes.size())).toStdString();
  // A line that would close the code block early is kept from doing so by
  // a zero-width space in front of it.
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find('\n', start);
    if (end == std::string::npos) end = bytes.size();
    if (trimmed(std::string_view(bytes).substr(start, end - start)).starts_with(kFence)) {
      licence.text += "\u200B";
    }
    licence.text.append(bytes, start, end - start);
    if (end < bytes.size()) licence.text += '\n';
    start = end + 1;
  }
  while (!licence.text.empty() && (licence.text.back() == '\n' || licence.text.back() == '\r')) licence.text.pop_back();
  return licence;
}

std::optional<LicenceFile> readLicence(const std::filesystem::path& path, std::size_t limit) {
  std::optional<std::string> bytes = readBytes(path, limit + 1);
  if (!bytes) return std::nullopt;
  return shownText(std::move(*bytes), limit);
}

// The first licence a library's licence names, as far as it goes: "LGPL 2.1"
// of "LGPL 2.1 or later (GPL 2 or later as Debian builds it)", "GPL 3" of
// "GPL 3 with the GCC runtime library exception".
std::string firstLicence(std::string_view licence) {
  std::size_t end = licence.size();
  for (const std::string_view stop : {" or ", ",", " with ", " (", "/"}) end = std::min(end, licence.find(stop));
  return std::string(licence.substr(0, end));
}

// Its name in Debian's files: "LGPL-2.1", "BSD-3-clause", "curl".
std::string debianName(const std::string& licence) {
  std::string name = licence;
  std::replace(name.begin(), name.end(), ' ', '-');
  return name;
}

// Words that every wording of a licence family holds, its text or its grant
// ("… under the terms of the GNU Lesser General Public License …"), in
// lower case; empty for a family not known here.
std::string_view wordingOf(std::string_view licence) {
  struct Family {
    std::string_view name;
    std::string_view words;
  };
  static constexpr Family families[] = {
      {"LGPL", "under the terms of the gnu"},
      {"GPL", "under the terms of the gnu"},
      {"MIT", "permission is hereby granted"},
      {"Unicode", "permission is hereby granted"},
      {"BSD", "redistribution and use in source and binary forms"},
      {"Apache", "apache license"},
      {"curl", "permission to use, copy, modify, and distribute"},
      {"MPL", "mozilla public license"},
      {"AFL", "academic free license"},
  };
  for (const Family& family : families) {
    if (licence.starts_with(family.name)) return family.words;
  }
  return {};
}

// Whether a text holds the words, whatever its line breaks, indentation and
// letter case.
bool holdsWords(const std::string& text, std::string_view words) {
  std::string flat;
  bool space = false;
  for (const char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      space = true;
      continue;
    }
    if (space && !flat.empty()) flat += ' ';
    space = false;
    flat += char(std::tolower(static_cast<unsigned char>(c)));
  }
  return flat.find(words) != std::string::npos;
}

// The body of the copyright file's stand-alone licence paragraph for
// `name` ("License: curl" and the lines under it), without the one space
// each body line starts with; " ." lines are blank lines.
std::optional<std::string> licenceParagraph(const std::string& file, const std::string& name) {
  const std::string wanted = text::lowercased(name);
  bool inBody = false;
  bool paragraphStart = true;
  std::string body;
  for (const std::string& raw : text::split(file, "\n")) {
    const std::string line = raw.ends_with('\r') ? raw.substr(0, raw.size() - 1) : raw;
    if (inBody) {
      if (!line.starts_with(' ') && !line.starts_with('\t')) break;
      const std::string_view content = trimmed(line);
      body += content == "." ? std::string() : std::string(line.substr(1));
      body += '\n';
      continue;
    }
    if (trimmed(line).empty()) {
      paragraphStart = true;
      continue;
    }
    if (paragraphStart && line.starts_with("License:")) {
      const std::string named = text::lowercased(std::string(trimmed(std::string_view(line).substr(8))));
      inBody = named == wanted || named == wanted + "+";
    }
    paragraphStart = false;
  }
  while (!body.empty() && body.back() == '\n') body.pop_back();
  if (body.empty()) return std::nullopt;
  return body;
}

// The licence's own text: Debian's common copy of it, else the paragraph
// the library's copyright file gives it.
std::optional<std::string> licenceText(const std::string& licence, const std::filesystem::path& copyright) {
  const std::string name = debianName(licence);
  if (auto common = readLicence(std::filesystem::path(commonLicencesRoot()) / name, kLicenceTextLimit);
      common && !common->text.empty()) {
    return common->text;
  }
  const std::optional<std::string> file = readBytes(copyright, kLicenceTextLimit * 4);
  if (!file) return std::nullopt;
  std::optional<std::string> paragraph = licenceParagraph(*file, name);
  if (!paragraph) return std::nullopt;
  return shownText(std::move(*paragraph), kLicenceTextLimit).text;
}

}  // namespace

std::string openSourceText() {
  std::string text =
      "# Open-Source Software\n\nVelmo uses these open-source projects. Thank you to everyone who makes them.\n";
  const std::filesystem::path docs(copyrightRoot());
  // Several libraries come with one text (Qt's modules): it is shown once.
  std::map<std::string, std::string> shownFor;
  // A licence's own text is shown once, under the first library that needs it.
  std::map<std::string, std::string> licenceShownFor;
  for (const OutsideLibrary& library : outsideLibraries()) {
    text += "\n## " + library.name + "\n\n";
    text += library.purpose + ". " + library.address + ", " + library.licence + " licence";
    const std::filesystem::path copyright = docs / library.package / "copyright";
    std::optional<LicenceFile> licence = readLicence(copyright, kLicenceLimit);
    if (licence && licence->text.empty()) licence.reset();
    if (licence) {
      const auto [shown, first] = shownFor.emplace(licence->text, library.name);
      if (!first) {
        text += ": the same text as for " + shown->second + " above.\n";
        continue;
      }
    }
    const std::string& shown = licence ? licence->text : library.fallback;
    text += ":\n\n```\n";
    text += shown;
    text += "\n```\n";
    if (licence && licence->cut) text += "\nThe whole text is in " + copyright.string() + ".\n";
    // A file that lists only files and their holders (or only their licences'
    // names) in what is shown: the licence's own words follow.
    const std::string named = firstLicence(library.licence);
    const std::string_view words = wordingOf(named);
    if (words.empty() || holdsWords(shown, words)) continue;
    if (const auto first = licenceShownFor.find(named); first != licenceShownFor.end()) {
      text += "\nThe " + named + " licence is shown for " + first->second + " above.\n";
    } else if (const std::optional<std::string> wording = licenceText(named, copyright)) {
      licenceShownFor.emplace(named, library.name);
      text += "\nThe " + named + " licence:\n\n```\n" + *wording + "\n```\n";
    }
  }
  return text;
}

}  // namespace legal

}  // namespace velmo
