// LegalDocument: the four documents of the Privacy & Legal window, in the
// order the sidebar, the settings page and the tray's Help menu list them
// (the menu items' tags 0 to 3).
//
// The privacy policy, the terms of use and the security notes are Markdown
// files built into the app as resources under ":/Legal"; the open-source
// notice is written here from the table of outside libraries the app links.
// Nothing is cached: every text() reads the files again. GUI thread or any.
#pragma once

#include <QString>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmo {

enum class LegalDocument { privacy, terms, security, openSource };

namespace legal_document {

inline constexpr std::array<LegalDocument, 4> allCases = {LegalDocument::privacy, LegalDocument::terms,
                                                          LegalDocument::security, LegalDocument::openSource};

// "privacy-policy", "terms-of-use", "security", "open-source".
std::string rawValue(LegalDocument document);
// The document of a raw value; none for any other text.
std::optional<LegalDocument> fromRawValue(std::string_view raw);
// "Privacy Policy", "Terms of Use", "Security", "Open-Source Software".
std::string title(LegalDocument document);
// The symbol beside the title.
std::string symbol(LegalDocument document);
// The document's Markdown: a file document unwrapped, or the missing-document
// message when its file is missing or not UTF-8; the open-source notice.
std::string text(LegalDocument document);
// "<title> couldn't be found in this copy of Velmo. It's also at <site>/<raw>."
std::string missingMessage(LegalDocument document);

}  // namespace legal_document

namespace legal {

// Where the document files are read from: ":/Legal" unless replaced (tests).
QString root();
void setRoot(const QString& folder);
// Where the Debian copyright files are: "/usr/share/doc" unless replaced.
std::string copyrightRoot();
void setCopyrightRoot(const std::string& folder);
// Where Debian keeps the common licences' texts: "/usr/share/common-licenses"
// unless replaced.
std::string commonLicencesRoot();
void setCommonLicencesRoot(const std::string& folder);

// The file "<name>.<ext>" in `folder` as UTF-8 text; nothing when it is
// absent, unreadable or not valid UTF-8.
std::optional<std::string> load(const QString& folder, std::string_view name, std::string_view ext);

// Joins hard-wrapped lines into one line per paragraph and leaves the
// Markdown structure (blank lines, headings, "- " items, numbered items,
// fenced code) alone.
std::string unwrapped(std::string_view text);

// One outside library the app links.
struct OutsideLibrary {
  std::string name;
  std::string purpose;
  std::string address;
  std::string licence;
  std::string package;  // the Debian package that ships it (and its copyright file)
  std::string fallback;  // the one-line licence notice when the copyright file is missing
  // The names the linker knows it by ("Qt6Core" for libQt6Core.so.6); none
  // for a library built in from headers.
  std::vector<std::string> linkNames;
};
const std::vector<OutsideLibrary>& outsideLibraries();

// The open-source notice: the heading, the thanks, then per library its
// section naming its licence, with the text of its Debian copyright file (the
// first 8 KB of a longer one, then where the whole text is), or the fallback
// line when that file is missing. When what is shown holds no wording of the
// licence (a long file's first 8 KB list only files), the licence's own text
// follows: Debian's common copy, or the licence's paragraph in the copyright
// file. A text several libraries share, and a licence's text, is shown for
// the first of them only. Reads the files again each time (about 300 KB in
// all on Debian 12, read in a few milliseconds).
std::string openSourceText();

}  // namespace legal

}  // namespace velmo
