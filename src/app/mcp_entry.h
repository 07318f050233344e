// The MCP server mode's entry, in libvelmo_mcp.so: the `velmo` command runs
// it in its own process for "--mcp" (one program start fewer before an AI
// app's first reply), and velmo-mcp is a program around it for the set-ups
// that start that by name.
#pragma once

extern "C" {

// Serves MCP on standard input and output until the input ends; returns the
// process's exit status. Throws nothing.
__attribute__((visibility("default"))) int velmo_mcp_main(int argc, char** argv);
}
