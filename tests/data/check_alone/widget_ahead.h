#pragma once

namespace velmo {

struct Widget;

}  // namespace velmo
