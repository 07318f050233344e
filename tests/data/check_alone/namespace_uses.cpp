// The namespace comes from its neighbour's include.
namespace colours = palette;

int inkShade() { return 1; }
