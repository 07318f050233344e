// DocumentLayer: PDF text through poppler, kept in libvelmo_documents.so
// (src/platform/documents) and opened with the first PDF read, so the app's
// start never loads poppler. DocumentFiles::pdfText() is its public face.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velmo {

class DocumentLayer {
 public:
  static constexpr std::string_view layerName = "documents";

  virtual ~DocumentLayer() = default;
  // The text of a PDF, its pages joined by line feeds, as poppler gives it
  // (UTF-8 not yet checked): pages are read until `maxCharacters` are surely
  // in, and no new page is started after `deadline`. Nothing for a file that
  // is no PDF or is locked.
  virtual std::optional<std::string> pdfText(const std::string& path, std::size_t maxCharacters,
                                             std::chrono::steady_clock::time_point deadline) = 0;

  // The layer, its library opened on first use. Throws LayerLoader::Missing.
  static DocumentLayer& get();
};

}  // namespace velmo

// The library's one export.
extern "C" __attribute__((visibility("default"))) velmo::DocumentLayer* velmo_documents_layer();
