#include "core/spaces.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "core/text.h"
#include "core/uuid.h"

using namespace velmo;

namespace VELMO_UNITY_ID {

// --- Assistants ------------------------------------------------------------------

Assistant makeAssistant(std::string name, std::string instructions = "Be brief.") {
  Assistant a;
  a.id = uuid::make();
  a.name = std::move(name);
  a.instructions = std::move(instructions);
  a.character = "cat";
  a.effect = "none";
  return a;
}

TEST(Assistant, HandleIsTheNamesSlug) {
  struct Case {
    std::string name;
    std::string handle;
  } cases[] = {
      {"Café Writer!", "cafe-writer"}, {"  Ops  Team  ", "ops-team"}, {"R2-D2", "r2-d2"},
      {"\U0001F916", ""},              {"Écrivain Ñandú", "ecrivain-nandu"}, {"Writer", "writer"},
  };
  for (const auto& c : cases) EXPECT_EQ(makeAssistant(c.name).handle(), c.handle) << c.name;
}

TEST(Assistant, PromptBlockKeepsNameAndInstructionsAsStored) {
  EXPECT_EQ(makeAssistant(" Max ", "  Answer in haiku.").promptBlock(),
            "You are  Max , one of the user's assistants in Velmo. Stay in this role:\n  Answer in haiku.");
  EXPECT_EQ(makeAssistant("Max", "").promptBlock(),
            "You are Max, one of the user's assistants in Velmo. Stay in this role:\n");
}

TEST(Assistant, StartersAreBuiltOnceWithTheirTexts) {
  const auto& first = Assistant::starters();
  const auto& again = Assistant::starters();
  EXPECT_EQ(&first, &again);
  ASSERT_EQ(first.size(), 4u);
  const char* handles[] = {"writer", "coder", "tutor", "translator"};
  const char* characters[] = {"cat", "bot", "panda", "penguin"};
  const char* effects[] = {"sparkles", "none", "none", "ripple"};
  std::set<std::string> ids;
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(first[i].handle(), handles[i]);
    EXPECT_EQ(first[i].character, characters[i]);
    EXPECT_EQ(first[i].effect, effects[i]);
    EXPECT_FALSE(first[i].provider || first[i].model || first[i].webSearch);
    EXPECT_TRUE(uuid::parse(first[i].id).has_value());
    ids.insert(first[i].id);
  }
  EXPECT_EQ(ids.size(), 4u);
  EXPECT_EQ(first[3].instructions,
            "You translate. Reply with only the translation, keeping tone, formatting and names. If the target "
            "language isn't clear, translate into English, or from English into the user's language.");
  EXPECT_EQ(first[1].instructions,
            "You are a senior engineer. Answer with working code first, then a short why. Prefer small, safe "
            "changes, point out bugs and edge cases, and say which language and versions you assume.");
}

TEST(Assistant, JSONFormRoundTripsAndOmitsAbsentFields) {
  Assistant a = makeAssistant("Writer");
  a.id = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
  JSON json = a.toJSON();
  EXPECT_EQ(json.encodedString(),
            R"({"character":"cat","effect":"none","id":"6F9619FF-8B86-D011-B42D-00C04FC964FF",)"
            R"("instructions":"Be brief.","name":"Writer"})");
  EXPECT_EQ(Assistant::fromJSON(json), a);

  a.provider = Provider::openRouter;
  a.model = "";
  a.webSearch = false;
  json = a.toJSON();
  EXPECT_EQ(json["provider"], JSON("openRouter"));
  EXPECT_EQ(json["webSearch"], JSON(false));
  EXPECT_EQ(Assistant::fromJSON(json), a);

  // Lower-case ids read; null optionals read as absent; unknown keys are ignored.
  const auto read = Assistant::fromJSON(JSON::parse(
      R"({"id":"6f9619ff-8b86-d011-b42d-00c04fc964ff","name":"N","instructions":"","character":"cat",)"
      R"("effect":"none","provider":null,"model":null,"webSearch":null,"colour":"red"})"));
  EXPECT_EQ(read.id, "6F9619FF-8B86-D011-B42D-00C04FC964FF");
  EXPECT_FALSE(read.provider || read.model || read.webSearch);
}

