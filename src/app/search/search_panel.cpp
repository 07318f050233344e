#include "app/search/search_panel.h"

#include "core/log.h"

namespace velmo {

SearchPanel& SearchPanel::shared() {
  static SearchPanel panel;
  return panel;
}

void SearchPanel::show() { logLine("the search panel isn't built yet"); }

}  // namespace velmo
