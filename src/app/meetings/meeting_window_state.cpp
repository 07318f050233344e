#include "app/meetings/meeting_window_state.h"

#include "moc_meeting_window_state.cpp"