TEST(Assistant, UnreadableRecordsFailTheWholeList) {
  const std::string good =
      R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","name":"N","instructions":"","character":"cat","effect":"none"})";
  EXPECT_EQ(Assistant::listFromJSON(JSON::parse("[" + good + "," + good + "]")).size(), 2u);
  const char* bad[] = {
      R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","name":"N","instructions":"","effect":"none"})",  // no character
      R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","name":"N","instructions":"","character":null,"effect":"none"})",
      R"({"id":"not-a-uuid","name":"N","instructions":"","character":"cat","effect":"none"})",
      R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","name":1,"instructions":"","character":"cat","effect":"none"})",
      R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","name":"N","instructions":"","character":"cat","effect":"none","provider":"openai"})",
      R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","name":"N","instructions":"","character":"cat","effect":"none","webSearch":1})",
      R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","name":"N","instructions":"","character":"cat","effect":"none","model":5})",
      R"([])",
  };
  for (const char* b : bad) {
    SCOPED_TRACE(b);
    EXPECT_THROW(Assistant::fromJSON(JSON::parse(b)), JSONError);
    EXPECT_THROW(Assistant::listFromJSON(JSON::parse("[" + good + "," + b + "]")), JSONError);
  }
  EXPECT_THROW(Assistant::listFromJSON(JSON::parse("{}")), JSONError);
}

// --- Projects --------------------------------------------------------------------

Project makeProject(std::string name, std::string notes = "") {
  Project p;
  p.id = uuid::make();
  p.name = std::move(name);
  p.instructions = std::move(notes);
  return p;
}

// "The user is working in the project “" (36) + name + "”." (2)
std::string nameForHeader(std::size_t headerLength) { return std::string(headerLength - 38, 'P'); }

TEST(Project, HeaderAndNotes) {
  EXPECT_EQ(makeProject("Atlas").promptBlock({}, 1000), "The user is working in the project \u201CAtlas\u201D.");
  EXPECT_EQ(makeProject("Atlas", "   \n\t").promptBlock({}, 1000), "The user is working in the project \u201CAtlas\u201D.");
  EXPECT_EQ(makeProject("Atlas", "  keep it short").promptBlock({}, 1000),
            "The user is working in the project \u201CAtlas\u201D. Their notes for it:\n  keep it short");
}

TEST(Project, FileBlocksFitTheBudget) {
  const Project p = makeProject(nameForHeader(40));
  const std::string header = p.promptBlock({}, 0);
  ASSERT_EQ(text::graphemeCount(header), 40u);

  // Limit 300: budget 260; the first file is cut to 160 characters, the second left out.
  const std::string big(500, 'x');
  const std::string got = p.promptBlock({{"a.txt", big}, {"b.txt", "small"}}, 300);
  EXPECT_EQ(got, header + "\n\n<project_file name=\"a.txt\">\n" + std::string(160, 'x') +
                     "\n\u2026 (cut)\n</project_file>");
  EXPECT_LE(text::graphemeCount(got), 300u);

  // A limit below the header gives no file blocks.
  EXPECT_EQ(p.promptBlock({{"a.txt", "hi"}}, 10), header);
  EXPECT_EQ(p.promptBlock({{"a.txt", "hi"}}, -5), header);

  // Budget exactly 200 takes no file; 201 takes one.
  EXPECT_EQ(p.promptBlock({{"a.txt", "hi"}}, 240), header);
  EXPECT_EQ(p.promptBlock({{"a.txt", "hi"}}, 241), header + "\n\n<project_file name=\"a.txt\">\nhi\n</project_file>");
}

