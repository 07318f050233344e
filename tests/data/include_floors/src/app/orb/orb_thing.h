#pragma once
#include "app/foundation/floor_thing.h"
