// The calendar tools and the calendar bridge on Evolution Data Server, run
// in a private session bus of this process (only EDS's own services can
// start on it) over the temporary home of the test process: a local
// calendar written before EDS starts, a read-only web calendar served by the
// test on 127.0.0.1, and the default task list. Another app's client of
// EDS writes events as raw iCalendar and reads back what EDS keeps, and the
// occurrences EDS expands; standard readers outside EDS (dateutil,
// recurring-ical-events) read the series too. GLib's headers come before
// anything of Qt's.
#include <libecal/libecal.h>

#include "app/actions/calendar_bridge.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unicode/locid.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "app/actions/action_dates.h"
#include "app/actions/calendar_tools.h"
#include "app/actions/mac_actions.h"
#include "app/foundation/app_settings.h"
#include "app/guides/feature_catalog.h"
#include "core/text.h"
#include "dbus/private_bus.h"
#include "platform/user_defaults.h"
#include "process_setup.h"
#include "qt/test_home.h"
#include "qt/wait_until.h"
#include "replay_server.h"

namespace velmo {
namespace VELMO_UNITY_ID {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// A weekly meeting of the user and two others with a call link in its
// notes, an all-day event and a time marked free, in March 2027 (the clocks
// in Berlin change on Sunday 28 March). And as other apps write them: a
// daily stand-up in June 2027 in UTC, in Berlin time (with the zone's own
// TZID and with the one Evolution writes) and in New York time, and all day
// in July; a two-day fair given by its DURATION over the night the clocks go
// back (31 October); a weekend every week in October; and a review whose
// texts carry parameters (a link, a language).
constexpr const char* localCalendar = R"(BEGIN:VCALENDAR
VERSION:2.0
PRODID:-//Velmo tests//EN
BEGIN:VTIMEZONE
TZID:Europe/Berlin
BEGIN:DAYLIGHT
TZOFFSETFROM:+0100
TZOFFSETTO:+0200
TZNAME:CEST
DTSTART:19700329T020000
RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU
END:DAYLIGHT
BEGIN:STANDARD
TZOFFSETFROM:+0200
TZOFFSETTO:+0100
TZNAME:CET
DTSTART:19701025T030000
RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU
END:STANDARD
END:VTIMEZONE
BEGIN:VTIMEZONE
TZID:/freeassociation.sourceforge.net/Europe/Berlin
X-LIC-LOCATION:Europe/Berlin
BEGIN:DAYLIGHT
TZOFFSETFROM:+0100
TZOFFSETTO:+0200
TZNAME:CEST
DTSTART:19700329T020000
RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU
END:DAYLIGHT
BEGIN:STANDARD
TZOFFSETFROM:+0200
TZOFFSETTO:+0100
TZNAME:CET
DTSTART:19701025T030000
RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU
END:STANDARD
END:VTIMEZONE
BEGIN:VTIMEZONE
TZID:America/New_York
BEGIN:DAYLIGHT
TZOFFSETFROM:-0500
TZOFFSETTO:-0400
TZNAME:EDT
DTSTART:19700308T020000
RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=2SU
END:DAYLIGHT
BEGIN:STANDARD
TZOFFSETFROM:-0400
TZOFFSETTO:-0500
TZNAME:EST
DTSTART:19701101T020000
RRULE:FREQ=YEARLY;BYMONTH=11;BYDAY=1SU
END:STANDARD
END:VTIMEZONE
BEGIN:VEVENT
UID:weekly-sync
DTSTAMP:20270101T000000Z
DTSTART:20270315T090000Z
DTEND:20270315T100000Z
RRULE:FREQ=WEEKLY;COUNT=4
SUMMARY:Weekly sync
LOCATION:Room 4
DESCRIPTION:Join https://acme.zoom.us/j/123 on time
ATTENDEE;CN=Me:mailto:me@example.org
ATTENDEE;CN=Ann Lee:mailto:ann@example.org
ATTENDEE:mailto:bo@example.org
END:VEVENT
BEGIN:VEVENT
UID:offsite
DTSTAMP:20270101T000000Z
DTSTART;VALUE=DATE:20270323
DTEND;VALUE=DATE:20270324
SUMMARY:Team offsite
END:VEVENT
BEGIN:VEVENT
UID:focus
DTSTAMP:20270101T000000Z
DTSTART:20270323T130000Z
DTEND:20270323T150000Z
TRANSP:TRANSPARENT
SUMMARY:Focus time
END:VEVENT
BEGIN:VEVENT
UID:daily-utc
DTSTAMP:20270101T000000Z
DTSTART:20270607T073000Z
DTEND:20270607T083000Z
RRULE:FREQ=DAILY;COUNT=5
SUMMARY:Stand-up
LOCATION;ALTREP="http://example.org/rooms/4":Room 4
END:VEVENT
BEGIN:VEVENT
UID:daily-berlin
DTSTAMP:20270101T000000Z
DTSTART;TZID=Europe/Berlin:20270614T093000
DTEND;TZID=Europe/Berlin:20270614T103000
RRULE:FREQ=DAILY;COUNT=5
SUMMARY:Stand-up
LOCATION;ALTREP="http://example.org/rooms/4":Room 4
END:VEVENT
BEGIN:VEVENT
UID:daily-evolution
DTSTAMP:20270101T000000Z
DTSTART;TZID=/freeassociation.sourceforge.net/Europe/Berlin:20270621T093000
DTEND;TZID=/freeassociation.sourceforge.net/Europe/Berlin:20270621T103000
RRULE:FREQ=DAILY;COUNT=5
SUMMARY:Stand-up
LOCATION;ALTREP="http://example.org/rooms/4":Room 4
END:VEVENT
BEGIN:VEVENT
UID:daily-new-york
DTSTAMP:20270101T000000Z
DTSTART;TZID=America/New_York:20270628T033000
DTEND;TZID=America/New_York:20270628T043000
RRULE:FREQ=DAILY;COUNT=5
SUMMARY:Stand-up
LOCATION;ALTREP="http://example.org/rooms/4":Room 4
END:VEVENT
BEGIN:VEVENT
UID:daily-all-day
DTSTAMP:20270101T000000Z
DTSTART;VALUE=DATE:20270705
DTEND;VALUE=DATE:20270706
RRULE:FREQ=DAILY;COUNT=5
SUMMARY:Stand-up
LOCATION;ALTREP="http://example.org/rooms/4":Room 4
END:VEVENT
BEGIN:VEVENT
UID:fair
DTSTAMP:20270101T000000Z
DTSTART;VALUE=DATE:20271030
DURATION:P2D
SUMMARY:Book fair
END:VEVENT
BEGIN:VEVENT
UID:weekend
DTSTAMP:20270101T000000Z
DTSTART;VALUE=DATE:20271016
DTEND;VALUE=DATE:20271018
RRULE:FREQ=WEEKLY;COUNT=3
SUMMARY:Weekend away
END:VEVENT
BEGIN:VEVENT
UID:linked-review
DTSTAMP:20270101T000000Z
DTSTART:20270804T080000Z
DTEND:20270804T090000Z
SUMMARY;LANGUAGE=de:Besprechung
LOCATION;ALTREP="http://example.org/rooms/4";LANGUAGE=de:Raum 4
DESCRIPTION;LANGUAGE=de;ALTREP="cid:agenda@example.org":Bitte pünktlich
END:VEVENT
BEGIN:VEVENT
UID:escaped-lunch
DTSTAMP:20270101T000000Z
DTSTART:20270412T100000Z
DTEND:20270412T110000Z
SUMMARY:Lunch\\\, then walk
LOCATION:C:\\temp
END:VEVENT
END:VCALENDAR
)";

constexpr const char* webCalendar = R"(BEGIN:VCALENDAR
VERSION:2.0
PRODID:-//Velmo tests//EN
BEGIN:VEVENT
UID:holiday-lunch
DTSTAMP:20270101T000000Z
DTSTART:20270324T110000Z
DTEND:20270324T120000Z
SUMMARY:Holiday lunch
END:VEVENT
END:VCALENDAR
)";

void write(const std::string& path, const std::string& contents) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path) << contents;
}

std::string read(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class EdsEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    setenv("TZ", "Europe/Berlin", 1);
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("en_US"), status);
    const std::string home = testing::testHome();
    server_ = std::make_unique<test::ReplayServer>();
    server_->route("GET", "/holidays.ics", test::Reply::bytes(webCalendar, "text/calendar"));
    write(home + "/data/evolution/calendar/system/calendar.ics", localCalendar);
    const std::string sources = home + "/config/evolution/sources/";
    write(sources + "holidays.source",
          "[Data Source]\nDisplayName=Holidays\nEnabled=true\nParent=webcal-stub\n\n[Calendar]\nBackendName=webcal\n"
          "\n[Offline]\nStaySynchronized=true\n\n[Refresh]\nEnabled=true\nIntervalMinutes=60\n\n"
          "[Authentication]\nHost=127.0.0.1\nPort=" +
              std::to_string(server_->port()) +
              "\nUser=\n\n[Security]\nMethod=none\nSecureConnection=false\n\n[WebDAV Backend]\n"
              "ResourcePath=/holidays.ics\n");
    write(sources + "me.source",
          "[Data Source]\nDisplayName=me@example.org\nEnabled=true\nParent=\n\n[Mail Identity]\n"
          "Address=me@example.org\nName=Me\n");
    bus_ = std::make_unique<test::PrivateBus>(
        Strings{"org.gnome.evolution.dataserver.Sources5", "org.gnome.evolution.dataserver.Calendar8"});
    setenv("DBUS_SESSION_BUS_ADDRESS", bus_->address().c_str(), 1);
  }

  // The bus outlives the tests and ends with the process (it dies with its
  // parent): ended earlier, the session-bus connections GLib keeps in this
  // process would end the process with SIGTERM before it reports.
  void TearDown() override {
    CalendarBridge::use(nullptr);
    test::PrivateBus::keepToTheEnd(std::move(bus_));
  }

 private:
  std::unique_ptr<test::ReplayServer> server_;
  std::unique_ptr<test::PrivateBus> bus_;
};

VELMO_PROCESS_SETUP(startCalendarService) { ::testing::AddGlobalTestEnvironment(new EdsEnvironment); }

dates::TimePoint local(int y, int mo, int d, int h = 0, int mi = 0) {
  return *dates::Calendar::current().date(y, mo, d, h, mi);
}

std::shared_ptr<const AgentTool> tool(const std::string& name) {
  for (auto& t : MacActions::all())
    if (t->name() == name) return t;
  return nullptr;
}

std::string run(const std::string& name, const JSON& args) {
  try {
    return tool(name)->run(args, ToolContext{"/"}).text;
  } catch (const ToolFailure& e) {
    return "failed: " + e.message();
  } catch (const std::exception& e) {
    return "error: " + std::string(e.what());
  }
}

void grant(bool on) {
  UserDefaults::standard().set("calendarAccessGranted", on);
  UserDefaults::standard().set("remindersAccessGranted", on);
}

// The occurrences of one event in [from, to), earliest first.
std::vector<CalendarEvent> occurrences(const std::string& uid, dates::TimePoint from, dates::TimePoint to) {
  std::vector<CalendarEvent> out;
  for (auto& e : CalendarBridge::store()->events(from, to))
    if (e.id.starts_with("system-calendar/" + uid + "/")) out.push_back(std::move(e));
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
  return out;
}

// The content lines of the event with that UID in the local calendar's file,
// unfolded.
Strings storedLines(const std::string& uid) {
  std::string ics = read(testing::testHome() + "/data/evolution/calendar/system/calendar.ics");
  for (const char* fold : {"\r\n ", "\r\n\t", "\n ", "\n\t"})
    for (auto at = ics.find(fold); at != std::string::npos; at = ics.find(fold, at)) ics.erase(at, std::strlen(fold));
  Strings block;
  bool inEvent = false;
  for (std::string line : text::split(ics, "\n")) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line == "BEGIN:VEVENT") block.clear(), inEvent = true;
    if (inEvent) block.push_back(line);
    if (line == "END:VEVENT") {
      inEvent = false;
      if (std::find(block.begin(), block.end(), "UID:" + uid) != block.end()) return block;
    }
  }
  return {};
}