TEST(Project, CutCountsUserPerceivedCharacters) {
  const Project p = makeProject(nameForHeader(40));
  const std::string header = p.promptBlock({}, 0);
  // Budget 260: a text of exactly 160 characters is kept whole, 161 is cut.
  const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";  // one character, many bytes
  std::string exact;
  for (int i = 0; i < 160; ++i) exact += family;
  EXPECT_EQ(p.promptBlock({{"f", exact}}, 300), header + "\n\n<project_file name=\"f\">\n" + exact + "\n</project_file>");
  const std::string over = exact + "e\u0301";
  EXPECT_EQ(p.promptBlock({{"f", over}}, 300),
            header + "\n\n<project_file name=\"f\">\n" + exact + "\n\u2026 (cut)\n</project_file>");

  // Several small files all fit while the budget stays above 200.
  const std::string two = p.promptBlock({{"1", "a"}, {"2", "b"}, {"3", "c"}}, 40 + 201 + 44);
  EXPECT_NE(two.find("name=\"2\""), std::string::npos);
  EXPECT_EQ(two.find("name=\"3\""), std::string::npos);
}

TEST(Project, JSONForm) {
  Project p = makeProject("Atlas", "notes");
  p.files = {"/tmp/a.md", "/tmp/b.md"};
  EXPECT_FALSE(p.toJSON().contains("assistantID"));
  EXPECT_EQ(Project::fromJSON(p.toJSON()), p);
  p.assistantID = uuid::make();
  EXPECT_EQ(Project::fromJSON(p.toJSON()), p);

  JSON bad = p.toJSON();
  bad.set("files", JSON::array({"a", 3}));
  EXPECT_THROW(Project::fromJSON(bad), JSONError);
  bad = p.toJSON();
  bad.erase("files");
  EXPECT_THROW(Project::fromJSON(bad), JSONError);
  bad = p.toJSON();
  bad.set("assistantID", "nope");
  EXPECT_THROW(Project::fromJSON(bad), JSONError);
}

// --- Model choices -------------------------------------------------------------------

TEST(ModelChoice, LabelAndJSON) {
  ModelChoice c{uuid::make(), Provider::local, ""};
  EXPECT_EQ(c.label(), "Local");
  c.provider = Provider::chatGPT;
  EXPECT_EQ(c.label(), "ChatGPT plan");
  c.model = "gpt-5";
  EXPECT_EQ(c.label(), "gpt-5");
  c.model = " ";
  EXPECT_EQ(c.label(), " ");
  EXPECT_EQ(ModelChoice::fromJSON(c.toJSON()), c);

  ModelChoice twin = c;
  twin.id = uuid::make();
  EXPECT_FALSE(twin == c);
  EXPECT_NE(ModelChoice::Hash{}(twin), ModelChoice::Hash{}(c));

  for (const char* bad : {R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","provider":"gemini","model":""})",
                          R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","provider":"local"})",
                          R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","model":"x"})"}) {
    EXPECT_THROW(ModelChoice::fromJSON(JSON::parse(bad)), JSONError) << bad;
  }
}

// --- Routines ----------------------------------------------------------------------

const dates::Calendar berlin("Europe/Berlin", "de_DE");

dates::TimePoint at(int y, int mo, int d, int h, int mi, int s = 0, const dates::Calendar& cal = berlin) {
  return *cal.date(y, mo, d, h, mi, s);
}

std::string iso(std::optional<dates::TimePoint> t) { return t ? dates::iso8601(*t) : "absent"; }

Routine weekdayRoutine() {
  Routine r;
  r.id = uuid::make();
  r.name = "Brief";
  r.prompt = "Brief me.";
  r.hour = 8;
  r.minute = 30;
  r.weekdays = {2, 3, 4, 5, 6};
  r.enabled = true;
  return r;
}

