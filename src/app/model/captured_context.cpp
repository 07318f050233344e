#include "app/model/captured_context.h"

#include <algorithm>

#include "app/model/file_description.h"
#include "core/text.h"

namespace velmo {

bool CapturedContext::hasSelection() const {
  return selectedText && !text::trim(*selectedText).empty();
}

PromptContext CapturedContext::promptContext(bool withFiles) const {
  PromptContext context;
  context.appName = appName;
  context.windowTitle = windowTitle;
  context.selectedText = selectedText;
  if (!withFiles) return context;
  const std::size_t count = std::min(selectedFiles.size(), promptFileLimit);
  context.selectedFiles.reserve(count);
  for (std::size_t i = 0; i < count; ++i) context.selectedFiles.push_back(FileDescription::describe(selectedFiles[i]));
  return context;
}

}  // namespace velmo
