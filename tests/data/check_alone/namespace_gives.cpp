#include "palette.h"

int inkOf() { return palette::kInk; }
