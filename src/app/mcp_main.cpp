// velmo-mcp: the MCP server mode as a program of its own (`velmo-app --mcp`
// hands its process to it). The server is linked from the few files it needs
// (the reading of the user's meetings, chats, facts and watched folders, and
// the search over them) and loads no window system, sound, speech or document
// library, so an AI app that starts it gets its first reply as fast as a
// plain Qt Core program would.
#include "app/mcp_entry.h"

int main(int argc, char** argv) { return velmo_mcp_main(argc, argv); }
