// Locking the private session's keyring, as a screen lock or the user would.
#pragma once

namespace velmo::testing {

// Locks the default collection through the Secret Service (no prompt). Call
// it off the GUI thread, as every keyring call.
bool lockDefaultCollection();

}  // namespace velmo::testing