std::string idOf(const std::string& title, dates::TimePoint from, dates::TimePoint to) {
  for (const auto& e : CalendarBridge::store()->events(from, to))
    if (e.title == title) return e.id;
  return {};
}


// --- another app on the same calendar ---------------------------------------

// The local calendar as another app opens it: a client of its own, which
// reads floating times in Berlin, where the user is.
ECalClient* otherApp() {
  static ECalClient* client = [] {
    GError* error = nullptr;
    ESourceRegistry* registry = e_source_registry_new_sync(nullptr, &error);
    ESource* source = registry != nullptr ? e_source_registry_ref_source(registry, "system-calendar") : nullptr;
    // A local calendar is there at once: no wait for a connection.
    EClient* opened = source != nullptr ? e_cal_client_connect_sync(source, E_CAL_CLIENT_SOURCE_TYPE_EVENTS,
                                                                    static_cast<guint32>(-1), nullptr, &error)
                                        : nullptr;
    if (opened == nullptr) ADD_FAILURE() << "another app can't open the calendar: " << (error ? error->message : "");
    g_clear_error(&error);
    if (source != nullptr) g_object_unref(source);
    if (opened != nullptr)
      e_cal_client_set_default_timezone(E_CAL_CLIENT(opened), i_cal_timezone_get_builtin_timezone("Europe/Berlin"));
    return opened != nullptr ? E_CAL_CLIENT(opened) : nullptr;
  }();
  return client;
}

// Writes the VEVENTs of an iCalendar text as another app does: the zones
// their times name first (as VTIMEZONEs under those very names), then each
// event; one with a RECURRENCE-ID changes that occurrence of the series
// written before it.
void addAsAnotherApp(const std::string& ics) {
  ECalClient* client = otherApp();
  ASSERT_NE(client, nullptr);
  ICalComponent* calendar = i_cal_component_new_from_string(ics.c_str());
  ASSERT_NE(calendar, nullptr) << ics;
  for (ICalComponent* event = i_cal_component_get_first_component(calendar, I_CAL_VEVENT_COMPONENT);
       event != nullptr; event = i_cal_component_get_next_component(calendar, I_CAL_VEVENT_COMPONENT)) {
    for (const auto kind : {I_CAL_DTSTART_PROPERTY, I_CAL_DTEND_PROPERTY, I_CAL_RECURRENCEID_PROPERTY})
      if (ICalProperty* prop = i_cal_component_get_first_property(event, kind)) {
        if (ICalParameter* tzid = i_cal_property_get_first_parameter(prop, I_CAL_TZID_PARAMETER)) {
          const std::string name = i_cal_parameter_get_tzid(tzid);
          ICalTimezone* builtin = i_cal_timezone_get_builtin_timezone(name.c_str());
          ICalComponent* vtimezone = builtin != nullptr ? i_cal_timezone_get_component(builtin) : nullptr;
          if (vtimezone != nullptr) {
            ICalComponent* named = i_cal_component_clone(vtimezone);
            e_cal_util_component_remove_property_by_kind(named, I_CAL_TZID_PROPERTY, TRUE);
            i_cal_component_take_property(named, i_cal_property_new_tzid(name.c_str()));
            ICalTimezone* zone = i_cal_timezone_new();
            i_cal_timezone_set_component(zone, named);
            GError* error = nullptr;
            EXPECT_TRUE(e_cal_client_add_timezone_sync(client, zone, nullptr, &error)) << name;
            g_clear_error(&error);
            g_object_unref(zone);
            g_object_unref(named);
            g_object_unref(vtimezone);
          }
          g_object_unref(tzid);
        }
        g_object_unref(prop);
      }
    GError* error = nullptr;
    gchar* uid = nullptr;
    if (e_cal_util_component_has_property(event, I_CAL_RECURRENCEID_PROPERTY))
      EXPECT_TRUE(e_cal_client_modify_object_sync(client, event, E_CAL_OBJ_MOD_THIS, E_CAL_OPERATION_FLAG_NONE,
                                                  nullptr, &error))
          << (error ? error->message : "");
    else
      EXPECT_TRUE(e_cal_client_create_object_sync(client, event, E_CAL_OPERATION_FLAG_NONE, &uid, nullptr, &error))
          << (error ? error->message : "");
    g_clear_error(&error);
    g_free(uid);
    g_object_unref(event);
  }
  g_object_unref(calendar);
}

// What EDS keeps for a UID, as another app reads it: the series and the
// occurrences changed on their own, as iCalendar text.
std::string keptByEds(const std::string& uid) {
  std::string out;
  GSList* parts = nullptr;
  GError* error = nullptr;
  if (otherApp() == nullptr ||
      !e_cal_client_get_objects_for_uid_sync(otherApp(), uid.c_str(), &parts, nullptr, &error)) {
    g_clear_error(&error);
    return out;
  }
  for (GSList* item = parts; item != nullptr; item = item->next) {
    gchar* text = i_cal_component_as_ical_string(
        e_cal_component_get_icalcomponent(static_cast<ECalComponent*>(item->data)));
    out += text;
    g_free(text);
  }
  g_slist_free_full(parts, g_object_unref);
  return out;
}

// The content lines of what EDS keeps for a UID, unfolded, that start with
// `name` followed by ";" or ":".
Strings keptLines(const std::string& uid, const std::string& name) {
  std::string ics = keptByEds(uid);
  for (const char* fold : {"\r\n ", "\r\n\t"})
    for (auto at = ics.find(fold); at != std::string::npos; at = ics.find(fold, at)) ics.erase(at, std::strlen(fold));
  Strings out;
  for (std::string line : text::split(ics, "\n")) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.starts_with(name + ";") || line.starts_with(name + ":")) out.push_back(line);
  }
  return out;
}

std::string utcText(time_t t) {
  struct tm parts {};
  gmtime_r(&t, &parts);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y%m%dT%H%M%SZ", &parts);
  return buffer;
}

time_t utcTime(const std::string& text) {
  ICalTime* t = i_cal_time_new_from_string(text.c_str());
  const time_t out = i_cal_time_as_timet(t);
  g_object_unref(t);
  return out;
}

// The occurrences of a UID between two UTC times ("20270301T000000Z") as
// EDS expands them for another app, with the occurrences changed on their
// own in place: "start–end title", in UTC, earliest first.
Strings expandedByEds(const std::string& uid, const std::string& from, const std::string& to) {
  Strings lines;
  GSList* parts = nullptr;
  GError* error = nullptr;
  if (otherApp() == nullptr ||
      !e_cal_client_get_objects_for_uid_sync(otherApp(), uid.c_str(), &parts, nullptr, &error)) {
    g_clear_error(&error);
    return lines;
  }
  ICalComponent* series = nullptr;
  for (GSList* item = parts; item != nullptr; item = item->next) {
    ICalComponent* ic = e_cal_component_get_icalcomponent(static_cast<ECalComponent*>(item->data));
    if (!e_cal_util_component_has_property(ic, I_CAL_RECURRENCEID_PROPERTY)) series = ic;
  }
  const auto found = [](ICalComponent* ic, ICalTime* start, ICalTime* end, gpointer data, GCancellable*,
                        GError**) -> gboolean {
    const auto at = [](ICalTime* t) {
      ICalTimezone* zone = i_cal_time_get_timezone(t);
      return utcText(i_cal_time_as_timet_with_zone(
          t, zone != nullptr && !i_cal_time_is_date(t) ? zone : i_cal_timezone_get_builtin_timezone("Europe/Berlin")));
    };
    const gchar* title = i_cal_component_get_summary(ic);
    static_cast<Strings*>(data)->push_back(at(start) + "–" + at(end) + " " + (title != nullptr ? title : ""));
    return TRUE;
  };
  if (series != nullptr)
    e_cal_client_generate_instances_for_object_sync(otherApp(), series, utcTime(from), utcTime(to), nullptr, found,
                                                    &lines);
  g_slist_free_full(parts, g_object_unref);
  std::sort(lines.begin(), lines.end());
  return lines;
}

// The starts of a UID's occurrences between two UTC times as a standard
// reader outside EDS ("dateutil" or "recurring") expands what EDS keeps, on
// a machine in the zone `machineZone`: in UTC, earliest first; the reader's
// error when it fails.
Strings expandedBy(const std::string& reader, const std::string& machineZone, const std::string& uid,
                   const std::string& from, const std::string& to) {
  const std::string base = testing::testHome() + "/expand-" + std::to_string(::getpid());
  write(base + ".ics", "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Velmo tests//EN\r\n" + keptByEds(uid) +
                           "END:VCALENDAR\r\n");
  const std::string command = "TZ='" + machineZone + "' /usr/bin/python3 '" VELMO_TEST_DATA_DIR
                              "/calendar/expand_occurrences.py' " + reader + " '" + base + ".ics' '" + uid + "' " +
                              from + " " + to + " > '" + base + ".out'";
  const int status = std::system(command.c_str());
  Strings out;
  for (const auto& line : text::split(read(base + ".out"), "\n"))
    if (!line.empty()) out.push_back(status == 0 ? line : "failed: " + line);
  return out;
}

// The starts of "start–end title" lines.
Strings startsOf(const Strings& occurrences) {
  Strings out;
  for (const auto& line : occurrences) out.push_back(line.substr(0, line.find("–")));
  return out;
}

// A calendar as another app sends it: its events, each given by its lines
// (a DTSTAMP is added).
std::string calendarOf(const std::vector<Strings>& events) {
  std::string out = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Other app//EN\r\n";
  for (const auto& lines : events) {
    out += "BEGIN:VEVENT\r\nDTSTAMP:20270101T000000Z\r\n";
    for (const auto& line : lines) out += line + "\r\n";
    out += "END:VEVENT\r\n";
  }
  return out + "END:VCALENDAR\r\n";
}

// Six weeks at 9:30 in New York from 1 March 2027: New York's clocks change
// on 14 March, two weeks before Berlin's.
Strings weeklyInNewYork(const std::string& uid) {
  return {"UID:" + uid, "DTSTART;TZID=America/New_York:20270301T093000",
          "DTEND;TZID=America/New_York:20270301T100000", "RRULE:FREQ=WEEKLY;COUNT=6", "SUMMARY:Sync"};
}

constexpr const char* year2027 = "20270101T000000Z";
constexpr const char* year2028 = "20280101T000000Z";

TEST(CalendarBridge, WithoutTheGrantNothingAsksTheCalendars) {
  grant(false);
  const auto before = CalendarBridge::use(nullptr);
  // The tools that only read run without the user's approval.
  for (const char* name : {"list_calendar_events", "find_free_time"})
    EXPECT_EQ(run(name, JSON::object({{"from", "2027-03-22"}, {"to", "2027-03-23"}})),
              std::string("failed: ") + calendar_tools::noCalendarAccess)
        << name;
  EXPECT_EQ(CalendarBridge::currentEvent(), std::nullopt);
  EXPECT_TRUE(CalendarBridge::upcomingCalls(2.5).empty());
  EXPECT_EQ(calendar_tools::approvalDetail("delete_calendar_event", JSON::object({{"id", "a/b/"}})), std::nullopt);
  // No store was made for any of them.
  EXPECT_EQ(CalendarBridge::use(before), nullptr);
}

