// The calendar and reminder tools: add, list, edit and remove events, find
// free time and add reminders, in the desktop's calendars and task lists.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/agent_tool.h"
#include "platform/calendar_store.h"

namespace velmo::calendar_tools {

// For the tools that read without asking the user first. The switch that
// grants it sits on the Meetings page; approving a call that changes the
// calendar grants it too.
inline constexpr const char* noCalendarAccess =
    "Velmo can't use Calendar yet. Turn on “Name meetings and attendees from my calendar” in Settings → Meetings.";

std::shared_ptr<const AgentTool> addCalendarEvent();
std::shared_ptr<const AgentTool> listCalendarEvents();
std::shared_ptr<const AgentTool> editCalendarEvent();
std::shared_ptr<const AgentTool> deleteCalendarEvent();
std::shared_ptr<const AgentTool> findFreeTime();
std::shared_ptr<const AgentTool> addReminder();

// One line of list_calendar_events for an event.
std::string eventLine(const CalendarEvent& event);

// The event an edit or removal names, for the approval line: "“title”,
// start", looked up by its id. Nothing without access or when it is gone.
// Waits for the store: worker threads only.
std::optional<std::string> approvalDetail(const std::string& toolName, const JSON& arguments);

}  // namespace velmo::calendar_tools
