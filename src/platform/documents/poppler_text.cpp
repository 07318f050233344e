// PDF text read with poppler, for DocumentFiles.
#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include <memory>
#include <mutex>

#include "core/text.h"
#include "platform/document_layer.h"

namespace velmo {

namespace {

void silencePoppler() {
  static std::once_flag once;
  std::call_once(once, [] { poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr); });
}

class Layer final : public DocumentLayer {
 public:
  std::optional<std::string> pdfText(const std::string& path, std::size_t maxCharacters,
                                     std::chrono::steady_clock::time_point deadline) override {
    silencePoppler();
    std::unique_ptr<poppler::document> document(poppler::document::load_from_file(path));
    if (!document || document->is_locked()) return std::nullopt;
    std::string out;
    const int pages = document->pages();
    for (int i = 0; i < pages; ++i) {
      if (i > 0 && std::chrono::steady_clock::now() >= deadline) break;
      std::unique_ptr<poppler::page> page(document->create_page(i));
      if (!page) continue;
      const poppler::byte_array utf8 = page->text().to_utf8();
      if (!out.empty() && !utf8.empty()) out += '\n';
      out.append(utf8.begin(), utf8.end());
      // Enough once the text surely holds the characters wanted.
      if (out.size() >= maxCharacters && text::graphemeCount(out) >= maxCharacters) break;
    }
    return out;
  }
};

}  // namespace

}  // namespace velmo

extern "C" velmo::DocumentLayer* velmo_documents_layer() {
  static velmo::DocumentLayer* layer = new velmo::Layer;  // never destroyed: a reader may run at exit
  return layer;
}
