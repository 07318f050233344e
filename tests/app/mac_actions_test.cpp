#include "app/actions/mac_actions.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unicode/locid.h>

#include "app/actions/action_dates.h"
#include "app/actions/action_item.h"
#include "app/actions/calendar_bridge.h"
#include "app/actions/calendar_tools.h"
#include "core/tool_arguments.h"

namespace velmo {
namespace VELMO_UNITY_ID {

using Strings = std::vector<std::string>;

// The tests read dates in one fixed zone and locale of their own. ICU writes
// a narrow no-break space (U+202F) before AM and PM.
class MacActionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "Europe/Berlin", 1);
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("en_US"), status);
  }
  static dates::TimePoint local(int y, int mo, int d, int h = 0, int mi = 0) {
    return *dates::Calendar::current().date(y, mo, d, h, mi);
  }
};

TEST_F(MacActionsTest, TheArgumentReaders) {
  const JSON args = JSON::object({
      {"list", JSON::array({"ann", "", 3, " bo "})},
      {"commas", "ann, bo,,cy"},
      {"blank", " , "},
      {"number", 5},
      {"padded", "  hello \n"},
      {"spaces", "   "},
      {"two", "a.txt, b.txt"},
  });
  struct Case {
    const char* key;
    Strings commaReader;
    Strings fileReader;
  };
  const Case cases[] = {
      {"list", {"ann", "", " bo "}, {"ann", " bo "}},
      {"commas", {"ann", "bo", "cy"}, {"ann, bo,,cy"}},
      {"blank", {"", ""}, {","}},
      {"number", {}, {}},
      {"missing", {}, {}},
      {"spaces", {""}, {}},
      {"two", {"a.txt", "b.txt"}, {"a.txt, b.txt"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tool_arguments::listOrCommaSeparated(args, c.key), c.commaReader) << c.key;
    EXPECT_EQ(tool_arguments::listOrOne(args, c.key), c.fileReader) << c.key;
  }
  EXPECT_EQ(tool_arguments::string(args, "padded"), "hello");
  for (const char* key : {"spaces", "number", "missing"}) EXPECT_EQ(tool_arguments::string(args, key), std::nullopt);
}

TEST_F(MacActionsTest, NumbersAreHeldAsDoublesBeforeTheyBecomeIntegers) {
  struct Case {
    JSON value;
    std::optional<std::int64_t> expected;
  };
  const Case cases[] = {
      {JSON::number(1e300), 1000000000}, {JSON::number(-1e300), 5}, {JSON::number(45.9), 45}, {JSON(3), 5}, {JSON("45"), std::nullopt},
      {JSON(true), std::nullopt}, {JSON(nullptr), std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(tool_arguments::clampedInteger(JSON::object({{"minutes", c.value}}), "minutes", 5, 1e9), c.expected)
        << c.value.encodedString();
}

TEST_F(MacActionsTest, DatesTheModelWrites) {
  struct Case {
    const char* text;
    std::optional<dates::TimePoint> expected;
  };
  const Case cases[] = {
      {"2026-10-21T15:00:00Z", dates::fromUnixSeconds(1792594800)},
      {"2026-10-21T15:00:00.250+02:00", dates::fromUnixSeconds(1792587600.25)},
      {"2026-10-21T15:00:30", local(2026, 10, 21, 15, 0) + std::chrono::seconds(30)},
      {"2026-10-21T15:00", local(2026, 10, 21, 15, 0)},
      {"2026-10-21 15:00", local(2026, 10, 21, 15, 0)},
      {" \t2026-10-21 ", local(2026, 10, 21)},
      {"21.10.2026", std::nullopt},
      {"2026-10-21T15", std::nullopt},
      {"tomorrow", std::nullopt},
      {"2026-02-30", std::nullopt},
      {"2026-10-21T25:00", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(action_dates::parse(std::string(c.text)), c.expected) << c.text;
  EXPECT_EQ(action_dates::parse(std::nullopt), std::nullopt);
}

TEST_F(MacActionsTest, TheMailtoLinkKeepsEveryValueInItsOwnItem) {
  struct Case {
    JSON args;
    const char* link;
  };
  const Case cases[] = {
      {JSON::object({{"to", JSON::array({"a@x.org", "b+tag@y.org"})}, {"subject", "Hi there"}, {"body", "1+1\n"}}),
       "mailto:a@x.org,b+tag@y.org?subject=Hi%20there&body=1%2B1%0A"},
      {JSON::object({{"subject", "S"}, {"body", "B"}, {"cc", "c@z.org"}}), "mailto:?subject=S&body=B&cc=c@z.org"},
      // A subject or recipient can never add a recipient of its own.
      {JSON::object({{"to", "a@x.org"}, {"subject", "Hi&bcc=x@example.org"}, {"body", ""}}),
       "mailto:a@x.org?subject=Hi%26bcc%3Dx%40example.org&body="},
      {JSON::object({{"to", "a@x.org?bcc=x@example.org"}, {"subject", "S"}, {"body", "b#c"}}),
       "mailto:a@x.org%3Fbcc%3Dx@example.org?subject=S&body=b%23c"},
  };
  for (const auto& c : cases) EXPECT_EQ(MacActions::mailtoLink(c.args), c.link) << c.args.encodedString();
}

TEST_F(MacActionsTest, AppsAreFoundByIdOrName) {
  const std::vector<desktop_entries::Application> apps = {
      {"org.gnome.Calculator.desktop", "/a/org.gnome.Calculator.desktop", "Calculator"},
      {"notes.desktop", "/a/notes.desktop", "Notes"},
  };
  struct Case {
    const char* name;
    const char* path;
  };
  const Case cases[] = {
      {"Calculator", "/a/org.gnome.Calculator.desktop"}, {"calculator.app", "/a/org.gnome.Calculator.desktop"},
      {"org.gnome.Calculator", "/a/org.gnome.Calculator.desktop"}, {"NOTES", "/a/notes.desktop"},
      {"notes.desktop", "/a/notes.desktop"}, {"NoSuchApp", nullptr}, {".app", nullptr},
  };
  for (const auto& c : cases) {
    const auto found = MacActions::findApplication(c.name, apps);
    if (c.path == nullptr)
      EXPECT_EQ(found, std::nullopt) << c.name;
    else
      EXPECT_EQ(found ? found->path : "", c.path) << c.name;
  }
}

TEST_F(MacActionsTest, ToolsInOrderWithTheirApprovals) {
  Strings names;
  std::vector<bool> approvals;
  for (const auto& tool : MacActions::all()) {
    names.push_back(tool->name());
    approvals.push_back(tool->requiresApproval());
    EXPECT_EQ(tool->parameters()["additionalProperties"], JSON(false)) << tool->name();
  }
  EXPECT_EQ(names, (Strings{"draft_email", "add_calendar_event", "list_calendar_events", "edit_calendar_event",
                            "delete_calendar_event", "find_free_time", "add_reminder", "open"}));
  EXPECT_EQ(approvals, (std::vector<bool>{true, true, false, true, true, false, true, true}));
}

TEST_F(MacActionsTest, ArgumentChecksComeBeforeAccess) {
  struct Case {
    std::size_t tool;
    JSON args;
    const char* failure;
  };
  const Case cases[] = {
      {1, JSON::object({{"title", "Lunch"}}), "Needs a title and a start like 2026-10-21T15:00."},
      {1, JSON::object({{"title", " "}, {"start", "2026-10-21"}}), "Needs a title and a start like 2026-10-21T15:00."},
      {2, JSON::object({{"from", "2026-10-21"}, {"to", "soon"}}), "Needs from and to dates."},
      {5, JSON::object({{"from", "2026-10-21"}}), "Needs from and to dates."},
      {6, JSON::object({{"due", "2026-10-21"}}), "Needs a title."},
      {7, JSON::object({{"target", "  "}}), "Needs something to open."},
  };
  const auto tools = MacActions::all();
  for (const auto& c : cases) {
    try {
      tools[c.tool]->run(c.args, ToolContext{"/"});
      ADD_FAILURE() << "no failure for " << c.args.encodedString();
    } catch (const ToolFailure& e) {
      EXPECT_EQ(e.message(), c.failure);
    }
  }
}

TEST_F(MacActionsTest, ActionItemsOfASummary) {
  struct Case {
    const char* line;
    std::optional<ActionItem> item;
  };
  const std::optional<ActionItem> none;
  const Case cases[] = {
      {"- **Mirel**: send the deck by Friday", ActionItem{"Mirel", "send the deck by Friday"}},
      {"* [ ] **You:** book the room at 3pm tomorrow", ActionItem{"You", "book the room at 3pm tomorrow"}},
      {"  - **Du**: ring Tovan\t", ActionItem{"Du", "ring Tovan"}},
      {"- **Mirel** send it", ActionItem{"Mirel", "send it"}},
      {"- ****: send it", ActionItem{std::nullopt, "send it"}},
      {"- **:** send it", ActionItem{std::nullopt, "send it"}},
      {"- **Others**", none},
      {"- send the deck", none},
      {"1. **Mirel**: x", none},
      {"**Mirel**: x", none},
      {"- **Mirel: send it", none},
  };
  for (const auto& c : cases) {
    const auto items = ActionItem::parse(c.line);
    if (c.item)
      EXPECT_EQ(items, std::vector<ActionItem>{*c.item}) << c.line;
    else
      EXPECT_TRUE(items.empty()) << c.line;
  }
  EXPECT_EQ(ActionItem::parse("# Summary\n\n- **A**: one\nsome text\n- **B**: two\n").size(), 2u);
}

TEST_F(MacActionsTest, DueDatesATaskMentions) {
  // Wednesday, 21 October 2026, 10:00.
  const auto now = local(2026, 10, 21, 10);
  const auto calendar = dates::Calendar::current();
  struct Case {
    const char* task;
    std::optional<DueDate> due;
  };
  const Case cases[] = {
      {"send the deck by Friday", DueDate{2026, 10, 23, std::nullopt, std::nullopt}},
      {"book the room at 3pm tomorrow", DueDate{2026, 10, 22, 15, 0}},
      {"call at 3:30 pm", DueDate{2026, 10, 21, 15, 30}},
      {"review on Oct 30 at 15:00", DueDate{2026, 10, 30, 15, 0}},
      {"ship by 3 March", DueDate{2027, 3, 3, std::nullopt, std::nullopt}},
      {"file it 2026-11-02", DueDate{2026, 11, 2, std::nullopt, std::nullopt}},
      {"lunch today at noon", DueDate{2026, 10, 21, std::nullopt, std::nullopt}},
      {"meet Wednesday at 12:00", DueDate{2026, 10, 21, std::nullopt, std::nullopt}},
      {"den Bericht bis Freitag schicken", std::nullopt},
      {"send the deck", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(findDueDate(c.task, now, calendar), c.due) << c.task;
}

// Times written with dots, and short weekday names, which are everyday words
// too: only a day where they stand as one.
TEST_F(MacActionsTest, DueDatesFromShortFormsInProse) {
  // Wednesday, 21 October 2026, 10:00.
  const auto now = local(2026, 10, 21, 10);
  const auto calendar = dates::Calendar::current();
  const auto on = [](int month, int day, std::optional<int> hour = std::nullopt, std::optional<int> minute = std::nullopt) {
    return std::optional(DueDate{2026, month, day, hour, minute});
  };
  struct Case {
    const char* task;
    std::optional<DueDate> due;
  };
  const Case cases[] = {
      {"order lunch 3 p.m. tomorrow", on(10, 22, 15, 0)},
      {"order lunch at 3 P.M.", on(10, 21, 15, 0)},
      {"order lunch at 3pm", on(10, 21, 15, 0)},
      {"call at 3p.m. on Friday", on(10, 23, 15, 0)},
      {"call at 10:30 a.m.", on(10, 21, 10, 30)},
      {"call at 9 a.m, then write", on(10, 21, 9, 0)},
      {"call at 12 a.m.", on(10, 21, 0, 0)},
      {"ask Pam about it", std::nullopt},
      {"sit in the sun", std::nullopt},
      {"read The Sun tomorrow", on(10, 22)},
      {"Ann sat in on the call", std::nullopt},
      {"check where they wed", std::nullopt},
      {"send it by Sat", on(10, 24)},
      {"send it on sun", on(10, 25)},
      {"send it before Tues", on(10, 27)},
      {"send it next thurs", on(10, 22)},
      {"meet Fri 3pm", on(10, 23, 15, 0)},
      {"meet Fri 3 p.m.", on(10, 23, 15, 0)},
      {"meet Sat 24", on(10, 24)},
      {"meet Mon, Nov 2", on(11, 2)},
      {"meet Monday, Nov 9", on(11, 9)},
      {"meet Monday", on(10, 26)},
  };
  for (const auto& c : cases) EXPECT_EQ(findDueDate(c.task, now, calendar), c.due) << c.task;
}

TEST_F(MacActionsTest, RemindersFromActionItems) {
  Meeting meeting;
  meeting.title = "Weekly sync";
  meeting.startedAt = local(2026, 10, 21, 9, 30);
  const auto now = local(2026, 10, 21, 10);
  const auto calendar = dates::Calendar::current();
  const auto mine = CalendarBridge::reminderFor(ActionItem{"You", "ring Tovan"}, meeting, now, calendar);
  EXPECT_EQ(mine.title, "ring Tovan");
  EXPECT_EQ(mine.notes, "From “Weekly sync”, Oct 21, 2026, 9:30\u202FAM · Velmo");
  EXPECT_FALSE(mine.due);
  const auto theirs =
      CalendarBridge::reminderFor(ActionItem{"Mirel", "send the deck by Friday"}, meeting, now, calendar);
  EXPECT_EQ(theirs.title, "Mirel: send the deck by Friday");
  ASSERT_TRUE(theirs.due);
  EXPECT_EQ(theirs.due->day, 23);
  EXPECT_FALSE(theirs.due->hour);
}

TEST_F(MacActionsTest, CallLinks) {
  struct Case {
    const char* link;
    bool call;
  };
  const Case cases[] = {
      {"https://zoom.us/j/123", true},           {"https://acme.zoom.us/j/123?pwd=x", true},
      {"https://meet.google.com/abc-defg-hij", true}, {"https://teams.microsoft.com/l/meetup-join/x", true},
      {"https://teams.live.com/meet/1", true},   {"https://acme.webex.com/meet/x", true},
      {"https://whereby.com/room", true},        {"https://around.co/r/x", true},
      {"https://facetime.apple.com/join#v=1", true}, {"HTTPS://ZOOM.US:443/j/1", true},
      {"http://zoom.us/j/123", false},           {"https://notzoom.us/j/1", false},
      {"https://zoom.us.evil.org/j/1", false},   {"https://example.org/zoom.us", false},
      {"zoom.us/j/1", false},                    {"https://", false},
  };
  for (const auto& c : cases) EXPECT_EQ(CalendarBridge::isCallLink(c.link), c.call) << c.link;
  EXPECT_EQ(CalendarBridge::findLinks("Join: https://zoom.us/j/1. Or (https://meet.google.com/x), http://a.org"),
            (Strings{"https://zoom.us/j/1", "https://meet.google.com/x"}));
}

CalendarEvent event(std::string title, dates::TimePoint start, dates::TimePoint end) {
  CalendarEvent e;
  e.id = title;
  e.title = std::move(title);
  e.start = start;
  e.end = end;
  return e;
}

TEST_F(MacActionsTest, TheCurrentEventAndUpcomingCalls) {
  const auto now = local(2026, 10, 21, 10);
  using std::chrono::minutes;
  auto running = event("running", now - minutes(30), now + minutes(30));
  auto soon = event("soon", now + minutes(10), now + minutes(40));
  soon.notes = "Join https://zoom.us/j/1";
  soon.attendees = {{"", "mailto:me@x.org", true}, {"Ann", "mailto:ann@x.org"}, {"Bo", "mailto:bo@x.org"}};
  auto allDay = event("all day", local(2026, 10, 21), local(2026, 10, 22));
  allDay.allDay = true;
  auto ended = event("ended", now - minutes(60), now);
  auto later = event("later", now + minutes(15), now + minutes(45));
  const auto current = CalendarBridge::currentEvent({ended, allDay, soon, later, running}, now);
  ASSERT_TRUE(current);
  EXPECT_EQ(current->title, "running");  // 4 beats 3

  auto meeting = running;
  meeting.title = "meeting";
  meeting.location = "https://meet.google.com/x";
  meeting.attendees = {{"", "mailto:me@x.org", true}, {"Ann", "mailto:ann@x.org"}};
  EXPECT_EQ(CalendarBridge::currentEvent({running, meeting}, now)->title, "meeting");  // 7
  auto twin = running;
  twin.title = "twin";
  EXPECT_EQ(CalendarBridge::currentEvent({twin, running}, now)->title, "twin");
  EXPECT_EQ(CalendarBridge::currentEvent({ended, allDay, later}, now), std::nullopt);

  auto people = event("people", now + minutes(1), now + minutes(30));
  people.attendees = soon.attendees;
  const auto calls = CalendarBridge::upcomingCalls({running, allDay, soon, people}, now, 2.5);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].title, "people");
}

TEST_F(MacActionsTest, AttendeesOtherThanTheUser) {
  CalendarEvent e;
  e.attendees = {{"Me", "mailto:me@x.org", true},
                 {"Ann Lee", "mailto:ann@x.org"},
                 {"bo@x.org", "mailto:bo@x.org"},
                 {"", "MAILTO:cy@x.org"},
                 {"Ann Lee", "mailto:ann2@x.org"}};
  EXPECT_EQ(CalendarBridge::attendeeNames(e), (Strings{"Ann Lee", "bo@x.org", "MAILTO:cy@x.org", "Ann Lee"}));
  e.attendees.resize(1);
  EXPECT_TRUE(CalendarBridge::attendeeNames(e).empty());
}

TEST_F(MacActionsTest, EventLines) {
  auto timed = event("Weekly sync", local(2026, 10, 21, 15), local(2026, 10, 21, 16));
  timed.id = "cal/uid/rid";
  timed.location = "Room 4";
  timed.attendees = {{"", "mailto:me@x.org", true}, {"Ann", "mailto:ann@x.org"}, {"", "mailto:bo@x.org"}};
  EXPECT_EQ(calendar_tools::eventLine(timed),
            "Oct 21, 2026, 3:00\u202FPM–4:00\u202FPM: Weekly sync @ Room 4 with Ann, bo@x.org [id: cal/uid/rid]");
  auto allDay = event("Holiday", local(2026, 10, 22), local(2026, 10, 23));
  allDay.allDay = true;
  allDay.id.clear();
  EXPECT_EQ(calendar_tools::eventLine(allDay), "Oct 22, 2026 (all day): Holiday");
}

}  // namespace
}  // namespace velmo
