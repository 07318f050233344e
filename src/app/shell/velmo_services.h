// VelmoServices: selected text of any app sent to Velmo (ask about it, make
// a sticky note of it, run a text action on it). Not built yet:
// registerProvider() does nothing. GUI thread.
#pragma once

namespace velmo {

class VelmoServices {
 public:
  static VelmoServices& shared();
  // Makes the entries available to the desktop.
  void registerProvider();
};

}  // namespace velmo