// 2025-03-24 is a Monday (Berlin is on UTC+1 then: 8:30 is 07:30Z).
TEST(Routine, DueAndNextRunOnAWeek) {
  struct Case {
    const char* what;
    dates::TimePoint now;
    std::optional<dates::TimePoint> lastRun;
    bool due;
    std::string next;
  } cases[] = {
      {"Monday 8:29, never run", at(2025, 3, 24, 8, 29), std::nullopt, false, "2025-03-24T07:30:00Z"},
      {"Monday 8:30 exactly", at(2025, 3, 24, 8, 30), std::nullopt, true, "2025-03-24T07:30:00Z"},
      {"Monday 9:00, ran Friday", at(2025, 3, 24, 9, 0), at(2025, 3, 21, 8, 30), true, "2025-03-24T07:30:00Z"},
      {"Monday 9:00, ran 8:31", at(2025, 3, 24, 9, 0), at(2025, 3, 24, 8, 31), false, "2025-03-25T07:30:00Z"},
      {"Monday 9:00, ran 8:30:00", at(2025, 3, 24, 9, 0), at(2025, 3, 24, 8, 30), false, "2025-03-25T07:30:00Z"},
      {"Friday 18:00, ran 8:30", at(2025, 3, 28, 18, 0), at(2025, 3, 28, 8, 30), false, "2025-03-31T06:30:00Z"},
      {"Saturday 10:00", at(2025, 3, 29, 10, 0), std::nullopt, false, "2025-03-31T06:30:00Z"},
      {"Monday 23:59, missed all day", at(2025, 3, 24, 23, 59), std::nullopt, true, "2025-03-24T07:30:00Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Routine r = weekdayRoutine();
    r.lastRun = c.lastRun;
    EXPECT_EQ(r.isDue(c.now, berlin), c.due);
    EXPECT_EQ(iso(r.nextRun(c.now, berlin)), c.next);
  }
}

TEST(Routine, SingleDayDisabledEmptyAndBlank) {
  Routine monday = weekdayRoutine();
  monday.weekdays = {2, 2};
  monday.lastRun = at(2025, 3, 24, 8, 30);
  EXPECT_EQ(iso(monday.nextRun(at(2025, 3, 24, 9, 0), berlin)), "2025-03-31T06:30:00Z");

  Routine off = weekdayRoutine();
  off.enabled = false;
  EXPECT_FALSE(off.isDue(at(2025, 3, 24, 9, 0), berlin));
  EXPECT_EQ(iso(off.nextRun(at(2025, 3, 24, 9, 0), berlin)), "absent");

  Routine none = weekdayRoutine();
  none.weekdays = {};
  EXPECT_FALSE(none.isDue(at(2025, 3, 24, 9, 0), berlin));
  EXPECT_EQ(iso(none.nextRun(at(2025, 3, 24, 9, 0), berlin)), "absent");

  Routine blank = weekdayRoutine();
  blank.prompt = "  \n\t ";
  EXPECT_FALSE(blank.isDue(at(2025, 3, 24, 9, 0), berlin));
  EXPECT_EQ(iso(blank.nextRun(at(2025, 3, 24, 9, 0), berlin)), "2025-03-25T07:30:00Z");

  Routine impossible = weekdayRoutine();
  impossible.hour = 24;
  EXPECT_EQ(iso(impossible.time(at(2025, 3, 24, 9, 0), berlin)), "absent");
  EXPECT_FALSE(impossible.isDue(at(2025, 3, 24, 23, 0), berlin));
  EXPECT_EQ(iso(impossible.nextRun(at(2025, 3, 24, 9, 0), berlin)), "absent");
}

TEST(Routine, ClockChangesInBerlin) {
  Routine r = weekdayRoutine();
  r.weekdays = {1, 2, 3, 4, 5, 6, 7};

  // 2025-03-30: 2:00 jumps to 3:00. A 2:30 routine runs at the first time that exists, 3:00 CEST.
  r.hour = 2;
  EXPECT_EQ(iso(r.time(at(2025, 3, 30, 12, 0), berlin)), "2025-03-30T01:00:00Z");
  r.lastRun = at(2025, 3, 29, 2, 30);  // today's run done
  EXPECT_EQ(iso(r.nextRun(at(2025, 3, 29, 23, 0), berlin)), "2025-03-30T01:00:00Z");
  r.lastRun.reset();
  EXPECT_FALSE(r.isDue(at(2025, 3, 30, 1, 59, 59), berlin));
  EXPECT_TRUE(r.isDue(at(2025, 3, 30, 3, 0), berlin));
  // 2025-10-26: 3:00 falls back to 2:00. 2:30 happens twice; the first one counts.
  EXPECT_EQ(iso(r.time(at(2025, 10, 26, 12, 0), berlin)), "2025-10-26T00:30:00Z");
  EXPECT_TRUE(r.isDue(dates::fromUnixSeconds(1761438600), berlin));  // the first 2:30 (CEST)
  r.lastRun = dates::fromUnixSeconds(1761438600);
  EXPECT_FALSE(r.isDue(dates::fromUnixSeconds(1761442200), berlin));  // the second 2:30 (CET): already run

  // 8:30 on the days around both changes: the day is 23 or 25 hours long.
  // Each time after that day's run has happened.
  r.hour = 8;
  const auto nextAfterRun = [&](int month, int day) {
    r.lastRun = at(2025, month, day, 8, 45);
    return iso(r.nextRun(at(2025, month, day, 9, 0), berlin));
  };
  EXPECT_EQ(nextAfterRun(3, 29), "2025-03-30T06:30:00Z");
  EXPECT_EQ(nextAfterRun(3, 30), "2025-03-31T06:30:00Z");
  EXPECT_EQ(nextAfterRun(10, 25), "2025-10-26T07:30:00Z");
  EXPECT_EQ(nextAfterRun(10, 26), "2025-10-27T07:30:00Z");
}

// Every day of 2025 in three zones, against Python's zoneinfo: the routine's
// time at 00:00, 02:30 and 08:30, with skipped times moved to the next wall
// time that exists and repeated ones taken the first time.
TEST(Routine, TimesAgreeWithZoneinfoAllYear) {
  const char* script = R"PY(
import datetime as dt, zoneinfo
utc = dt.timezone.utc
for zone in ("Europe/Berlin", "America/New_York", "Australia/Sydney"):
    z = zoneinfo.ZoneInfo(zone)
    day = dt.date(2025, 1, 1)
    while day.year == 2025:
        for h, m in ((0, 0), (2, 30), (8, 30)):
            wall = dt.datetime(day.year, day.month, day.day, h, m)
            while True:
                local = wall.replace(tzinfo=z, fold=0)
                if local.astimezone(utc).astimezone(z).replace(tzinfo=None) == wall:
                    break
                wall += dt.timedelta(minutes=1)
            print(zone, day.isoformat(), h, m, int(local.astimezone(utc).timestamp()))
        day += dt.timedelta(days=1)
)PY";
  const std::string command = "/usr/bin/python3 -c '" + std::string(script) + "'";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  ASSERT_TRUE(pipe);
  std::string output;
  char buffer[4096];
  while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe.get())) output.append(buffer, n);

  Routine r = weekdayRoutine();
  r.weekdays = {1, 2, 3, 4, 5, 6, 7};
  std::istringstream lines(output);
  std::string zone, date;
  int hour, minute;
  long long expected;
  int checked = 0;
  while (lines >> zone >> date >> hour >> minute >> expected) {
    const dates::Calendar cal(zone, "en_US");
    const int y = std::stoi(date.substr(0, 4)), mo = std::stoi(date.substr(5, 2)), d = std::stoi(date.substr(8, 2));
    r.hour = hour;
    r.minute = minute;
    const auto noon = cal.date(y, mo, d, 12, 0);
    ASSERT_TRUE(noon.has_value());
    const auto t = r.time(*noon, cal);
    ASSERT_TRUE(t.has_value()) << zone << " " << date;
    EXPECT_EQ(dates::unixSeconds(*t), static_cast<double>(expected)) << zone << " " << date << " " << hour;
    ++checked;
  }
  EXPECT_EQ(checked, 3 * 365 * 3);
}

