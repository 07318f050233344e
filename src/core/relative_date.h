// Relative dates for people: "now", "5 minutes ago", "yesterday", "last
// week", "in 2 hours", in the user's language, with the named words where the
// language has them.
//
// The difference is counted in calendar units of one zone, largest first
// (years, months, weeks, days, hours, minutes, seconds), and the largest
// unit that is not zero is the one named. So a time 25 hours back is
// "yesterday", one 23 hours back "23 hours ago", and across a clock change
// a calendar day still counts as one day.
//
//   RelativeDateFormatter formatter("Europe/Stockholm", "en_US");
//   formatter.format(saved, dates::now());   // "yesterday"
//
// A formatter is a plain value on one thread; make one per thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/dates.h"

namespace velmo {

class RelativeDateFormatter {
 public:
  // How far apart two instants are, in whole calendar units, all of one sign
  // (negative: `date` is before `reference`).
  struct Difference {
    int years = 0;
    int months = 0;
    int weeks = 0;
    int days = 0;
    int hours = 0;
    int minutes = 0;
    int seconds = 0;
    friend bool operator==(const Difference&, const Difference&) = default;
  };

  // An empty zone or locale means the system's. Throws dates::CalendarError
  // for an unknown zone.
  explicit RelativeDateFormatter(std::string_view timeZone = {}, std::string_view locale = {});
  ~RelativeDateFormatter();
  RelativeDateFormatter(RelativeDateFormatter&&) noexcept;
  RelativeDateFormatter& operator=(RelativeDateFormatter&&) noexcept;

  // `date` as seen from `reference`: "3 days ago", "yesterday", "now".
  std::string format(dates::TimePoint date, dates::TimePoint reference) const;

  Difference difference(dates::TimePoint date, dates::TimePoint reference) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmo
