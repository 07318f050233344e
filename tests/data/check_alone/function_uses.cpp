// Calls its neighbour's function, which no header of its own declares.
namespace velmo {

int quarter(int value) { return halve(halve(value)); }

}  // namespace velmo
