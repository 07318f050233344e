#include "app/actions/action_item.h"

#include <array>
#include <cctype>

#include "core/text.h"

namespace velmo {

namespace {

std::string_view trimSpacesAndTabs(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string_view trimColonsAndSpaces(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == ':')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == ':')) s.remove_suffix(1);
  return s;
}

std::string removeAll(std::string_view s, std::string_view what) {
  std::string out;
  std::size_t at = 0;
  while (true) {
    const std::size_t found = s.find(what, at);
    if (found == std::string_view::npos) break;
    out.append(s.substr(at, found - at));
    at = found + what.size();
  }
  out.append(s.substr(at));
  return out;
}

}  // namespace

std::vector<ActionItem> ActionItem::parse(std::string_view summary) {
  std::vector<ActionItem> out;
  std::size_t begin = 0;
  while (begin <= summary.size()) {
    std::size_t end = summary.find('\n', begin);
    if (end == std::string_view::npos) end = summary.size();
    std::string_view line = trimSpacesAndTabs(summary.substr(begin, end - begin));
    begin = end + 1;
    if (!(line.starts_with("- ") || line.starts_with("* "))) continue;
    const std::string rest = removeAll(line.substr(2), "[ ] ");
    if (!rest.starts_with("**")) continue;
    const std::size_t close = rest.find("**", 2);
    if (close == std::string::npos) continue;
    const std::string_view owner = trimColonsAndSpaces(std::string_view(rest).substr(2, close - 2));
    std::string_view task = trimSpacesAndTabs(std::string_view(rest).substr(close + 2));
    if (task.starts_with(":")) task = trimSpacesAndTabs(task.substr(1));
    if (task.empty()) continue;
    ActionItem item;
    if (!owner.empty()) item.owner = std::string(owner);
    item.task = std::string(task);
    out.push_back(std::move(item));
  }
  return out;
}

namespace {

// Whether `s` holds "a.m" or "p.m" at `i`, standing alone or after a time
// ("3p.m."): a letter right before or after belongs to another word.
bool meridiemAt(std::string_view s, std::size_t i) {
  const auto lower = [&](std::size_t at) {
    return at < s.size() ? static_cast<char>(std::tolower(static_cast<unsigned char>(s[at]))) : '\0';
  };
  if ((lower(i) != 'a' && lower(i) != 'p') || lower(i + 1) != '.' || lower(i + 2) != 'm') return false;
  if (i > 0 && std::isalpha(static_cast<unsigned char>(s[i - 1])) != 0) return false;
  return i + 3 >= s.size() || std::isalnum(static_cast<unsigned char>(s[i + 3])) == 0;
}

// Lower-case ASCII words and numbers; "3:30", "2026-10-21" and "3pm" stay
// whole, and "a.m."/"p.m." read as "am"/"pm".
std::vector<std::string> words(std::string_view s) {
  std::vector<std::string> out;
  std::string word;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(s[i])));
    if (meridiemAt(s, i)) {
      word += c;
      word += 'm';
      out.push_back(std::move(word));
      word.clear();
      i += s.size() > i + 3 && s[i + 3] == '.' ? 3 : 2;
      continue;
    }
    const bool part = std::isalnum(static_cast<unsigned char>(c)) != 0 ||
                      ((c == ':' || c == '-') && !word.empty() && std::isdigit(static_cast<unsigned char>(word.back())));
    if (part) {
      word.push_back(c);
    } else if (!word.empty()) {
      out.push_back(std::move(word));
      word.clear();
    }
  }
  if (!word.empty()) out.push_back(std::move(word));
  return out;
}

