// LegalWindowController: the Privacy & Legal window. Not built yet: show()
// only notes the request in the log. GUI thread.
#pragma once

#include <array>
#include <string>

namespace velmo {

enum class LegalDocument { privacy, terms, security, openSource };

namespace legal_document {
// In the order the Help menu lists them.
inline constexpr std::array<LegalDocument, 4> allCases = {LegalDocument::privacy, LegalDocument::terms,
                                                          LegalDocument::security, LegalDocument::openSource};
// The document's name: "Privacy Policy", "Terms of Use", "Security",
// "Open-Source Software".
std::string name(LegalDocument document);
}  // namespace legal_document

class LegalWindowController {
 public:
  static LegalWindowController& shared();
  // Opens the window on the document.
  void show(LegalDocument document);
};

}  // namespace velmo
