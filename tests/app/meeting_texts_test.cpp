#include "app/meetings/meeting_texts.h"

#include <gtest/gtest.h>
#include <unicode/locid.h>

#include "app/meetings/meeting_notes_window.h"
#include "app/meetings/meeting_sidebar.h"
#include "meeting_kit.h"

namespace velmo {
namespace VELMO_UNITY_ID {

using namespace std::chrono_literals;
namespace texts = MeetingTexts;

class MeetingTexts : public ::testing::Test {
 protected:
  void SetUp() override {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("en_US"), status);
  }
};

dates::TimePoint at(int year, int month, int day, int hour = 10, int minute = 0) {
  return *dates::Calendar::current().date(year, month, day, hour, minute);
}

TEST_F(MeetingTexts, CountdownRoundsMinutesUpAndSaysStartingNowFromTheStart) {
  const auto now = at(2026, 6, 3, 9, 0);
  const std::vector<std::pair<std::chrono::seconds, std::string>> cases = {
      {121s, "In 3 min"}, {120s, "In 2 min"}, {59s, "In 1 min"}, {1s, "In 1 min"},
      {0s, "Starting now"}, {-300s, "Starting now"}};
  for (const auto& [ahead, text] : cases) EXPECT_EQ(texts::countdown(now + ahead, now), text) << ahead.count();
}

TEST_F(MeetingTexts, PeopleTextListsUpToThreeAndCountsTheRest) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"Mirel"}, "Mirel"},
      {{"Mirel", "Tovan"}, "Mirel and Tovan"},
      {{"Mirel", "Tovan", "Ada"}, "Mirel, Tovan, and Ada"},
      {{"Mirel", "Tovan", "Ada", "Bo"}, "Mirel, Tovan and 2 more"},
      {{"Mirel", "Tovan", "Ada", "Bo", "Cy"}, "Mirel, Tovan and 3 more"},
  };
  for (const auto& [people, text] : cases) EXPECT_EQ(texts::peopleText(people), text);
}

TEST_F(MeetingTexts, ClocksAndLengthsNeverGoBelowZero) {
  const auto start = at(2026, 6, 3);
  const std::vector<std::pair<int, std::string>> cases = {
      {3599, "59:59"}, {3600, "1:00:00"}, {3723, "1:02:03"}, {65, "1:05"}, {-30, "0:00"}};
  for (const auto& [seconds, text] : cases)
    EXPECT_EQ(texts::length(start, start + std::chrono::seconds(seconds), start), text) << seconds;
  // An open meeting runs to now.
  EXPECT_EQ(texts::length(start, std::nullopt, start + 125s), "2:05");
}

TEST_F(MeetingTexts, MetaJoinsStartLengthAndAppThenTheAttendees) {
  const auto start = at(2026, 6, 3, 9, 41);
  Meeting plain = test::meeting("A", "Standup", start, 247);
  const std::string when = texts::longDateShortTime(start);
  EXPECT_EQ(texts::meta(plain, start), when + " \u00B7 4:07");
  Meeting full = plain;
  full.app = "Zoom";
  full.attendees = std::vector<std::string>{"Mirel", "Tovan"};
  EXPECT_EQ(texts::meta(full, start), when + " \u00B7 4:07 \u00B7 Zoom\nWith Mirel, Tovan");
  Meeting open = plain;
  open.endedAt.reset();
  open.attendees = std::vector<std::string>{};
  EXPECT_EQ(texts::meta(open, start + 3600s), when + " \u00B7 1:00:00");
  EXPECT_NE(when.find("June 3, 2026"), std::string::npos) << when;
}

TEST_F(MeetingTexts, RemindersLabels) {
  Meeting m = test::meeting("A", "T", at(2026, 6, 3));
  EXPECT_EQ(texts::remindersButton(m, 3), "Add 3 to Reminders");
  m.remindersAdded = false;
  EXPECT_EQ(texts::remindersButton(m, 1), "Add 1 to Reminders");
  m.remindersAdded = true;
  EXPECT_EQ(texts::remindersButton(m, 3), "Add to Reminders Again");
  EXPECT_EQ(texts::remindersAdded(1), "Added 1 reminder");
  EXPECT_EQ(texts::remindersAdded(2), "Added 2 reminders");
  EXPECT_EQ(texts::remindersAdded(0), "Added 0 reminders");
}

TEST_F(MeetingTexts, ExportNameIsTheTitleAndMdWithSlashesShownAsDashes) {
  EXPECT_EQ(texts::exportFileName("Weekly sync"), "Weekly sync.md");
  EXPECT_EQ(texts::exportFileName("notes.md"), "notes.md.md");
  EXPECT_EQ(texts::exportFileName("Q3/Q4 plan"), "Q3-Q4 plan.md");
  EXPECT_EQ(texts::exportFileName("../../x"), "..-..-x.md");
}

