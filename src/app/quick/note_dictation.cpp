#include "app/quick/note_dictation.h"

namespace velmo {

NoteDictation& NoteDictation::shared() {
  static NoteDictation* dictation = new NoteDictation;
  return *dictation;
}

void NoteDictation::start(std::function<void(std::string)>) {
  error_ = "Dictated notes aren't available in this version yet.";
}

void NoteDictation::stop() {}

}  // namespace velmo
