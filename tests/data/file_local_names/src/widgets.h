// A header a file beside second.cpp may include.
#pragma once

namespace velmo {

class Label;

}  // namespace velmo
