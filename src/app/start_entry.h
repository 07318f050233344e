// The desktop app's entry, in libvelmo_start.so: the `velmo` command runs it
// in its own process when no Velmo runs, so that the tray icon waits for one
// program start, not two; velmo-app is a program around it.
#pragma once

extern "C" {

// Runs the desktop app (or hands its links to the one running) until it
// quits; returns the process's exit status. Throws nothing.
__attribute__((visibility("default"))) int velmo_app_main(int argc, char** argv);
}