TEST(CalendarBridge, AnApprovedChangeIsTheGrant) {
  // The agent runs these tools only once the user allowed the call: that is
  // the grant, stored for the tools that read and the meetings.
  grant(false);
  EXPECT_EQ(run("add_calendar_event", JSON::object({{"title", "Dentist"}, {"start", "2027-04-26T10:00"}})),
            "Added “Dentist” on Apr 26, 2027, 10:00\u202FAM.");
  EXPECT_TRUE(CalendarBridge::calendarGranted());
  EXPECT_TRUE(CalendarBridge::hasCalendarAccess());
  const std::string id = idOf("Dentist", local(2027, 4, 26), local(2027, 4, 27));
  ASSERT_FALSE(id.empty());
  for (const char* name : {"edit_calendar_event", "delete_calendar_event"}) {
    grant(false);
    const std::string result = run(name, JSON::object({{"id", id}, {"event", "Dentist"}, {"start", "2027-04-26T11:00"}}));
    EXPECT_TRUE(result.starts_with("“Dentist” is now") || result == "Removed “Dentist”.") << result;
    EXPECT_TRUE(CalendarBridge::calendarGranted()) << name;
  }
  EXPECT_TRUE(idOf("Dentist", local(2027, 4, 26), local(2027, 4, 27)).empty());
  grant(false);
  EXPECT_EQ(run("add_reminder", JSON::object({{"title", "Floss"}})), "Added the reminder “Floss”.");
  EXPECT_TRUE(CalendarBridge::remindersGranted());
}

TEST(CalendarBridge, TextsComeBackAsTheyWereGiven) {
  grant(true);
  struct Case {
    int day;  // in May 2027
    std::string title, location, notes;
  };
  const std::vector<Case> cases = {
      {5, "Lunch, then walk", "Café Müller; 2nd floor", "Bring: bread, cheese; wine\nAsk Zoë"},
      {6, R"(C:\temp and \\srv\new)", R"(\\srv\new)", "C:\\temp\\notes.txt\n\\n is not a line break"},
      {7, "Review; demo \\ retro", "東京, 渋谷区", "Line 1\nLine 2\n\nLine 4 ✓ ; , \\"},
      {8, "Two\nlines", "Room 4\nBuilding B", "a,b;c\\d"},
  };
  const auto check = [&](const Case& c, int hour, const char* when) {
    const auto events = CalendarBridge::store()->events(local(2027, 5, c.day), local(2027, 5, c.day + 1));
    ASSERT_EQ(events.size(), 1u) << when << " " << c.title;
    const CalendarEvent& e = events[0];
    EXPECT_EQ(e.title, c.title) << when;
    EXPECT_EQ(e.location, c.location) << when;
    EXPECT_EQ(e.notes, c.notes) << when;
    EXPECT_EQ(e.start, local(2027, 5, c.day, hour)) << when;
    char from[16];
    std::snprintf(from, sizeof from, "2027-05-%02d", c.day);
    EXPECT_EQ(run("list_calendar_events", JSON::object({{"from", from}, {"to", from}})),
              calendar_tools::eventLine(e))
        << when;
    EXPECT_NE(calendar_tools::eventLine(e).find(": " + c.title + " @ " + c.location + " [id: "), std::string::npos)
        << when;
    EXPECT_EQ(calendar_tools::approvalDetail("edit_calendar_event", JSON::object({{"id", e.id}})),
              "“" + c.title + "”, " + action_dates::dateTime(e.start))
        << when;
  };
  for (const auto& c : cases) {
    char start[32];
    std::snprintf(start, sizeof start, "2027-05-%02dT09:00", c.day);
    EXPECT_EQ(run("add_calendar_event",
                  JSON::object({{"title", c.title}, {"start", start}, {"location", c.location}, {"notes", c.notes}})),
              "Added “" + c.title + "” on " + action_dates::dateTime(local(2027, 5, c.day, 9)) + ".");
    check(c, 9, "added");
    // Moving the start alone, twice, changes no text.
    for (const int hour : {10, 11}) {
      const auto events = CalendarBridge::store()->events(local(2027, 5, c.day), local(2027, 5, c.day + 1));
      ASSERT_EQ(events.size(), 1u);
      char moved[32];
      std::snprintf(moved, sizeof moved, "2027-05-%02dT%02d:00", c.day, hour);
      EXPECT_EQ(run("edit_calendar_event", JSON::object({{"id", events[0].id}, {"event", "x"}, {"start", moved}})),
                "“" + c.title + "” is now " + action_dates::dateTime(local(2027, 5, c.day, hour)) + "–" +
                    action_dates::time(local(2027, 5, c.day, hour + 1)) + ".");
      check(c, hour, "moved");
    }
  }
}

TEST(CalendarBridge, TextsStoredWithEscapesDoNotGrowWhenMoved) {
  grant(true);
  // Stored by another app (or an older Velmo) with a backslash of its own.
  const std::string title = R"(Lunch\, then walk)";
  for (const int day : {13, 14}) {
    const auto events = CalendarBridge::store()->events(local(2027, 4, day - 1), local(2027, 4, day));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].title, title);
    EXPECT_EQ(events[0].location, R"(C:\temp)");
    char start[32];
    std::snprintf(start, sizeof start, "2027-04-%02dT12:00", day);
    EXPECT_EQ(run("edit_calendar_event", JSON::object({{"id", events[0].id}, {"event", "x"}, {"start", start}}))
                  .rfind("“" + title + "” is now ", 0),
              0u);
  }
  const auto moved = CalendarBridge::store()->events(local(2027, 4, 14), local(2027, 4, 15));
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved[0].title, title);
  // And the calendar's file holds the line it held before.
  const std::string ics = testing::testHome() + "/data/evolution/calendar/system/calendar.ics";
  // (moved in the UTC it is written in)
  ASSERT_TRUE(testing::waitUntil([&] { return read(ics).find("20270414T100000Z") != std::string::npos; },
                                 std::chrono::seconds(20)));
  const std::string stored = read(ics);
  EXPECT_NE(stored.find("SUMMARY:Lunch\\\\\\, then walk"), std::string::npos) << stored;
  EXPECT_NE(stored.find("LOCATION:C:\\\\temp"), std::string::npos) << stored;
}

TEST(CalendarBridge, ConnectCalendarInTheGuideConnectsIt) {
  grant(false);
  AppSettings& settings = AppSettings::shared();
  settings.setUseCalendar(false);
  GuideServices services = GuideServices::live();
  std::optional<Feature> reminders;
  for (const Feature& f : FeatureCatalog::all(settings))
    if (f.id == "reminders") reminders = f;
  ASSERT_TRUE(reminders);
  const Readiness before = FeatureCatalog::status(*reminders, services);
  ASSERT_TRUE(before.fix);
  EXPECT_EQ(before.fix->title, "Connect Calendar");
  before.fix->run();
  EXPECT_TRUE(testing::waitUntil([&] { return settings.useCalendar(); }, std::chrono::seconds(30)));
  EXPECT_TRUE(CalendarBridge::calendarGranted());
  EXPECT_TRUE(FeatureCatalog::status(*reminders, services).ready);
}

TEST(CalendarBridge, ListsEveryCalendarInExactLines) {
  grant(true);
  // The web calendar arrives once EDS has fetched it.
  ASSERT_TRUE(testing::waitUntil(
      [] { return !idOf("Holiday lunch", local(2027, 3, 24), local(2027, 3, 25)).empty(); },
      std::chrono::seconds(60)));
  const std::string text = run("list_calendar_events", JSON::object({{"from", "2027-03-22"}, {"to", "2027-03-24"}}));
  const std::string weekly = idOf("Weekly sync", local(2027, 3, 22), local(2027, 3, 23));
  EXPECT_EQ(text,
            "Mar 22, 2027, 10:00\u202FAM–11:00\u202FAM: Weekly sync @ Room 4 with Ann Lee, bo@example.org [id: " +
                weekly + "]\n" + "Mar 23, 2027 (all day): Team offsite [id: system-calendar/offsite/]\n" +
                "Mar 23, 2027, 2:00\u202FPM–4:00\u202FPM: Focus time [id: system-calendar/focus/]\n" +
                "Mar 24, 2027, 12:00\u202FPM–1:00\u202FPM: Holiday lunch [id: " +
                idOf("Holiday lunch", local(2027, 3, 24), local(2027, 3, 25)) + "]");
  EXPECT_TRUE(weekly.starts_with("system-calendar/weekly-sync/2027")) << weekly;
  // To a time: the range stops there.
  EXPECT_EQ(run("list_calendar_events", JSON::object({{"from", "2027-03-22"}, {"to", "2027-03-22T09:00"}})),
            "No events.");
}

TEST(CalendarBridge, TheCurrentEventWithAGivenClock) {
  grant(true);
  const auto now = local(2027, 3, 22, 10, 30);
  const auto events = CalendarBridge::store()->events(now - std::chrono::hours(3), now + std::chrono::hours(1));
  const auto current = CalendarBridge::currentEvent(events, now);
  ASSERT_TRUE(current);
  EXPECT_EQ(current->title, "Weekly sync");
  EXPECT_EQ(CalendarBridge::meetingLink(*current), "https://acme.zoom.us/j/123");
  EXPECT_EQ(CalendarBridge::attendeeNames(*current), (Strings{"Ann Lee", "bo@example.org"}));
  const auto calls = CalendarBridge::upcomingCalls(events, local(2027, 3, 22, 9, 58), 2.5);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].title, "Weekly sync");
}

TEST(CalendarBridge, ReadOnlyCalendarsRefuseChanges) {
  grant(true);
  const std::string id = idOf("Holiday lunch", local(2027, 3, 24), local(2027, 3, 25));
  ASSERT_FALSE(id.empty());
  for (const char* name : {"edit_calendar_event", "delete_calendar_event"})
    EXPECT_EQ(run(name, JSON::object({{"id", id}, {"title", "x"}})),
              "failed: “Holiday lunch” is in a calendar that can't be changed.");
  EXPECT_EQ(run("delete_calendar_event", JSON::object({{"id", "system-calendar/gone/"}})),
            "failed: That event wasn't found. List the calendar again.");
  EXPECT_EQ(run("delete_calendar_event", JSON::object({{"id", " "}})),
            "failed: Needs the event's id from list_calendar_events.");
}

TEST(CalendarBridge, FreeTimeIgnoresFreeAndAllDayEvents) {
  grant(true);
  // Tuesday 23 March: the offsite (all day) and the focus time (free) do not
  // count; Wednesday's holiday lunch does.
  EXPECT_EQ(run("find_free_time", JSON::object({{"from", "2027-03-23"}, {"to", "2027-03-24"}, {"minutes", JSON::number(1e300)},
                                                {"day_start", 11}, {"day_end", 14}})),
            "No free slots of 1000000000 minutes in that range.");
  EXPECT_EQ(run("find_free_time",
                JSON::object({{"from", "2027-03-23"}, {"to", "2027-03-24"}, {"day_start", 11}, {"day_end", 14}})),
            "Mar 23, 2027, 11:00\u202FAM–2:00\u202FPM\nMar 24, 2027, 11:00\u202FAM–12:00\u202FPM\n"
            "Mar 24, 2027, 1:00\u202FPM–2:00\u202FPM");
}

TEST(CalendarBridge, OneOccurrenceIsChangedOrRemoved) {
  grant(true);
  const auto week = [](int day) { return idOf("Weekly sync", local(2027, 3, day), local(2027, 3, day + 1)); };
  const std::string second = week(22);
  ASSERT_FALSE(second.empty());
  EXPECT_EQ(calendar_tools::approvalDetail("delete_calendar_event", JSON::object({{"id", second}})),
            "“Weekly sync”, Mar 22, 2027, 10:00\u202FAM");
  EXPECT_EQ(run("delete_calendar_event", JSON::object({{"id", second}, {"event", "Weekly sync"}})),
            "Removed “Weekly sync”.");
  EXPECT_TRUE(week(22).empty());
  EXPECT_FALSE(week(15).empty());
  EXPECT_FALSE(week(29).empty());
  // Moving the third keeps its hour and leaves the first where it was.
  const std::string third = week(29);
  EXPECT_EQ(run("edit_calendar_event", JSON::object({{"id", third}, {"start", "2027-03-30T14:00"}})),
            "“Weekly sync” is now Mar 30, 2027, 2:00\u202FPM–3:00\u202FPM.");
  // Found on its new day, gone from its old one.
  const auto moved = CalendarBridge::store()->events(local(2027, 3, 30), local(2027, 3, 31));
  EXPECT_TRUE(week(29).empty());
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved[0].start, local(2027, 3, 30, 14));
  EXPECT_EQ(moved[0].end, local(2027, 3, 30, 15));
  EXPECT_FALSE(week(15).empty());
  EXPECT_EQ(run("edit_calendar_event", JSON::object({{"id", week(15)}, {"end", "2027-03-15T09:00"}})),
            "failed: The end has to be after the start.");
}

