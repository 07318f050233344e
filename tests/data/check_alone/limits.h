#pragma once

#define FIXTURE_LIMIT 3
