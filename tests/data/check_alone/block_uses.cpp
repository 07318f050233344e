// Calls its neighbour's function right after a block, which no header of
// its own declares.
namespace velmo {

void noteCapped(int value) {
  if (value > 3) {
    value = 3;
  }
  note(value);
}

}  // namespace velmo