TEST(CalendarBridge, AnAllDayEventOnTheClockChangeDayEndsTheNextDay) {
  grant(true);
  EXPECT_EQ(run("add_calendar_event", JSON::object({{"title", "Spring"}, {"start", "2027-03-28"}})),
            "Added “Spring” on Mar 28, 2027 (all day).");
  const auto id = idOf("Spring", local(2027, 3, 28), local(2027, 3, 29));
  const auto event = CalendarBridge::store()->event(id);
  ASSERT_TRUE(event);
  EXPECT_TRUE(event->allDay);
  EXPECT_EQ(event->start, local(2027, 3, 28));
  EXPECT_EQ(event->end, local(2027, 3, 29));
  EXPECT_EQ(run("add_calendar_event", JSON::object({{"title", "Talk"}, {"start", "2027-03-29T15:00"}})),
            "Added “Talk” on Mar 29, 2027, 3:00\u202FPM.");
  const auto talk = CalendarBridge::store()->event(idOf("Talk", local(2027, 3, 29), local(2027, 3, 30)));
  ASSERT_TRUE(talk);
  EXPECT_EQ(talk->start, local(2027, 3, 29, 15));
  EXPECT_EQ(dates::iso8601(talk->end), dates::iso8601(local(2027, 3, 29, 16)));
}

TEST(CalendarBridge, AllDayEventsKeepTheirDaysAcrossClockChanges) {
  grant(true);
  // The clocks go back in the night to 31 October 2027 (a day of 25 hours)
  // and forward in the night to 28 March (23 hours).
  struct Case {
    std::string title;
    const char* start;
    const char* end;  // its last day; none: one day
    JSON change;
    dates::TimePoint first, after;  // its days then: from `first` to the day before `after`
    std::string when;
  };
  const std::vector<Case> cases = {
      {"Trip 1", "2027-10-20", "2027-10-21", JSON::object({{"start", "2027-10-30"}}), local(2027, 10, 30),
       local(2027, 11, 1), "Oct 30\u2009–\u200931, 2027 (all day)"},
      {"Trip 2", "2027-03-20", "2027-03-21", JSON::object({{"start", "2027-03-27"}}), local(2027, 3, 27),
       local(2027, 3, 29), "Mar 27\u2009–\u200928, 2027 (all day)"},
      {"Trip 3", "2027-11-05", "2027-11-07", JSON::object({{"start", "2027-10-29"}}), local(2027, 10, 29),
       local(2027, 11, 1), "Oct 29\u2009–\u200931, 2027 (all day)"},
      {"Trip 4", "2027-04-05", "2027-04-07", JSON::object({{"start", "2027-03-26"}}), local(2027, 3, 26),
       local(2027, 3, 29), "Mar 26\u2009–\u200928, 2027 (all day)"},
      {"Trip 5", "2027-10-25", nullptr, JSON::object({{"start", "2027-10-31"}}), local(2027, 10, 31),
       local(2027, 11, 1), "Oct 31, 2027 (all day)"},
      // A start with a time moves the days all the same.
      {"Trip 6", "2027-03-22", nullptr, JSON::object({{"start", "2027-03-28T10:00"}}), local(2027, 3, 28),
       local(2027, 3, 29), "Mar 28, 2027 (all day)"},
      {"Trip 7", "2027-10-29", "2027-10-29", JSON::object({{"end", "2027-11-01"}}), local(2027, 10, 29),
       local(2027, 11, 2), "Oct 29\u2009–\u2009Nov 1, 2027 (all day)"},
      {"Trip 8", "2027-03-10", "2027-03-10", JSON::object({{"start", "2027-03-27"}, {"end", "2027-03-29"}}),
       local(2027, 3, 27), local(2027, 3, 30), "Mar 27\u2009–\u200929, 2027 (all day)"},
      {"Trip 9", "2027-10-30", "2027-10-31", JSON::object({{"title", "Trip nine"}}), local(2027, 10, 30),
       local(2027, 11, 1), "Oct 30\u2009–\u200931, 2027 (all day)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    JSON add = JSON::object({{"title", c.title}, {"start", c.start}});
    if (c.end != nullptr) add.set("end", c.end);
    const std::string added = run("add_calendar_event", add);
    ASSERT_TRUE(added.starts_with("Added")) << added;
    const auto day = *action_dates::parse(std::string(c.start));
    const std::string id = idOf(c.title, day, day + std::chrono::hours(24));
    ASSERT_FALSE(id.empty());
    JSON edit = c.change;
    edit.set("id", id);
    edit.set("event", c.title);
    const std::string title = c.change["title"].string() != nullptr ? *c.change["title"].string() : c.title;
    EXPECT_EQ(run("edit_calendar_event", edit), "“" + title + "” is now " + c.when + ".");
    const auto stored = CalendarBridge::store()->event(id);
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->allDay);
    EXPECT_EQ(dates::iso8601(stored->start), dates::iso8601(c.first));
    EXPECT_EQ(dates::iso8601(stored->end), dates::iso8601(c.after));
  }

  // Written by another app: two days as a DURATION, over the change.
  const std::string fair = "system-calendar/fair/";
  ASSERT_TRUE(CalendarBridge::store()->event(fair));
  EXPECT_EQ(dates::iso8601(CalendarBridge::store()->event(fair)->end), dates::iso8601(local(2027, 11, 1)));
  EXPECT_EQ(run("edit_calendar_event", JSON::object({{"id", fair}, {"event", "x"}, {"start", "2027-11-10"}})),
            "“Book fair” is now Nov 10\u2009–\u200911, 2027 (all day).");
  EXPECT_EQ(dates::iso8601(CalendarBridge::store()->event(fair)->end), dates::iso8601(local(2027, 11, 12)));

  // One weekend of a weekly series, the one over the change: two days too,
  // and the others stay as they were.
  const auto weekends = occurrences("weekend", local(2027, 10, 16), local(2027, 11, 1));
  ASSERT_EQ(weekends.size(), 3u);
  const auto third = CalendarBridge::store()->event(weekends[2].id);
  ASSERT_TRUE(third);
  EXPECT_EQ(dates::iso8601(third->end), dates::iso8601(local(2027, 11, 1)));
  EXPECT_EQ(
      run("edit_calendar_event", JSON::object({{"id", weekends[2].id}, {"event", "x"}, {"title", "Long weekend"}})),
      "“Long weekend” is now Oct 30\u2009–\u200931, 2027 (all day).");
  const auto after = occurrences("weekend", local(2027, 10, 16), local(2027, 11, 1));
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after[0], weekends[0]);
  EXPECT_EQ(after[1], weekends[1]);
  EXPECT_EQ(after[2].title, "Long weekend");
  EXPECT_EQ(dates::iso8601(after[2].end), dates::iso8601(local(2027, 11, 1)));

  // A timed event keeps its hours across the change.
  ASSERT_TRUE(run("add_calendar_event", JSON::object({{"title", "Call"}, {"start", "2027-10-29T10:00"}}))
                  .starts_with("Added"));
  const std::string call = idOf("Call", local(2027, 10, 29), local(2027, 10, 30));
  EXPECT_EQ(run("edit_calendar_event", JSON::object({{"id", call}, {"event", "x"}, {"start", "2027-11-01T10:00"}})),
            "“Call” is now Nov 1, 2027, 10:00\u202FAM–11:00\u202FAM.");
}

TEST(CalendarBridge, OneOccurrenceOfASeriesInAnyZoneIsMovedOrRemoved) {
  grant(true);
  struct Series {
    std::string uid;
    int month, day;  // of the first of its five days, in 2027
    bool allDay;
    std::string moveTo, when;  // the third occurrence goes there
  };
  const std::vector<Series> series = {
      {"daily-utc", 6, 7, false, "2027-06-09T14:00", "Jun 9, 2027, 2:00\u202FPM–3:00\u202FPM"},
      {"daily-berlin", 6, 14, false, "2027-06-16T14:00", "Jun 16, 2027, 2:00\u202FPM–3:00\u202FPM"},
      {"daily-evolution", 6, 21, false, "2027-06-23T14:00", "Jun 23, 2027, 2:00\u202FPM–3:00\u202FPM"},
      {"daily-new-york", 6, 28, false, "2027-06-30T14:00", "Jun 30, 2027, 2:00\u202FPM–3:00\u202FPM"},
      {"daily-all-day", 7, 5, true, "2027-07-10", "Jul 10, 2027 (all day)"},
  };
  for (const auto& s : series) {
    SCOPED_TRACE(s.uid);
    const auto day = [&](int later, int hour = 0, int minute = 0) {
      return *dates::Calendar::current().addingDays(local(2027, s.month, s.day, hour, minute), later);
    };
    const auto from = day(0), to = day(7);
    const auto before = occurrences(s.uid, from, to);
    ASSERT_EQ(before.size(), 5u);
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(before[i].start, s.allDay ? day(i) : day(i, 9, 30));
      EXPECT_EQ(before[i].location, "Room 4");
    }
    EXPECT_EQ(run("delete_calendar_event", JSON::object({{"id", before[1].id}, {"event", "Stand-up"}})),
              "Removed “Stand-up”.");
    EXPECT_EQ(
        run("edit_calendar_event", JSON::object({{"id", before[2].id}, {"event", "Stand-up"}, {"start", s.moveTo}})),
        "“Stand-up” is now " + s.when + ".");
    // The moved one keeps its id; the others are as they were.
    auto after = occurrences(s.uid, from, to);
    const auto movedAt = std::find_if(after.begin(), after.end(), [&](const auto& e) { return e.id == before[2].id; });
    ASSERT_NE(movedAt, after.end());
    const CalendarEvent moved = *movedAt;
    after.erase(movedAt);
    EXPECT_EQ(after, (std::vector<CalendarEvent>{before[0], before[3], before[4]}));
    EXPECT_EQ(moved.title, "Stand-up");
    EXPECT_EQ(moved.location, "Room 4");
    if (s.allDay) {
      EXPECT_EQ(dates::iso8601(moved.start), dates::iso8601(local(2027, s.month, 10)));
      EXPECT_EQ(dates::iso8601(moved.end), dates::iso8601(local(2027, s.month, 11)));
    } else {
      EXPECT_EQ(dates::iso8601(moved.start), dates::iso8601(day(2, 14)));
      EXPECT_EQ(dates::iso8601(moved.end), dates::iso8601(day(2, 15)));
    }
    EXPECT_EQ(CalendarBridge::store()->event(before[1].id), std::nullopt);
    EXPECT_EQ(CalendarBridge::store()->event(before[2].id), moved);
  }
}

TEST(CalendarBridge, TextsKeepTheirParametersWhenOtherThingsChange) {
  grant(true);
  const std::string id = "system-calendar/linked-review/";
  const auto event = CalendarBridge::store()->event(id);
  ASSERT_TRUE(event);
  EXPECT_EQ(event->location, "Raum 4");
  EXPECT_EQ(event->notes, "Bitte pünktlich");
  const std::vector<JSON> changes = {
      JSON::object({{"start", "2027-08-05T10:00"}}),
      // The same texts again.
      JSON::object({{"title", "Besprechung"}, {"location", "Raum 4"}, {"notes", "Bitte pünktlich"}}),
      JSON::object({{"title", "Review"}, {"end", "2027-08-05T12:00"}}),
  };
  for (const auto& change : changes) {
    JSON edit = change;
    edit.set("id", id);
    edit.set("event", "x");
    const std::string result = run("edit_calendar_event", edit);
    EXPECT_TRUE(result.find("” is now Aug 5, 2027, 10:00") != std::string::npos) << result;
    const std::string title = change["title"].string() != nullptr ? *change["title"].string() : "Besprechung";
    ASSERT_TRUE(testing::waitUntil(
        [&] {
          const Strings lines = storedLines("linked-review");
          return std::find_if(lines.begin(), lines.end(), [&](const std::string& l) {
                   return l.starts_with("SUMMARY") && l.ends_with(":" + title);
                 }) != lines.end() &&
                 std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
                   return l.starts_with("DTSTART") && l.ends_with("20270805T080000Z");
                 }) != lines.end();
        },
        std::chrono::seconds(20)))
        << text::join(storedLines("linked-review"), "\n");
    const Strings lines = storedLines("linked-review");
    const auto line = [&](const char* name) {
      for (const auto& l : lines)
        if (l.starts_with(name)) return l;
      return std::string();
    };
    EXPECT_EQ(line("LOCATION"), "LOCATION;ALTREP=\"http://example.org/rooms/4\";LANGUAGE=de:Raum 4");
    EXPECT_EQ(line("DESCRIPTION"), "DESCRIPTION;LANGUAGE=de;ALTREP=\"cid:agenda@example.org\":Bitte pünktlich");
  }
}