TEST(Routine, StartersAndJSON) {
  const auto& starters = Routine::starters();
  ASSERT_EQ(starters.size(), 2u);
  EXPECT_EQ(&starters, &Routine::starters());
  EXPECT_EQ(starters[0].name, "Morning brief");
  EXPECT_EQ(starters[0].hour * 60 + starters[0].minute, 8 * 60 + 30);
  EXPECT_EQ(starters[1].name, "End-of-day recap");
  EXPECT_EQ(starters[1].hour * 60 + starters[1].minute, 17 * 60 + 30);
  EXPECT_EQ(starters[1].prompt,
            "Recap my day: the meetings I had today and what was decided, and what's still open for tomorrow. "
            "Keep it short.");
  for (const auto& s : starters) {
    EXPECT_FALSE(s.enabled);
    EXPECT_EQ(s.weekdays, (std::vector<int>{2, 3, 4, 5, 6}));
    EXPECT_FALSE(s.assistantID || s.lastRun);
    EXPECT_EQ(Routine::fromJSON(s.toJSON()), s);
  }

  Routine r = weekdayRoutine();
  r.lastRun = dates::fromSecondsSinceReferenceDate(764000000.25);
  r.assistantID = uuid::make();
  const JSON json = r.toJSON();
  EXPECT_EQ(json["lastRun"], JSON::number(764000000.25));
  EXPECT_EQ(json["hour"], JSON(8));
  EXPECT_EQ(Routine::fromJSON(json), r);
}

