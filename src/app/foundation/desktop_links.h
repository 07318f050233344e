// Opening a web page or a folder from a settings control with the user's
// default app. The open runs off the GUI thread; when nothing opens it (no
// handler, a missing folder) the reason shows in a toast.
#pragma once

#include <string>

namespace velmo {

void openWithDesktop(const std::string& target);

}  // namespace velmo
