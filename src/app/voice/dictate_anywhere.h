// DictateAnywhere: dictation into any app with a held or double-tapped
// key. Not built yet: update() does nothing. GUI thread.
#pragma once

namespace velmo {

class DictateAnywhere {
 public:
  static DictateAnywhere& shared();
  // Starts or stops watching the dictation key from the settings and the
  // accessibility permission.
  void update();
};

}  // namespace velmo
