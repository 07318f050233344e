// ScreenRegion: the user picks an area of the screen to grab its text, ask
// about it or translate it. Not built yet: run() only notes the request in
// the log. GUI thread.
#pragma once

namespace velmo::ScreenRegion {

enum class Purpose { grabText, ask, translate };

// Lets the user pick a region for the purpose.
void run(Purpose purpose);

}  // namespace velmo::ScreenRegion