TEST(CalendarBridge, EmptyNotesOrLocationClearThemAndNulCharactersAreRefused) {
  using namespace std::string_literals;
  grant(true);
  ASSERT_EQ(run("add_calendar_event", JSON::object({{"title", "Dentist"}, {"start", "2027-09-06T10:00"},
                                                    {"location", "Main St 1"}, {"notes", "Bring the card"}})),
            "Added “Dentist” on Sep 6, 2027, 10:00\u202FAM.");
  const std::string id = idOf("Dentist", local(2027, 9, 6), local(2027, 9, 7));
  ASSERT_FALSE(id.empty());
  struct ClearCase {
    JSON value;  // null: not given
    bool kept;   // else cleared
  };
  // Each text in turn; the other keeps what it has then.
  for (const std::string field : {"notes", "location"}) {
    const std::string text = field == "notes" ? "Bring the card" : "Main St 1";
    for (const auto& c : std::vector<ClearCase>{
             {JSON(), true}, {"", false}, {text, true}, {JSON::number(3), true}, {" \n ", false}, {text, true}}) {
      const auto before = CalendarBridge::store()->event(id);
      ASSERT_TRUE(before);
      JSON edit = JSON::object({{"id", id}, {"event", "Dentist"}});
      if (!c.value.isNull()) edit.set(field, c.value);
      EXPECT_EQ(run("edit_calendar_event", edit), "“Dentist” is now Sep 6, 2027, 10:00\u202FAM–11:00\u202FAM.");
      const auto stored = CalendarBridge::store()->event(id);
      ASSERT_TRUE(stored);
      EXPECT_EQ(field == "notes" ? stored->notes : stored->location, c.kept ? text : "")
          << field << " " << c.value.encodedString();
      EXPECT_EQ(field == "notes" ? stored->location : stored->notes,
                field == "notes" ? before->location : before->notes);
    }
  }

  // Stored up to the NUL but answered whole, a text is refused instead.
  const auto before = CalendarBridge::store()->event(id);
  struct NulCase {
    const char* tool;
    JSON arguments;
    std::string failure;
  };
  const std::string nul = "Lunch\0 with Bo"s;
  const std::vector<NulCase> cases = {
      {"add_calendar_event", JSON::object({{"title", nul}, {"start", "2027-09-07T12:00"}}), "The title"},
      {"add_calendar_event", JSON::object({{"title", "Lunch"}, {"start", "2027-09-07T12:00"}, {"location", nul}}),
       "The location"},
      {"add_calendar_event", JSON::object({{"title", "Lunch"}, {"start", "2027-09-07T12:00"}, {"notes", nul}}),
       "The notes"},
      {"edit_calendar_event", JSON::object({{"id", id}, {"event", "x"}, {"title", nul}}), "The title"},
      {"edit_calendar_event", JSON::object({{"id", id}, {"event", "x"}, {"location", nul}}), "The location"},
      {"edit_calendar_event", JSON::object({{"id", id}, {"event", "x"}, {"notes", nul}}), "The notes"},
      {"add_reminder", JSON::object({{"title", nul}}), "The title"},
      {"add_reminder", JSON::object({{"title", "Lunch"}, {"notes", nul}}), "The notes"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(run(c.tool, c.arguments), "failed: " + c.failure + " can't hold a NUL character.") << c.tool;
  EXPECT_TRUE(idOf("Lunch", local(2027, 9, 7), local(2027, 9, 8)).empty());
  EXPECT_EQ(CalendarBridge::store()->event(id), before);
  // Nor does an id name another event up to its NUL.
  for (const std::string& other : {"system-calendar/offsite%00x/"s, "system-calendar/offsite\0x/"s})
    for (const char* tool : {"edit_calendar_event", "delete_calendar_event"})
      EXPECT_EQ(run(tool, JSON::object({{"id", other}, {"event", "x"}, {"title", "x"}})),
                "failed: That event wasn't found. List the calendar again.")
          << tool;
  EXPECT_EQ(CalendarBridge::store()->event("system-calendar/offsite/")->title, "Team offsite");
}

TEST(CalendarBridge, TheSnapshotFollowsChangesWithoutWaiting) {
  grant(true);
  // An event running now, added by the tool; the snapshot the GUI thread
  // reads catches up on its own.
  const auto now = dates::now();
  const auto start = dates::Calendar::current().components(now - std::chrono::minutes(10));
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d", start.year, start.month, start.day, start.hour,
                start.minute);
  EXPECT_EQ(run("add_calendar_event", JSON::object({{"title", "Stand-up now"}, {"start", text}})).rfind("Added", 0),
            0u);
  EXPECT_TRUE(testing::waitUntil(
      [] {
        const auto current = CalendarBridge::currentEvent();
        return current && current->title == "Stand-up now";
      },
      std::chrono::seconds(20)));
  grant(false);
  EXPECT_EQ(CalendarBridge::currentEvent(), std::nullopt);
}

TEST(CalendarBridge, RemindersGoToTheTaskListWithDueDateAndAlarm) {
  grant(true);
  EXPECT_EQ(run("add_reminder", JSON::object({{"title", "Pay rent"}, {"due", "2027-03-22T09:30"}})),
            "Added the reminder “Pay rent”.");
  EXPECT_EQ(run("add_reminder", JSON::object({{"title", "Water plants"}, {"due", "2027-03-23"}})),
            "Added the reminder “Water plants”.");
  EXPECT_EQ(run("add_reminder", JSON::object({{"title", "Someday"}, {"due", "next week"}})),
            "Added the reminder “Someday”.");
  Meeting meeting;
  meeting.title = "Weekly sync";
  meeting.startedAt = local(2027, 3, 22, 10);
  EXPECT_EQ(CalendarBridge::addReminders(ActionItem::parse("- **Mirel**: send the deck\n- **You**: book it"), meeting),
            2);
  const std::string tasks = testing::testHome() + "/data/evolution/tasks/system/tasks.ics";
  ASSERT_TRUE(testing::waitUntil([&] { return read(tasks).find("book it") != std::string::npos; },
                                 std::chrono::seconds(20)));
  const std::string ics = read(tasks);
  EXPECT_NE(ics.find("DUE;TZID=/freeassociation.sourceforge.net/Europe/Berlin:20270322T093000"), std::string::npos)
      << ics;
  EXPECT_NE(ics.find("TRIGGER;VALUE=DATE-TIME:20270322T083000Z"), std::string::npos) << ics;
  EXPECT_NE(ics.find("DUE;VALUE=DATE:20270323"), std::string::npos) << ics;
  EXPECT_NE(ics.find("SUMMARY:Mirel: send the deck"), std::string::npos) << ics;
  EXPECT_NE(ics.find("From “Weekly sync”"), std::string::npos) << ics;
}

TEST(CalendarBridge, AWholeSeriesEditedKeepsItsZoneItsCancellationsAndItsChangedOccurrences) {
  grant(true);
  addAsAnotherApp(calendarOf({weeklyInNewYork("ny-plain"), weeklyInNewYork("ny-changed")}));
  // On the second, through the app: 15 March cancelled, 22 March renamed.
  const auto copy = occurrences("ny-changed", local(2027, 3, 1), local(2027, 4, 6));
  ASSERT_EQ(copy.size(), 6u);
  EXPECT_EQ(run("delete_calendar_event", JSON::object({{"id", copy[2].id}, {"event", "Sync"}})), "Removed “Sync”.");
  EXPECT_EQ(run("edit_calendar_event", JSON::object({{"id", copy[3].id}, {"event", "Sync"}, {"title", "Demo"}})),
            "“Demo” is now Mar 22, 2027, 2:30\u202FPM–3:00\u202FPM.");

  // A new title for each whole series (its id without an occurrence).
  for (const std::string uid : {"ny-plain", "ny-changed"})
    EXPECT_EQ(run("edit_calendar_event",
                  JSON::object({{"id", "system-calendar/" + uid + "/"}, {"event", "Sync"}, {"title", "Weekly sync"}})),
              "“Weekly sync” is now Mar 1, 2027, 3:30\u202FPM–4:00\u202FPM.")
        << uid;
  // Every week at 9:30 in New York, also between the two clock changes.
  const Strings weeks = {"20270301T143000Z–20270301T150000Z", "20270308T143000Z–20270308T150000Z",
                         "20270315T133000Z–20270315T140000Z", "20270322T133000Z–20270322T140000Z",
                         "20270329T133000Z–20270329T140000Z", "20270405T133000Z–20270405T140000Z"};
  const auto titled = [](Strings lines, const std::map<int, std::string>& titles, std::set<int> gone) {
    Strings out;
    for (int i = 0; i < static_cast<int>(lines.size()); ++i)
      if (!gone.count(i)) out.push_back(lines[i] + " " + (titles.count(i) ? titles.at(i) : "Weekly sync"));
    return out;
  };
  EXPECT_EQ(keptLines("ny-plain", "DTSTART"), Strings{"DTSTART;TZID=America/New_York:20270301T093000"});
  EXPECT_EQ(expandedByEds("ny-plain", year2027, year2028), titled(weeks, {}, {}));
  EXPECT_EQ(expandedByEds("ny-changed", year2027, year2028), titled(weeks, {{3, "Demo"}}, {2}));

  // Moved as a whole to 10:30 in New York: still in New York time, 15 March
  // still cancelled, 22 March still renamed and moved along.
  EXPECT_EQ(run("edit_calendar_event", JSON::object({{"id", "system-calendar/ny-changed/"},
                                                     {"event", "Sync"},
                                                     {"start", "2027-03-01T16:30"}})),
            "“Weekly sync” is now Mar 1, 2027, 4:30\u202FPM–5:00\u202FPM.");
  EXPECT_EQ(keptLines("ny-changed", "DTSTART").front(), "DTSTART;TZID=America/New_York:20270301T103000");
  const Strings later = {"20270301T153000Z–20270301T160000Z", "20270308T153000Z–20270308T160000Z",
                         "20270315T143000Z–20270315T150000Z", "20270322T143000Z–20270322T150000Z",
                         "20270329T143000Z–20270329T150000Z", "20270405T143000Z–20270405T150000Z"};
  EXPECT_EQ(expandedByEds("ny-changed", year2027, year2028), titled(later, {{3, "Demo"}}, {2}));
  EXPECT_EQ(expandedBy("recurring", "UTC", "ny-changed", year2027, year2028),
            startsOf(titled(later, {}, {2})));
}

// Moved seventy years later (more seconds than an int holds), a daily series
// renames its changed occurrences latest first: the one of 1972 takes the
// name of the one of 2042 only once that one has moved on, to 4 January 2112
// (25,568 days on: 2100 has no 29 February).
TEST(CalendarBridge, ASeriesMovedByDecadesKeepsEachChangedOccurrence) {
  grant(true);
  addAsAnotherApp(calendarOf({{"UID:decades", "DTSTART:19710102T090000Z", "DTEND:19710102T093000Z",
                               "RRULE:FREQ=DAILY", "SUMMARY:Reunion"}}));
  for (const auto& [year, title] : {std::pair{1972, "Early"}, std::pair{2042, "Late"}}) {
    const auto found = occurrences("decades", local(year, 1, 2), local(year, 1, 3));
    ASSERT_EQ(found.size(), 1u) << year;
    EXPECT_TRUE(run("edit_calendar_event", JSON::object({{"id", found[0].id}, {"event", "Reunion"}, {"title", title}}))
                    .starts_with(std::string("“") + title + "” is now"));
  }
  EXPECT_EQ(run("edit_calendar_event",
                JSON::object({{"id", "system-calendar/decades/"}, {"event", "Reunion"}, {"start", "2041-01-02T10:00"}})),
            "“Reunion” is now Jan 2, 2041, 10:00\u202FAM–10:30\u202FAM.");
  auto renamed = keptLines("decades", "RECURRENCE-ID");
  std::sort(renamed.begin(), renamed.end());
  EXPECT_EQ(renamed, (Strings{"RECURRENCE-ID:20420102T090000Z", "RECURRENCE-ID:21120104T090000Z"}));
  EXPECT_EQ(expandedByEds("decades", "20420102T000000Z", "20420103T000000Z"),
            Strings{"20420102T090000Z–20420102T093000Z Early"});
  EXPECT_EQ(expandedByEds("decades", "21120104T000000Z", "21120105T000000Z"),
            Strings{"21120104T090000Z–21120104T093000Z Late"});
}

TEST(CalendarBridge, TimesKeepTheirZoneOrFloatingFormWhenTheyChangeOrNot) {
  grant(true);
  struct Case {
    std::string uid;
    Strings times;            // DTSTART and DTEND as another app wrote them
    const char* moveTo;       // a new start, in Berlin
    Strings moved;            // DTSTART and DTEND then
  };
  const std::vector<Case> cases = {
      {"in-tokyo",
       {"DTSTART;TZID=Asia/Tokyo:20270510T090000", "DTEND;TZID=Asia/Tokyo:20270510T100000"},
       "2027-05-17T02:00",
       {"DTSTART;TZID=Asia/Tokyo:20270517T090000", "DTEND;TZID=Asia/Tokyo:20270517T100000"}},
      {"in-utc", {"DTSTART:20270511T070000Z", "DTEND:20270511T080000Z"}, "2027-05-18T09:00",
       {"DTSTART:20270518T070000Z", "DTEND:20270518T080000Z"}},
      {"floating", {"DTSTART:20270512T090000", "DTEND:20270512T100000"}, "2027-05-19T11:00",
       {"DTSTART:20270519T110000", "DTEND:20270519T120000"}},
      {"on-lord-howe",
       {"DTSTART;TZID=Australia/Lord_Howe:20270513T090000", "DTEND;TZID=Australia/Lord_Howe:20270513T100000"},
       "2027-05-20T00:30",
       {"DTSTART;TZID=Australia/Lord_Howe:20270520T090000", "DTEND;TZID=Australia/Lord_Howe:20270520T100000"}},
      {"all-day", {"DTSTART;VALUE=DATE:20270514", "DTEND;VALUE=DATE:20270515"}, "2027-05-21",
       {"DTSTART;VALUE=DATE:20270521", "DTEND;VALUE=DATE:20270522"}},
  };
  for (const auto& c : cases) {
    Strings lines = {"UID:" + c.uid, "SUMMARY:Call"};
    lines.insert(lines.end(), c.times.begin(), c.times.end());
    addAsAnotherApp(calendarOf({lines}));
  }
  const auto times = [](const std::string& uid) {
    Strings out = keptLines(uid, "DTSTART");
    for (auto& line : keptLines(uid, "DTEND")) out.push_back(line);
    return out;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uid);
    const std::string id = "system-calendar/" + c.uid + "/";
    const Strings before = times(c.uid);
    ASSERT_EQ(before, c.times);
    EXPECT_TRUE(run("edit_calendar_event", JSON::object({{"id", id}, {"event", "Call"}, {"title", "Phone call"}}))
                    .starts_with("“Phone call” is now"));
    EXPECT_EQ(times(c.uid), before);
    EXPECT_TRUE(run("edit_calendar_event", JSON::object({{"id", id}, {"event", "Call"}, {"start", c.moveTo}}))
                    .starts_with("“Phone call” is now"));
    EXPECT_EQ(times(c.uid), c.moved);
  }
}

