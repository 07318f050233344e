// Calls its neighbour's function right after a block, plainly and
// qualified, which no header of its own declares.
namespace velmo {

void noteCapped(int value) {
  if (value > 3) {
    value = 3;
  }
  note(value);
}

}  // namespace velmo

void noteFloored(int value) {
  if (value < 0) {
    value = 0;
  }
  velmo::note(value);
}
