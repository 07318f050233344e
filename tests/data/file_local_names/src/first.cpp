// Two files of one folder: their helpers of one name would overload each
// other in one unit (static in any of its spellings), their types, aliases
// of two types, enumerators and variables of one name clash (a second
// declarator's too, one declared with its struct, one after alignas), and
// this file leaves a macro defined. Aliases of one type may meet.
#define LEFT_DEFINED 1

namespace velmo {

namespace {

int helper(int value) { return value + 1; }

struct Shape {
  int valueOf() const { return 0; }  // a member: no file-local name
};

using Handle = int;
typedef unsigned Count;
using Clock = long;
enum Mode { idle, working = 2 };
enum class Side { left, right };  // scoped: no names of the namespace
struct Tally {
  int count = 0;
} tally;
alignas(64) int scratch[4];

}  // namespace

static int kLeft, kRight;

static int valueOf(int value) { return helper(value); }

constexpr static int kStep = 1;
inline static int stepped(int value) { return value + kStep; }
template <class T>
static T widened(T value) {
  return value;
}

int first() { return valueOf(1); }

}  // namespace velmo