TEST(CalendarBridge, AnEventOverSeveralDaysKeepsItsClockTimesAcrossClockChanges) {
  grant(true);
  struct Case {
    std::string uid;
    Strings times;       // as another app wrote them
    const char* moveTo;  // a new start, in Berlin
    std::string when;    // the answer's
    std::string expanded;
  };
  const std::vector<Case> cases = {
      // Berlin's clocks go back on 31 October, forward on 28 March.
      {"conference",
       {"DTSTART;TZID=Europe/Berlin:20271020T090000", "DTEND;TZID=Europe/Berlin:20271022T170000"},
       "2027-10-30T09:00", "Oct 30, 2027, 9:00\u202FAM–Nov 1, 2027, 5:00\u202FPM",
       "20271030T070000Z–20271101T160000Z"},
      {"retreat",
       {"DTSTART;TZID=Europe/Berlin:20270310T090000", "DTEND;TZID=Europe/Berlin:20270312T170000"},
       "2027-03-26T09:00", "Mar 26, 2027, 9:00\u202FAM–Mar 28, 2027, 5:00\u202FPM",
       "20270326T080000Z–20270328T150000Z"},
      // Its length as iCalendar counts it: two days and eight hours.
      {"fair-duration", {"DTSTART;TZID=Europe/Berlin:20271020T090000", "DURATION:P2DT8H"}, "2027-10-30T09:00",
       "Oct 30, 2027, 9:00\u202FAM–Nov 1, 2027, 5:00\u202FPM", "20271030T070000Z–20271101T160000Z"},
      // In New York, whose clocks go back on 7 November: its days there.
      {"summit",
       {"DTSTART;TZID=America/New_York:20271025T090000", "DTEND;TZID=America/New_York:20271027T170000"},
       "2027-11-05T14:00", "Nov 5, 2027, 2:00\u202FPM–Nov 7, 2027, 11:00\u202FPM",
       "20271105T130000Z–20271107T220000Z"},
  };
  for (const auto& c : cases) {
    Strings lines = {"UID:" + c.uid, "SUMMARY:Meet"};
    lines.insert(lines.end(), c.times.begin(), c.times.end());
    addAsAnotherApp(calendarOf({lines}));
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uid);
    EXPECT_EQ(run("edit_calendar_event",
                  JSON::object({{"id", "system-calendar/" + c.uid + "/"}, {"event", "Meet"}, {"start", c.moveTo}})),
              "“Meet” is now " + c.when + ".");
    EXPECT_EQ(expandedByEds(c.uid, year2027, year2028), Strings{c.expanded + " Meet"});
  }
  // The length in days and time stays as it was given.
  EXPECT_EQ(keptLines("fair-duration", "DURATION"), Strings{"DURATION:P2DT8H"});
}

TEST(CalendarBridge, ACancelledOccurrenceIsCancelledForEveryReader) {
  grant(true);
  addAsAnotherApp(calendarOf(
      {weeklyInNewYork("ny-weekly"),
       {"UID:london-hourly", "DTSTART;TZID=Europe/London:20270705T090000",
        "DTEND;TZID=Europe/London:20270705T093000", "RRULE:FREQ=HOURLY;COUNT=4", "SUMMARY:Check-in"},
       // Lord Howe's clocks go back half an hour on 4 April 2027.
       {"UID:lord-howe-daily", "DTSTART;TZID=Australia/Lord_Howe:20270401T090000",
        "DTEND;TZID=Australia/Lord_Howe:20270401T093000", "RRULE:FREQ=DAILY;COUNT=5", "SUMMARY:Walk"}}));
  struct Series {
    std::string uid;
    Strings starts;          // of every occurrence, in UTC
    std::vector<int> cancel;  // through the app
  };
  const std::vector<Series> series = {
      {"ny-weekly",
       {"20270301T143000Z", "20270308T143000Z", "20270315T133000Z", "20270322T133000Z", "20270329T133000Z",
        "20270405T133000Z"},
       {2}},
      {"london-hourly", {"20270705T080000Z", "20270705T090000Z", "20270705T100000Z", "20270705T110000Z"}, {1}},
      {"lord-howe-daily",
       {"20270331T220000Z", "20270401T220000Z", "20270402T220000Z", "20270403T223000Z", "20270404T223000Z"},
       {3}},
  };
  // One occurrence of the weekly series is moved on its own first, then
  // cancelled too.
  const auto weekly = occurrences("ny-weekly", local(2027, 3, 1), local(2027, 4, 6));
  ASSERT_EQ(weekly.size(), 6u);
  EXPECT_EQ(
      run("edit_calendar_event", JSON::object({{"id", weekly[4].id}, {"event", "Sync"}, {"start", "2027-03-30T15:00"}})),
      "“Sync” is now Mar 30, 2027, 3:00\u202FPM–3:30\u202FPM.");
  EXPECT_EQ(run("delete_calendar_event", JSON::object({{"id", weekly[4].id}, {"event", "Sync"}})), "Removed “Sync”.");
  for (const auto& s : series) {
    SCOPED_TRACE(s.uid);
    const auto all = occurrences(s.uid, local(2027, 3, 1), local(2027, 8, 1));
    ASSERT_EQ(all.size(), s.starts.size() - (s.uid == "ny-weekly" ? 1 : 0));
    Strings left = s.starts;
    for (const int i : s.cancel) {
      EXPECT_EQ(run("delete_calendar_event", JSON::object({{"id", all[i].id}, {"event", "x"}})).rfind("Removed", 0),
                0u);
      left[i].clear();
    }
    if (s.uid == "ny-weekly") left[4].clear();
    std::erase(left, "");
    // Excluded by their times in UTC; nothing of the moved one is left.
    for (const auto& line : keptLines(s.uid, "EXDATE")) EXPECT_TRUE(line.ends_with("Z")) << line;
    EXPECT_EQ(keptLines(s.uid, "RECURRENCE-ID"), Strings{});
    EXPECT_EQ(startsOf(expandedByEds(s.uid, year2027, year2028)), left) << "EDS";
    for (const char* zone : {"UTC", "Asia/Tokyo"})
      EXPECT_EQ(expandedBy("dateutil", zone, s.uid, year2027, year2028), left) << "dateutil in " << zone;
    for (const char* zone : {"Europe/Berlin", "UTC"})
      EXPECT_EQ(expandedBy("recurring", zone, s.uid, year2027, year2028), left)
          << "recurring-ical-events in " << zone;
  }
}

