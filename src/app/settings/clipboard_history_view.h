// What the General settings show of the clipboard history: how many texts it
// holds, and emptying it (the emptied history is written to its file).
// shared() reads the app's ClipboardStore; of() reads any store.
#pragma once

#include <QObject>
#include <cstddef>
#include <memory>

namespace velmo {

class ClipboardStore;

class ClipboardHistoryView : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
  static ClipboardHistoryView& shared();
  // A view of `store`, which must outlive it.
  static std::unique_ptr<ClipboardHistoryView> of(ClipboardStore& store);

  virtual std::size_t count() const = 0;
  virtual void clear() = 0;

 signals:
  // The number of texts changed.
  void changed();
};

}  // namespace velmo