std::optional<int> number(std::string_view s) {
  if (s.empty() || s.size() > 4) return std::nullopt;
  int n = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

// "21", "21st", "2nd", "3rd", "4th".
std::optional<int> dayNumber(std::string_view s) {
  for (std::string_view suffix : {"st", "nd", "rd", "th"})
    if (s.size() > suffix.size() && s.ends_with(suffix)) s.remove_suffix(suffix.size());
  auto n = number(s);
  if (!n || *n < 1 || *n > 31 || s.size() > 2) return std::nullopt;
  return n;
}

std::optional<int> month(std::string_view w) {
  static constexpr std::array<std::string_view, 12> names = {"january", "february", "march",     "april",
                                                             "may",     "june",     "july",      "august",
                                                             "september", "october", "november", "december"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (w == names[i] || (w.size() >= 3 && names[i].starts_with(w) && (w.size() == 3 || w == "sept")))
      return static_cast<int>(i) + 1;
  }
  return std::nullopt;
}

// 1 Sunday ... 7 Saturday, for a weekday's full name.
std::optional<int> weekday(std::string_view w) {
  static constexpr std::array<std::string_view, 7> names = {"sunday",   "monday", "tuesday", "wednesday",
                                                            "thursday", "friday", "saturday"};
  for (std::size_t i = 0; i < names.size(); ++i)
    if (w == names[i]) return static_cast<int>(i) + 1;
  return std::nullopt;
}

// The same for a short form ("sat", "tues", "thurs"). Several are everyday
// words too ("the sun", "sat down", "they wed"), so the caller takes them
// only where they stand as dates.
std::optional<int> weekdayAbbreviation(std::string_view w) {
  static constexpr std::array<std::string_view, 10> names = {"sun", "mon",  "tue",   "tues", "wed",
                                                             "thu", "thur", "thurs", "fri",  "sat"};
  static constexpr std::array<int, 10> days = {1, 2, 3, 3, 4, 5, 5, 5, 6, 7};
  for (std::size_t i = 0; i < names.size(); ++i)
    if (w == names[i]) return days[i];
  return std::nullopt;
}

// Words that put a day after them: "by sat", "on Sun", "next Fri".
bool leadsToADay(std::string_view w) {
  for (std::string_view lead : {"on", "by", "before", "until", "till", "due", "next", "this"})
    if (w == lead) return true;
  return false;
}

struct Clock {
  int hour = 0, minute = 0;
};

// "3pm", "3:30pm", "15:00", or a number followed by "pm"/"am" as the next word.
std::optional<Clock> clockOf(std::string_view w, std::string_view next) {
  std::string_view meridiem;
  if (w.ends_with("am") || w.ends_with("pm")) {
    meridiem = w.substr(w.size() - 2);
    w.remove_suffix(2);
  } else if (next == "am" || next == "pm") {
    meridiem = next;
  }
  Clock c;
  const auto colon = w.find(':');
  if (colon != std::string_view::npos) {
    const auto h = number(w.substr(0, colon)), m = number(w.substr(colon + 1));
    if (!h || !m || w.size() - colon - 1 != 2 || *m > 59) return std::nullopt;
    c.hour = *h;
    c.minute = *m;
  } else {
    if (meridiem.empty()) return std::nullopt;
    const auto h = number(w);
    if (!h || w.size() > 2) return std::nullopt;
    c.hour = *h;
  }
  if (!meridiem.empty()) {
    if (c.hour < 1 || c.hour > 12) return std::nullopt;
    if (c.hour == 12) c.hour = 0;
    if (meridiem == "pm") c.hour += 12;
  } else if (c.hour > 23) {
    return std::nullopt;
  }
  return c;
}

}  // namespace

std::optional<DueDate> findDueDate(std::string_view task, dates::TimePoint now, const dates::Calendar& calendar) {
  const auto w = words(task);
  // A written date ("Mon, Nov 2") outweighs a weekday or "today" said
  // beside it; otherwise the first day named counts.
  std::optional<DueDate> date, day;
  std::optional<Clock> time;
  bool noon = false;
  const auto dayOf = [&](dates::TimePoint t) {
    const auto c = calendar.components(t);
    return DueDate{c.year, c.month, c.day, std::nullopt, std::nullopt};
  };
  const auto today = calendar.components(now);
  const auto word = [&](std::size_t i) { return i < w.size() ? std::string_view(w[i]) : std::string_view(); };
  for (std::size_t i = 0; i < w.size(); ++i) {
    const std::string_view current = w[i];
    const std::string_view next = word(i + 1);
    if (!time && !noon) {
      if (current == "noon" || current == "midday") {
        noon = true;
      } else if (auto c = clockOf(current, next)) {
        time = c;
        continue;
      }
    }
    if (date) continue;
    std::optional<int> wd = weekday(current);
    if (!wd) {
      // A short weekday counts after a word that leads to a day, or before a
      // date or a time ("Fri 3pm", "Sat 24", "Sun, Oct 25").
      if (auto abbreviation = weekdayAbbreviation(current)) {
        const bool dated = (i > 0 && leadsToADay(w[i - 1])) || month(next) || dayNumber(next) ||
                           clockOf(next, word(i + 2));
        if (dated) wd = abbreviation;
      }
    }
    if (current == "today") {
      if (!day) day = dayOf(now);
    } else if (current == "tomorrow") {
      if (!day)
        if (auto t = calendar.addingDays(now, 1)) day = dayOf(*t);
    } else if (wd) {
      const int ahead = (*wd - today.weekday + 7) % 7;
      if (!day)
        if (auto t = calendar.addingDays(now, ahead)) day = dayOf(*t);
    } else if (auto m = month(current)) {
      std::optional<int> d = next.empty() ? std::nullopt : dayNumber(next);
      if (!d && i > 0) d = dayNumber(w[i - 1]);
      if (d) {
        int year = today.year;
        if (*m < today.month || (*m == today.month && *d < today.day)) ++year;
        if (calendar.date(year, *m, *d)) date = DueDate{year, *m, *d, std::nullopt, std::nullopt};
      }
    } else if (current.size() == 10 && current[4] == '-' && current[7] == '-') {
      const auto y = number(current.substr(0, 4)), m2 = number(current.substr(5, 2)), d = number(current.substr(8, 2));
      if (y && m2 && d && *m2 >= 1 && *m2 <= 12 && *d >= 1 && *d <= 31 && calendar.date(*y, *m2, *d))
        date = DueDate{*y, *m2, *d, std::nullopt, std::nullopt};
    }
  }
  if (date) day = date;
  if (!day && !time && !noon) return std::nullopt;
  DueDate out = day ? *day : dayOf(now);
  // 12:00 is what a date without a stated time reads as: no time.
  if (time && !(time->hour == 12 && time->minute == 0)) {
    out.hour = time->hour;
    out.minute = time->minute;
  }
  return out;
}

}  // namespace velmo
