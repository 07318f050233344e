#include "app/voice/dictate_anywhere.h"

namespace velmo {

DictateAnywhere& DictateAnywhere::shared() {
  static DictateAnywhere dictation;
  return dictation;
}

void DictateAnywhere::update() {}

}  // namespace velmo
