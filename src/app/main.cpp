// velmo-app: the desktop app as a program of its own, for the set-ups that
// start it by name; the `velmo` command runs the same entry in its own
// process.
#include "app/start_entry.h"

int main(int argc, char** argv) { return velmo_app_main(argc, argv); }
