#include "app/settings/clipboard_history_view.h"

#include "app/quick/clipboard_store.h"

namespace velmo {

namespace {

class StoreView final : public ClipboardHistoryView {
 public:
  explicit StoreView(ClipboardStore& store) : store_(store) {
    // Also when the file's entries arrive after the page opened.
    connect(&store_, &ClipboardStore::itemsChanged, this, &ClipboardHistoryView::changed);
  }
  std::size_t count() const override { return store_.items().size(); }
  void clear() override {
    // Emptied in memory and on disk; while the file is still being read,
    // what it held is dropped when it arrives.
    store_.setItems({});
    store_.save();
  }

 private:
  ClipboardStore& store_;
};

}  // namespace

std::unique_ptr<ClipboardHistoryView> ClipboardHistoryView::of(ClipboardStore& store) {
  return std::make_unique<StoreView>(store);
}

ClipboardHistoryView& ClipboardHistoryView::shared() {
  static ClipboardHistoryView* view = of(ClipboardStore::shared()).release();
  return *view;
}

}  // namespace velmo
