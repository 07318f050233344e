#include "app/search/search_tools.h"

namespace velmo {

SearchMyStuffTool::SearchMyStuffTool()
    : UnavailableTool("search_my_stuff", "Searching the user's meetings, chats, memory and folders", false) {}

FindFilesTool::FindFilesTool() : UnavailableTool("find_files", "Finding files on this computer", false) {}

}  // namespace velmo