// Another app changed the third week of a weekly series on its own (15
// March, 9:30 in New York, 13:30 UTC; now at 11:00) and named the occurrence
// it replaces in UTC, in the series' zone, in a third zone, in a zone
// nobody defined or floating; or
// the series went to Chicago (the same hours) after the occurrence was named
// in New York. The changed week is listed once, and cancelled it is gone for
// every reader: the series excludes the occurrence's own start.
TEST(CalendarBridge, AChangedOccurrenceIsCancelledWhicheverZoneNamesIt) {
  grant(true);
  struct Case {
    std::string uid, seriesZone, recurrenceId;
  };
  const std::vector<Case> cases = {
      {"named-in-utc", "America/New_York", "RECURRENCE-ID:20270315T133000Z"},
      {"named-in-new-york", "America/New_York", "RECURRENCE-ID;TZID=America/New_York:20270315T093000"},
      {"named-in-tokyo", "America/New_York", "RECURRENCE-ID;TZID=Asia/Tokyo:20270315T223000"},
      {"named-floating", "America/New_York", "RECURRENCE-ID:20270315T093000"},
      // A zone the calendar has no definition of: EDS matches its wall time.
      {"named-in-an-unknown-zone", "America/New_York", "RECURRENCE-ID;TZID=Nowhere/Atlantis:20270315T093000"},
      {"series-now-in-chicago", "America/Chicago", "RECURRENCE-ID;TZID=America/New_York:20270315T093000"},
  };
  const Strings weeks = {"20270301T143000Z", "20270308T143000Z", "20270315T133000Z",
                         "20270322T133000Z", "20270329T133000Z", "20270405T133000Z"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uid);
    const bool chicago = c.seriesZone == "America/Chicago";
    const std::string zone = "TZID=" + c.seriesZone + ":";
    addAsAnotherApp(calendarOf({{"UID:" + c.uid, "DTSTART;" + zone + (chicago ? "20270301T083000" : "20270301T093000"),
                                 "DTEND;" + zone + (chicago ? "20270301T090000" : "20270301T100000"),
                                 "RRULE:FREQ=WEEKLY;COUNT=6", "SUMMARY:Sync"},
                                {"UID:" + c.uid, c.recurrenceId, "DTSTART;TZID=America/New_York:20270315T110000",
                                 "DTEND;TZID=America/New_York:20270315T113000", "SUMMARY:Sync moved"}}));
    ASSERT_EQ(keptLines(c.uid, "RECURRENCE-ID"), Strings{c.recurrenceId});
    const auto listed = occurrences(c.uid, local(2027, 3, 1), local(2027, 4, 6));
    Strings titles;
    for (const auto& e : listed) titles.push_back(e.title);
    ASSERT_EQ(titles, (Strings{"Sync", "Sync", "Sync moved", "Sync", "Sync", "Sync"}));
    EXPECT_EQ(utcText(static_cast<time_t>(dates::unixSeconds(listed[2].start))), "20270315T150000Z");

    EXPECT_EQ(run("delete_calendar_event", JSON::object({{"id", listed[2].id}, {"event", "Sync moved"}})),
              "Removed “Sync moved”.");
    Strings left = weeks;
    left.erase(left.begin() + 2);
    EXPECT_EQ(keptLines(c.uid, "EXDATE"), Strings{"EXDATE:20270315T133000Z"});
    EXPECT_EQ(keptLines(c.uid, "RECURRENCE-ID"), Strings{});
    Strings starts;
    for (const auto& e : occurrences(c.uid, local(2027, 3, 1), local(2027, 4, 6)))
      starts.push_back(utcText(static_cast<time_t>(dates::unixSeconds(e.start))));
    EXPECT_EQ(starts, left) << "Velmo";
    EXPECT_EQ(startsOf(expandedByEds(c.uid, year2027, year2028)), left) << "EDS";
    for (const char* machine : {"UTC", "Asia/Tokyo"})
      EXPECT_EQ(expandedBy("dateutil", machine, c.uid, year2027, year2028), left) << "dateutil in " << machine;
    for (const char* machine : {"Europe/Berlin", "UTC"})
      EXPECT_EQ(expandedBy("recurring", machine, c.uid, year2027, year2028), left)
          << "recurring-ical-events in " << machine;
  }
}

// Another app's weekly series in Room 1 with three weeks changed on their
// own: 8 March moved to the Tuesday with the series' texts, 15 March renamed
// "Demo", 22 March in Room 9 with notes of its own. Renamed, sent to Room 2
// and given new notes as a whole, the series takes along each text a
// changed week had kept from it, and leaves each text a week has of its own.
TEST(CalendarBridge, AWholeSeriesChangedTakesAlongTheTextsItsChangedOccurrencesKept) {
  grant(true);
  const std::string uid = "texts-follow";
  Strings series = weeklyInNewYork(uid);
  series.insert(series.end(), {"LOCATION:Room 1", "DESCRIPTION:Agenda"});
  const auto week = [&](const std::string& day, const std::string& startDay, const std::string& title,
                        const std::string& room, const std::string& notes) {
    return Strings{"UID:" + uid, "RECURRENCE-ID;TZID=America/New_York:202703" + day + "T093000",
                   "DTSTART;TZID=America/New_York:202703" + startDay + "T093000",
                   "DTEND;TZID=America/New_York:202703" + startDay + "T100000", "SUMMARY:" + title,
                   "LOCATION:" + room, "DESCRIPTION:" + notes};
  };
  addAsAnotherApp(calendarOf({series, week("08", "09", "Sync", "Room 1", "Agenda"),
                              week("15", "15", "Demo", "Room 1", "Agenda"),
                              week("22", "22", "Sync", "Room 9", "Bring the slides")}));
  EXPECT_EQ(run("edit_calendar_event", JSON::object({{"id", "system-calendar/" + uid + "/"},
                                                     {"event", "Sync"},
                                                     {"title", "Team sync"},
                                                     {"location", "Room 2"},
                                                     {"notes", "New agenda"}})),
            "“Team sync” is now Mar 1, 2027, 3:30 PM–4:00 PM.");
  Strings listed;
  for (const auto& e : occurrences(uid, local(2027, 3, 1), local(2027, 4, 6)))
    listed.push_back(e.title + " @ " + e.location + ": " + e.notes);
  EXPECT_EQ(listed, (Strings{"Team sync @ Room 2: New agenda", "Team sync @ Room 2: New agenda",
                             "Demo @ Room 2: New agenda", "Team sync @ Room 9: Bring the slides",
                             "Team sync @ Room 2: New agenda", "Team sync @ Room 2: New agenda"}));
  EXPECT_EQ(expandedByEds(uid, year2027, year2028),
            (Strings{"20270301T143000Z–20270301T150000Z Team sync", "20270309T143000Z–20270309T150000Z Team sync",
                     "20270315T133000Z–20270315T140000Z Demo", "20270322T133000Z–20270322T140000Z Team sync",
                     "20270329T133000Z–20270329T140000Z Team sync", "20270405T133000Z–20270405T140000Z Team sync"}));
  Strings locations = keptLines(uid, "LOCATION");
  std::sort(locations.begin(), locations.end());
  EXPECT_EQ(locations, (Strings{"LOCATION:Room 2", "LOCATION:Room 2", "LOCATION:Room 2", "LOCATION:Room 9"}));
  // Nothing doubled or lost for a reader outside EDS.
  EXPECT_EQ(expandedBy("recurring", "UTC", uid, year2027, year2028),
            (Strings{"20270301T143000Z", "20270309T143000Z", "20270315T133000Z", "20270322T133000Z",
                     "20270329T133000Z", "20270405T133000Z"}));
}

// A whole series removed by its own id goes with every occurrence, and the
// approval and the answer say so, and how often it repeated; one occurrence
// of it still reads as one event.
TEST(CalendarBridge, ARemovedSeriesIsSaidToBeOneThatRepeats) {
  grant(true);
  struct Case {
    std::string uid;
    Strings rules;
    std::string repeats;
  };
  const std::vector<Case> cases = {
      {"gone-weekly", {"RRULE:FREQ=WEEKLY;COUNT=52"}, "every week, 52 times"},
      {"gone-fortnightly", {"RRULE:FREQ=WEEKLY;INTERVAL=2;UNTIL=20270329T133000Z"}, "every 2 weeks until Mar 29, 2027"},
      {"gone-monthly", {"RRULE:FREQ=MONTHLY"}, "every month"},
      {"gone-on-weekdays", {"RRULE:FREQ=WEEKLY;BYDAY=MO,WE,FR;COUNT=12"},
       "every week on Monday, Wednesday and Friday, 12 times"},
      {"gone-last-friday", {"RRULE:FREQ=MONTHLY;BYDAY=-1FR"}, "every month"},
      {"gone-daily-once", {"RRULE:FREQ=DAILY;COUNT=1"}, "every day, once"},
      {"gone-on-dates", {"RDATE;TZID=America/New_York:20270310T093000,20270317T093000"}, "on dates of its own"},
  };
  std::vector<Strings> events;
  for (const auto& c : cases) {
    Strings lines = {"UID:" + c.uid, "SUMMARY:Sync", "DTSTART;TZID=America/New_York:20270301T093000",
                     "DTEND;TZID=America/New_York:20270301T100000"};
    lines.insert(lines.end(), c.rules.begin(), c.rules.end());
    events.push_back(lines);
  }
  addAsAnotherApp(calendarOf(events));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uid);
    const std::string id = "system-calendar/" + c.uid + "/";
    EXPECT_EQ(calendar_tools::approvalDetail("delete_calendar_event", JSON::object({{"id", id}})),
              "“Sync”, a repeating series (" + c.repeats + ") from Mar 1, 2027, 3:30 PM");
    EXPECT_EQ(run("delete_calendar_event", JSON::object({{"id", id}, {"event", "Sync"}})),
              "Removed the repeating series “Sync” (" + c.repeats + ") with all its occurrences.");
    EXPECT_EQ(keptByEds(c.uid), "");
    EXPECT_EQ(occurrences(c.uid, local(2027, 1, 1), local(2028, 1, 1)), std::vector<CalendarEvent>{});
  }
  // One occurrence of a series is one event.
  addAsAnotherApp(calendarOf({weeklyInNewYork("one-of-many")}));
  const auto weeks = occurrences("one-of-many", local(2027, 3, 1), local(2027, 4, 6));
  ASSERT_EQ(weeks.size(), 6u);
  EXPECT_EQ(calendar_tools::approvalDetail("delete_calendar_event", JSON::object({{"id", weeks[1].id}})),
            "“Sync”, Mar 8, 2027, 3:30 PM");
  EXPECT_EQ(run("delete_calendar_event", JSON::object({{"id", weeks[1].id}, {"event", "Sync"}})), "Removed “Sync”.");
  EXPECT_EQ(occurrences("one-of-many", local(2027, 3, 1), local(2027, 4, 6)).size(), 5u);
}

TEST(CalendarBridge, NotesInHtmlAndAlarmsAtATimeFollowAnEdit) {
  grant(true);
  addAsAnotherApp(calendarOf({{"UID:review", "DTSTART;TZID=Europe/Berlin:20270607T100000",
                               "DTEND;TZID=Europe/Berlin:20270607T110000", "SUMMARY:Review",
                               "DESCRIPTION:Old agenda", "X-ALT-DESC;FMTTYPE=text/html:<p>Old agenda</p>",
                               "BEGIN:VALARM", "ACTION:DISPLAY", "DESCRIPTION:Review",
                               "TRIGGER;VALUE=DATE-TIME:20270607T073000Z", "END:VALARM", "BEGIN:VALARM",
                               "ACTION:DISPLAY", "DESCRIPTION:Review", "TRIGGER:-PT15M", "END:VALARM"}}));
  const std::string id = "system-calendar/review/";
  const auto sorted = [](Strings lines) {
    std::sort(lines.begin(), lines.end());
    return lines;
  };
  EXPECT_EQ(run("edit_calendar_event", JSON::object({{"id", id}, {"event", "Review"}, {"notes", "New agenda"}})),
            "“Review” is now Jun 7, 2027, 10:00\u202FAM–11:00\u202FAM.");
  EXPECT_EQ(keptLines("review", "X-ALT-DESC"), Strings{});
  EXPECT_EQ(keptByEds("review").find("Old agenda"), std::string::npos) << keptByEds("review");
  EXPECT_EQ(CalendarBridge::store()->event(id)->notes, "New agenda");
  // A day and an hour later: the alarm at 9:30 goes to 10:30 the next day;
  // the one 15 minutes before follows by itself.
  EXPECT_EQ(run("edit_calendar_event", JSON::object({{"id", id}, {"event", "Review"}, {"start", "2027-06-08T11:00"}})),
            "“Review” is now Jun 8, 2027, 11:00\u202FAM–12:00\u202FPM.");
  EXPECT_EQ(sorted(keptLines("review", "TRIGGER")),
            sorted({"TRIGGER;VALUE=DATE-TIME:20270608T083000Z", "TRIGGER:-PT15M"}));

  // HTML notes alone, cleared with the notes.
  addAsAnotherApp(calendarOf({{"UID:html-only", "DTSTART:20270609T080000Z", "DTEND:20270609T090000Z",
                               "SUMMARY:Review", "X-ALT-DESC;FMTTYPE=text/html:<p>Old agenda</p>"}}));
  EXPECT_TRUE(run("edit_calendar_event",
                  JSON::object({{"id", "system-calendar/html-only/"}, {"event", "Review"}, {"notes", ""}}))
                  .starts_with("“Review” is now"));
  EXPECT_EQ(keptLines("html-only", "X-ALT-DESC"), Strings{});
}

