// The search tools the orb offers besides read_document: search_my_stuff
// (the user's meetings, chats, memory and watched folders) and find_files
// (files anywhere on the computer). Neither asks for approval.
//
// The search index and the file search are not built yet: both tools tell
// the model so, and a call fails with that sentence.
#pragma once

#include "app/actions/mac_actions.h"

namespace velmo {

class SearchMyStuffTool : public UnavailableTool {
 public:
  SearchMyStuffTool();
};

class FindFilesTool : public UnavailableTool {
 public:
  FindFilesTool();
};

}  // namespace velmo
