#define SCOPED(x) (x)

namespace velmo {

namespace {

long helper(long value) { return value - 1; }
const int kLimit = SCOPED(3);  // this file's alone

struct Shape {
  long width = 0;
};

// Clashes with velmo::Label where a file before it included widgets.h.
class Label {};

}  // namespace

static long valueOf(long value) { return helper(value) + kLimit; }

long second() { return valueOf(2); }

}  // namespace velmo

#undef SCOPED
