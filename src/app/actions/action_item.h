// The action items of a meeting summary: one Markdown bullet per item that
// opens with its owner in bold ("- **Mirel**: send the deck by Friday"), and
// the due date a task's own words give.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/dates.h"

namespace velmo {

struct ActionItem {
  std::optional<std::string> owner;
  std::string task;

  // The items of a summary, in line order; lines of any other form are
  // skipped.
  static std::vector<ActionItem> parse(std::string_view summary);

  friend bool operator==(const ActionItem&, const ActionItem&) = default;
};

// The day (and time, when one is stated) a task mentions, in English: a
// weekday (the next one, today included; a short one such as "Sat" only
// where it stands as a date: "by Sat", "Fri 3pm"), "today", "tomorrow", a
// month and day ("Oct 21", "21 October"), an ISO date ("2026-10-21"), which
// outweighs a weekday beside it; times "3pm", "3:30 pm", "3 p.m.", "15:00".
// A time alone means today; "noon" or 12:00 counts as no time stated. Other
// languages give nothing.
struct DueDate {
  int year = 0, month = 0, day = 0;
  std::optional<int> hour, minute;
  friend bool operator==(const DueDate&, const DueDate&) = default;
};
std::optional<DueDate> findDueDate(std::string_view task, dates::TimePoint now, const dates::Calendar& calendar);

}  // namespace velmo
