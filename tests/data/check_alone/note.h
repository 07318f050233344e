#pragma once

namespace velmo {

void note(int value);

}  // namespace velmo
