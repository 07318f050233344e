#pragma once
#include "app/orb/orb_thing.h"