TEST_F(MeetingTexts, LastTimeShowsUpToThreeActionItemsElseTheDate) {
  Meeting previous = test::meeting("P", "Standup", at(2025, 6, 3));
  EXPECT_EQ(texts::lastTimeLines(previous), std::vector<std::string>{"Notes from Jun 3, 2025."});
  previous.summary = "## Decisions\n- Ship it\n";
  EXPECT_EQ(texts::lastTimeLines(previous), std::vector<std::string>{"Notes from Jun 3, 2025."});
  previous.summary =
      "## Action items\n- **Mirel**: send the deck\n- **Tovan**: book the room\n- **Ada**: call legal\n- **Bo**: more\n";
  EXPECT_EQ(texts::lastTimeLines(previous),
            (std::vector<std::string>{"\u00B7 Mirel: send the deck", "\u00B7 Tovan: book the room",
                                      "\u00B7 Ada: call legal"}));
}

TEST_F(MeetingTexts, TheLiveLightBlinksByPeriodsOfSixTenthsAndIsSteadyInPictures) {
  const auto reference = dates::fromSecondsSinceReferenceDate(0);
  const std::vector<std::pair<double, double>> cases = {{0.0, 1.0}, {0.59, 1.0}, {0.6, 0.3}, {1.19, 0.3}, {1.2, 1.0}};
  for (const auto& [seconds, opacity] : cases) {
    const auto t = reference + std::chrono::duration_cast<dates::TimePoint::duration>(
                                   std::chrono::duration<double>(seconds));
    EXPECT_EQ(texts::liveLightOpacity(t, false), opacity) << seconds;
    EXPECT_EQ(texts::liveLightOpacity(t, true), 1.0);
  }
}

TEST_F(MeetingTexts, DayGroupsMergeOnlyNeighbours) {
  const auto now = at(2026, 6, 4, 15);
  const std::vector<Meeting> list = {
      test::meeting("A", "a", at(2026, 6, 4, 11)), test::meeting("B", "b", at(2026, 6, 4, 9)),
      test::meeting("C", "c", at(2026, 6, 3, 17)), test::meeting("D", "d", at(2026, 6, 2, 8)),
      // Out of order (a clock change, a file from elsewhere): today again is a group of its own.
      test::meeting("E", "e", at(2026, 6, 4, 8))};
  const auto groups = MeetingSidebar::days(list, now);
  std::vector<std::pair<std::string, std::string>> seen;
  for (const auto& g : groups) {
    std::string ids;
    for (const Meeting& m : g.meetings) ids += m.id;
    seen.emplace_back(g.day, ids);
  }
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{
                      {"Today", "AB"}, {"Yesterday", "C"}, {"Tue, Jun 2", "D"}, {"Today", "E"}}));
  EXPECT_TRUE(MeetingSidebar::days({}, now).empty());
}

TEST_F(MeetingTexts, ArrowsMoveThroughLiveThenSavedAndStopAtTheEnds) {
  const auto t = at(2026, 6, 4);
  const std::vector<Meeting> saved = {test::meeting("A", "a", t), test::meeting("B", "b", t)};
  using S = MeetingSelection;
  struct Case {
    const char* name;
    bool live;
    std::vector<Meeting> meetings;
    std::optional<S> from;
    int step;
    std::optional<S> to;  // nothing: not handled
  };
  const std::vector<Case> cases = {
      {"nothing at all", false, {}, std::nullopt, 1, std::nullopt},
      {"down from nothing, with live", true, saved, std::nullopt, 1, S::live()},
      {"up from nothing, with live", true, saved, std::nullopt, -1, S::live()},
      {"down from nothing", false, saved, std::nullopt, 1, S::meeting("A")},
      {"up from nothing", false, saved, std::nullopt, -1, S::meeting("A")},
      {"a deleted meeting", false, saved, S::meeting("GONE"), -1, S::meeting("A")},
      {"live without a live meeting", false, saved, S::live(), 1, S::meeting("A")},
      {"live to the first saved", true, saved, S::live(), 1, S::meeting("A")},
      {"up at the top", true, saved, S::live(), -1, S::live()},
      {"down at the bottom", false, saved, S::meeting("B"), 1, S::meeting("B")},
      {"only live", true, {}, S::live(), 1, S::live()},
  };
  for (const Case& c : cases) EXPECT_EQ(MeetingSidebar::move(c.live, c.meetings, c.from, c.step), c.to) << c.name;
}

TEST_F(MeetingTexts, DefaultSelectionIsLiveElseTheNewestElseNone) {
  const auto t = at(2026, 6, 4);
  const MeetingNotesPort::Meetings saved = {test::meeting("A", "a", t), test::meeting("B", "b", t)};
  using S = MeetingSelection;
  EXPECT_EQ(MeetingNotesView::defaultSelection(std::nullopt, true, saved), S::live());
  EXPECT_EQ(MeetingNotesView::defaultSelection(std::nullopt, false, saved), S::meeting("A"));
  EXPECT_EQ(MeetingNotesView::defaultSelection(std::nullopt, false, {}), std::nullopt);
  EXPECT_EQ(MeetingNotesView::defaultSelection(S::meeting("GONE"), true, saved), S::meeting("GONE"));
}

}  // namespace
}  // namespace velmo
