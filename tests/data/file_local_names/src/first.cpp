// Two files of one folder: their helpers of one name would overload each
// other in one unit (static in any of its spellings), their types of one
// name clash, and this file leaves a macro defined.
#define LEFT_DEFINED 1

namespace velmo {

namespace {

int helper(int value) { return value + 1; }

struct Shape {
  int valueOf() const { return 0; }  // a member: no file-local name
};

}  // namespace

static int valueOf(int value) { return helper(value); }

constexpr static int kStep = 1;
inline static int stepped(int value) { return value + kStep; }
template <class T>
static T widened(T value) {
  return value;
}

int first() { return valueOf(1); }

}  // namespace velmo
