// ClipboardStore: the clipboard history. For now only the two fields other
// features write: context capture borrows the clipboard for its simulated
// copy and tells the history to look away meanwhile, and to treat the
// content it puts back as already seen. The history itself (its records,
// the once-a-second check, the panel) builds on these.
#pragma once

#include <cstdint>

namespace velmo {

class ClipboardStore {
 public:
  // The one store of the app (GUI thread).
  static ClipboardStore& shared();

  // While true, the history's check returns at once without looking at the
  // clipboard.
  bool isBorrowed = false;
  // The clipboard's change count (Pasteboard::general().changeCount()) the
  // history has seen last; content is recorded only when the current count
  // differs from it.
  std::int64_t lastChange = 0;
};

}  // namespace velmo
