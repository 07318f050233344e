#pragma once

#include <QString>
#include <string>

namespace velmo {

// The stores and the core keep UTF-8 strings; widgets take QString.
inline QString q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace velmo