TEST(CalendarBridge, AListThatIsCutSaysHowManyItLeftOut) {
  grant(true);
  addAsAnotherApp(calendarOf({{"UID:daily-log", "DTSTART;TZID=Europe/Berlin:20280101T080000",
                               "DTEND;TZID=Europe/Berlin:20280101T081500", "RRULE:FREQ=DAILY",
                               "SUMMARY:Daily log"}}));
  struct Case {
    const char* to;
    std::size_t lines;
    std::string last;
  };
  const std::vector<Case> cases = {
      // 60 days (2028 is a leap year): all of them.
      {"2028-02-29", 60, "Feb 29, 2028, 8:00\u202FAM–8:15\u202FAM: Daily log"},
      {"2028-03-01", 61, "1 more event from Mar 1, 2028 on isn't listed: list a shorter range to see it."},
      {"2028-07-31", 61, "153 more events from Mar 1, 2028 on aren't listed: list a shorter range to see them."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.to);
    const Strings lines = text::split(run("list_calendar_events", JSON::object({{"from", "2028-01-01"}, {"to", c.to}})),
                                      "\n");
    ASSERT_EQ(lines.size(), c.lines);
    EXPECT_TRUE(lines[59].starts_with("Feb 29, 2028, 8:00\u202FAM–8:15\u202FAM: Daily log [id: ")) << lines[59];
    EXPECT_TRUE(lines.back().starts_with(c.last)) << lines.back();
  }
}

TEST(CalendarBridge, AllDayEventsAreAnsweredByTheirDaysFirstToLast) {
  grant(true);
  // An all-day event's end is its last day, in adding as in editing.
  for (const char* name : {"add_calendar_event", "edit_calendar_event"})
    EXPECT_NE(tool(name)->definition().encodedString().find("For an all-day event, its last day (YYYY-MM-DD), not "
                                                            "the day after."),
              std::string::npos)
        << name;
  struct Case {
    JSON add;
    std::string added;
  };
  const std::vector<Case> cases = {
      {JSON::object({{"title", "Holiday"}, {"start", "2027-08-12"}}), "Added “Holiday” on Aug 12, 2027 (all day)."},
      {JSON::object({{"title", "Trip"}, {"start", "2027-08-16"}, {"end", "2027-08-22"}}),
       "Added “Trip” on Aug 16\u2009–\u200922, 2027 (all day)."},
      {JSON::object({{"title", "Hike"}, {"start", "2027-08-30"}, {"end", "2027-09-02"}}),
       "Added “Hike” on Aug 30\u2009–\u2009Sep 2, 2027 (all day)."},
      {JSON::object({{"title", "Summit"}, {"start", "2027-08-24T09:00"}, {"end", "2027-08-26T17:00"}}),
       "Added “Summit” on Aug 24, 2027, 9:00\u202FAM–Aug 26, 2027, 5:00\u202FPM."},
      {JSON::object({{"title", "Dinner"}, {"start", "2027-08-27T19:00"}}),
       "Added “Dinner” on Aug 27, 2027, 7:00\u202FPM."},
  };
  for (const auto& c : cases) EXPECT_EQ(run("add_calendar_event", c.add), c.added);
  const auto idOfTitle = [](const std::string& title) { return idOf(title, local(2027, 8, 1), local(2027, 9, 30)); };
  EXPECT_EQ(CalendarBridge::store()->event(idOfTitle("Trip"))->end, local(2027, 8, 23));
  EXPECT_EQ(run("list_calendar_events", JSON::object({{"from", "2027-08-10"}, {"to", "2027-09-05"}})),
            "Aug 12, 2027 (all day): Holiday [id: " + idOfTitle("Holiday") + "]\n" +
                "Aug 16\u2009–\u200922, 2027 (all day): Trip [id: " + idOfTitle("Trip") + "]\n" +
                "Aug 24, 2027, 9:00\u202FAM–Aug 26, 2027, 5:00\u202FPM: Summit [id: " + idOfTitle("Summit") + "]\n" +
                "Aug 27, 2027, 7:00\u202FPM–8:00\u202FPM: Dinner [id: " + idOfTitle("Dinner") + "]\n" +
                "Aug 30\u2009–\u2009Sep 2, 2027 (all day): Hike [id: " + idOfTitle("Hike") + "]");
  struct Edit {
    const char* end;
    std::string answer;
  };
  for (const auto& e : std::vector<Edit>{{"2027-08-23", "“Trip” is now Aug 16\u2009–\u200923, 2027 (all day)."},
                                         {"2027-08-16", "“Trip” is now Aug 16, 2027 (all day)."},
                                         {"2027-08-15", "failed: The end has to be after the start."}})
    EXPECT_EQ(run("edit_calendar_event", JSON::object({{"id", idOfTitle("Trip")}, {"event", "Trip"}, {"end", e.end}})),
              e.answer);
}


// A whole series moved takes its rules along: its extra dates (RDATE), the
// end of its rule (UNTIL, else its last occurrences would fall after it and
// be lost) and a weekly rule's days, as another app wrote them. A rule tied
// to days of the month or to hours can't follow a move to another day or
// hour: that move is refused and nothing changes, while a move the rule can
// follow is made.
TEST(CalendarBridge, AWholeSeriesMovedTakesItsRulesAlong) {
  grant(true);
  const std::string start = "DTSTART;TZID=America/New_York:20270301T093000";
  const std::string end = "DTEND;TZID=America/New_York:20270301T100000";
  struct Case {
    std::string uid;
    Strings rules;
    const char* moveTo;  // a new start, in Berlin
    std::string answer;
    Strings starts;  // of the occurrences EDS expands then, in UTC
  };
  const std::string moved = "“Sync” is now Mar 1, 2027, 4:30\u202FPM–5:00\u202FPM.";
  const std::string refused =
      "error: This repeating event can't be moved to another day or hour: its rule names the days or hours it "
      "repeats on. Move its occurrences one at a time, or change the series in a calendar app.";
  const std::vector<Case> cases = {
      {"with-rdate",
       {"RRULE:FREQ=WEEKLY;COUNT=3", "RDATE;TZID=America/New_York:20270303T093000"},
       "2027-03-01T16:30",
       moved,
       {"20270301T153000Z", "20270303T153000Z", "20270308T153000Z", "20270315T143000Z"}},
      {"with-periods",
       {"RRULE:FREQ=WEEKLY;COUNT=2", "RDATE;VALUE=PERIOD:20270303T143000Z/PT30M,20270304T143000Z/20270304T150000Z"},
       "2027-03-01T16:30",
       moved,
       {"20270301T153000Z", "20270303T153000Z", "20270304T153000Z", "20270308T153000Z"}},
      {"with-until",
       {"RRULE:FREQ=WEEKLY;UNTIL=20270322T133000Z"},
       "2027-03-01T16:30",
       moved,
       {"20270301T153000Z", "20270308T153000Z", "20270315T143000Z", "20270322T143000Z"}},
      {"on-weekdays",
       {"RRULE:FREQ=WEEKLY;COUNT=4;BYDAY=MO,WE"},
       "2027-03-02T15:30",
       "“Sync” is now Mar 2, 2027, 3:30\u202FPM–4:00\u202FPM.",
       {"20270302T143000Z", "20270304T143000Z", "20270309T143000Z", "20270311T143000Z"}},
      {"on-weekdays-earlier",
       {"RRULE:FREQ=WEEKLY;COUNT=4;BYDAY=MO,WE"},
       "2027-02-28T15:30",
       "“Sync” is now Feb 28, 2027, 3:30\u202FPM–4:00\u202FPM.",
       {"20270228T143000Z", "20270302T143000Z", "20270307T143000Z", "20270309T143000Z"}},
      // Every other week: its weeks turn too, so no day lands in a week off.
      {"every-other-week",
       {"RRULE:FREQ=WEEKLY;INTERVAL=2;COUNT=4;BYDAY=MO,TH"},
       "2027-03-05T15:30",
       "“Sync” is now Mar 5, 2027, 3:30\u202FPM–4:00\u202FPM.",
       {"20270305T143000Z", "20270308T143000Z", "20270319T133000Z", "20270322T133000Z"}},
      {"on-the-first",
       {"RRULE:FREQ=MONTHLY;COUNT=3;BYMONTHDAY=1"},
       "2027-03-02T15:30",
       refused,
       {"20270301T143000Z", "20270401T133000Z", "20270501T133000Z"}},
      {"on-the-first-monday",
       {"RRULE:FREQ=MONTHLY;COUNT=3;BYDAY=1MO"},
       "2027-03-08T15:30",
       refused,
       {"20270301T143000Z", "20270405T133000Z", "20270503T133000Z"}},
      {"at-set-hours",
       {"RRULE:FREQ=DAILY;COUNT=4;BYHOUR=9,15"},
       "2027-03-01T16:30",
       refused,
       {"20270301T143000Z", "20270301T203000Z", "20270302T143000Z", "20270302T203000Z"}},
      {"on-the-first-later",
       {"RRULE:FREQ=MONTHLY;COUNT=3;BYMONTHDAY=1"},
       "2027-03-01T16:30",
       moved,
       {"20270301T153000Z", "20270401T143000Z", "20270501T143000Z"}},
  };
  std::vector<Strings> events;
  for (const auto& c : cases) {
    Strings lines = {"UID:" + c.uid, "SUMMARY:Sync", start, end};
    lines.insert(lines.end(), c.rules.begin(), c.rules.end());
    events.push_back(lines);
  }
  addAsAnotherApp(calendarOf(events));
  // Written all day, to end on a day.
  addAsAnotherApp(calendarOf({{"UID:days-until", "SUMMARY:Sync", "DTSTART;VALUE=DATE:20270301",
                               "DTEND;VALUE=DATE:20270302", "RRULE:FREQ=WEEKLY;UNTIL=20270322"}}));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uid);
    const Strings before = keptLines(c.uid, "RRULE");
    EXPECT_EQ(run("edit_calendar_event",
                  JSON::object({{"id", "system-calendar/" + c.uid + "/"}, {"event", "Sync"}, {"start", c.moveTo}})),
              c.answer);
    EXPECT_EQ(startsOf(expandedByEds(c.uid, year2027, year2028)), c.starts);
    if (c.answer.starts_with("error")) {
      EXPECT_EQ(keptLines(c.uid, "RRULE"), before);
    }
  }
  EXPECT_EQ(run("edit_calendar_event",
                JSON::object({{"id", "system-calendar/days-until/"}, {"event", "Sync"}, {"start", "2027-03-02"}})),
            "“Sync” is now Mar 2, 2027 (all day).");
  EXPECT_EQ(startsOf(expandedByEds("days-until", year2027, year2028)),
            (Strings{"20270301T230000Z", "20270308T230000Z", "20270315T230000Z", "20270322T230000Z"}));
}

// An event that would end before it starts is refused, as a change to one
// is, instead of being written into the calendar as added; an end at its
// very start (a moment) and an all-day event of one day are added.
TEST(CalendarBridge, AnEventThatWouldEndBeforeItStartsIsNotAdded) {
  grant(true);
  struct Case {
    const char* title;
    const char* start;
    const char* end;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"Backwards", "2027-09-10T15:00", "2027-09-10T14:00", "failed: The end has to be after the start."},
      {"Backwards days", "2027-09-16", "2027-09-14", "failed: The end has to be after the start."},
      {"Moment", "2027-09-11T15:00", "2027-09-11T15:00", "Added “Moment” on Sep 11, 2027, 3:00\u202FPM."},
      {"One day", "2027-09-12", "2027-09-12", "Added “One day” on Sep 12, 2027 (all day)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(run("add_calendar_event", JSON::object({{"title", c.title}, {"start", c.start}, {"end", c.end}})),
              c.answer);
    EXPECT_EQ(idOf(c.title, local(2027, 9, 1), local(2027, 9, 30)).empty(), c.answer.starts_with("failed"));
  }
}

}  // namespace
}  // namespace velmo
