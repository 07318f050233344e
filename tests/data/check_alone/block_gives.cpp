#include "note.h"

namespace velmo {

void noteTwice(int value) {
  note(value);
  note(value);
}

}  // namespace velmo
