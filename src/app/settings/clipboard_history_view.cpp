#include "app/settings/clipboard_history_view.h"

#include "app/quick/clipboard_store.h"

namespace velmo {

namespace {

// The clipboard store keeps no texts yet (the history's recording lands with
// the clipboard panel): the count is what it holds, none.
class StoreView final : public ClipboardHistoryView {
 public:
  std::size_t count() const override { return 0; }
  void clear() override {}
};

}  // namespace

ClipboardHistoryView& ClipboardHistoryView::shared() {
  static StoreView* view = [] {
    (void)ClipboardStore::shared();
    return new StoreView;
  }();
  return *view;
}

}  // namespace velmo
