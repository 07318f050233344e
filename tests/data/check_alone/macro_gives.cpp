#include "limits.h"

int limit() { return FIXTURE_LIMIT; }
