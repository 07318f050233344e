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

using Handle = void*;
typedef long Count;
using Clock = long;
bool idle = false;
enum class Edge { left };  // scoped, as in first.cpp
struct {
  long total = 0;
} tally;


}  // namespace

static long valueOf(long value) { return helper(value) + kLimit; }

static long kTop = 0, kLeft = 1;
alignas(16) static char scratch[8];

static constexpr long kStep = 2;
static long stepped(long value) { return value + kStep; }
template <typename T, int N = 2>
inline static T widened(T value) {
  return value * N;
}

long second() { return valueOf(2); }

}  // namespace velmo

#undef SCOPED