TEST(Routine, DecodingIsTypeStrict) {
  const std::string base =
      R"("id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","name":"N","prompt":"P","enabled":true)";
  const auto read = [&](const std::string& rest) { return Routine::fromJSON(JSON::parse("{" + base + "," + rest + "}")); };

  const Routine r = read(R"("hour":8.0,"minute":30,"weekdays":[2,6,2.0],"assistantID":null,"lastRun":null)");
  EXPECT_EQ(r.hour, 8);
  EXPECT_EQ(r.weekdays, (std::vector<int>{2, 6, 2}));
  EXPECT_FALSE(r.assistantID || r.lastRun);
  EXPECT_EQ(read(R"("hour":24,"minute":0,"weekdays":[])").hour, 24);  // stored as is; it just never runs

  for (const char* bad : {R"("hour":8.5,"minute":30,"weekdays":[2])", R"("hour":"8","minute":30,"weekdays":[2])",
                          R"("hour":8,"minute":30,"weekdays":[2,"3"])", R"("hour":8,"minute":30,"weekdays":[2.5])",
                          R"("hour":8,"minute":30,"weekdays":2)", R"("hour":8,"weekdays":[2])",
                          R"("hour":8,"minute":30,"weekdays":[2],"lastRun":"2025-01-01T00:00:00Z")",
                          R"("hour":8,"minute":30,"weekdays":[2],"assistantID":"x")",
                          R"("hour":1e12,"minute":30,"weekdays":[2])"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(read(bad), JSONError);
  }
  JSON noEnabled = weekdayRoutine().toJSON();
  noEnabled.erase("enabled");
  EXPECT_THROW(Routine::fromJSON(noEnabled), JSONError);
  EXPECT_THROW(Routine::listFromJSON(JSON::array({weekdayRoutine().toJSON(), noEnabled})), JSONError);
  EXPECT_EQ(Routine::listFromJSON(Routine::listToJSON(Routine::starters())), Routine::starters());
}

}  // namespace
