namespace velmo {

int halve(int value) { return value / 2; }

}  // namespace velmo
