#include "core/tool_call.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "core/json.h"

namespace velmo {
namespace VELMO_UNITY_ID {


TEST(ToolCall, Summary) {
  struct Case {
    const char* name;
    JSON arguments;
    const char* summary;
  };
  const JSON one = JSON::array({"/a/x.txt"});
  const JSON two = JSON::array({"/a/x.txt", "/b/y"});
  const std::vector<Case> cases = {
      // One row per tool name.
      {"bash", JSON::object({{"command", "ls -la"}}), "Run: ls -la"},
      {"write_file", JSON::object({{"path", "a.txt"}, {"content", "one\ntwo\n"}}), "Write a.txt (3 lines)"},
      {"edit_file", JSON::object({{"path", "src/main.c"}}), "Edit src/main.c"},
      {"read_file", JSON::object({{"path", "notes.md"}}), "Read notes.md"},
      {"list_directory", JSON::object({{"path", "src"}}), "List src"},
      {"view_image", JSON::object({{"path", "pic.png"}}), "View pic.png"},
      {"draft_email", JSON::object({{"to", JSON::array({"a@x.com", 5, "b@y.org"})}, {"subject", "Hi"}}),
       "Draft an email to a@x.com, b@y.org: “Hi”"},
      {"add_calendar_event", JSON::object({{"title", "Lunch"}, {"start", "2025-05-01 12:00"}}),
       "Add “Lunch” to Calendar, 2025-05-01 12:00"},
      {"add_reminder", JSON::object({{"title", "Call Bo"}, {"due", "tomorrow 9:00"}}),
       "Add the reminder “Call Bo”, due tomorrow 9:00"},
      {"run_shortcut", JSON::object({{"name", "Morning"}}), "Run the Shortcut “Morning”"},
      {"open", JSON::object({{"target", "https://example.com"}}), "Open https://example.com"},
      {"remember", JSON::object({{"fact", "likes tea"}}), "Remember: likes tea"},
      {"forget", JSON::object({{"fact", "likes tea"}}), "Forget: likes tea"},
      {"search_my_stuff", JSON::object({{"query", "taxes"}}), "Search for “taxes”"},
      {"list_calendar_events", JSON::object({{"from", "today"}}), "Look at the calendar"},
      {"edit_calendar_event",
       JSON::object({{"event", "Standup"},
                  {"start", "10:00"},
                  {"title", "Sync"},
                  {"end", "11:00"},
                  {"location", "Room 2"},
                  {"notes", "bring slides"}}),
       "Change “Standup”: move it to 10:00, rename it “Sync”, change when it ends, change the location, "
       "change the notes"},
      {"delete_calendar_event", JSON::object({{"event", "Standup"}}), "Remove “Standup” from Calendar"},
      {"find_free_time", JSON::object({}), "Look for free time in the calendar"},
      {"list_shortcuts", JSON::object({}), "List Shortcuts"},
      {"read_link", JSON::object({{"url", "https://e.com/a"}}), "Read the page https://e.com/a"},
      {"run_python", JSON::object({{"code", "1+1"}}), "Run a Python calculation"},
      {"find_notes", JSON::object({{"query", "recipes"}}), "Search Gnote for “recipes”"},
      {"create_note", JSON::object({{"title", "Ideas"}}), "Create the note “Ideas” in Gnote"},
      {"list_unread_mail", JSON::object({}), "Look at unread mail"},
      {"read_mail", JSON::object({{"id", "7"}}), "Read an email"},
      {"draft_reply", JSON::object({{"subject", "Re: plan"}, {"reply_all", true}}),
       "Open a reply to “Re: plan” in the user's mail app (reply all)"},
      {"create_folder", JSON::object({{"path", "~/New"}}), "Create the folder ~/New"},
      {"rename_files", JSON::object({{"renames", JSON::array({JSON::object({{"path", "/a/b/old.txt"}, {"new_name", "new.txt"}})})}}),
       "Rename old.txt to new.txt"},
      {"find_files", JSON::object({{"query", "invoice"}}), "Search this computer for “invoice”"},
      {"read_document", JSON::object({{"path", "/home/u/Docs/report.pdf"}}), "Read report.pdf"},
      {"move_files", JSON::object({{"paths", one}, {"destination", "/b"}}), "Move /a/x.txt to /b"},
      {"tag_files", JSON::object({{"paths", one}, {"tags", JSON::array({"red", "work"})}}), "Tag /a/x.txt: red, work"},
      {"trash_files", JSON::object({{"paths", one}}), "Move /a/x.txt to the Trash"},
      {"create_image", JSON::object({{"prompt", "a cat"}}), "Create a picture: “a cat” (sent to OpenAI)"},
      {"show_chart", JSON::object({{"title", "Sales"}}), "Draw a chart: Sales"},
      {"files__read_text", JSON::object({{"path", "a"}}), "files: read text {\"path\":\"a\"}"},

      // Missing and mistyped members.
      {"bash", JSON::object({}), "Run: "},
      {"bash", JSON("not an object"), "Run: "},
      {"bash", JSON::object({{"command", 42}}), "Run: "},
      {"list_directory", JSON::object({}), "List ."},
      {"list_directory", JSON::object({{"path", ""}}), "List ."},
      {"list_directory", JSON::object({{"path", JSON::array({})}}), "List ."},
      {"draft_email", JSON::object({{"to", "a@b.c"}, {"subject", "S"}}), "Draft an email to a@b.c: “S”"},
      {"draft_email", JSON::object({{"to", 3}}), "Draft an email to : “”"},
      {"add_reminder", JSON::object({{"title", "T"}, {"due", 5}}), "Add the reminder “T”"},
      {"draft_reply", JSON::object({{"subject", "S"}, {"reply_all", "true"}}), "Open a reply to “S” in the user's mail app"},
      {"draft_reply", JSON::object({{"subject", "S"}, {"reply_all", false}}), "Open a reply to “S” in the user's mail app"},
      {"read_document", JSON::object({{"path", "/home/u/Folder/"}}), "Read Folder"},
      {"read_document", JSON::object({}), "Read "},
      {"create_image", JSON::object({{"prompt", "brighter"}, {"edit_path", "/p.png"}}),
       "Edit /p.png: “brighter” (sent to OpenAI)"},
      {"create_image", JSON::object({{"prompt", "x"}, {"edit_path", nullptr}}), "Create a picture: “x” (sent to OpenAI)"},

      // write_file line count: line feeds split, CR LF is one character.
      {"write_file", JSON::object({{"path", "a"}}), "Write a (1 lines)"},
      {"write_file", JSON::object({{"path", "a"}, {"content", ""}}), "Write a (1 lines)"},
      {"write_file", JSON::object({{"path", "a"}, {"content", "no newline"}}), "Write a (1 lines)"},
      {"write_file", JSON::object({{"path", "a"}, {"content", "\n"}}), "Write a (2 lines)"},
      {"write_file", JSON::object({{"path", "a"}, {"content", "\n\n\n"}}), "Write a (4 lines)"},
      {"write_file", JSON::object({{"path", "a"}, {"content", "a\r\nb\r\n"}}), "Write a (1 lines)"},
      {"write_file", JSON::object({{"path", "a"}, {"content", "a\r\n\nb"}}), "Write a (2 lines)"},
      {"write_file", JSON::object({{"path", "a"}, {"content", "a\r\rb\n"}}), "Write a (2 lines)"},
      {"write_file", JSON::object({{"path", "a"}, {"content", "\n\r\n"}}), "Write a (2 lines)"},

      // Calendar edits.
      {"edit_calendar_event", JSON::object({{"end", nullptr}}), "Change “an event”: change when it ends"},
      {"edit_calendar_event", JSON::object({}), "Change “an event”: no changes"},
      {"edit_calendar_event", JSON::object({{"event", 3}, {"start", 4}, {"title", nullptr}}),
       "Change “an event”: no changes"},
      {"edit_calendar_event", JSON::object({{"event", "E"}, {"notes", false}, {"location", nullptr}}),
       "Change “E”: change the location, change the notes"},
      {"delete_calendar_event", JSON::object({}), "Remove “an event” from Calendar"},

      // Renames.
      {"rename_files",
       JSON::object({{"renames", JSON::array({JSON::object({{"path", "/a/b.txt"}, {"new_name", "c.txt"}}),
                                           JSON::object({{"path", "/a/d.txt"}}), "junk",
                                           JSON::object({{"path", "/a/dir/"}, {"new_name", "e"}})})}}),
       "Rename 4 items:\n• b.txt → c.txt\n• dir → e"},
      {"rename_files", JSON::object({}), "Rename 0 items:"},
      {"rename_files", JSON::object({{"renames", "x"}}), "Rename 0 items:"},
      {"rename_files", JSON::object({{"renames", JSON::array({JSON::object({{"path", "/a"}, {"new_name", 1}})})}}),
       "Rename 1 items:"},
      {"rename_files", JSON::object({{"renames", JSON::array({"/a"})}}), "Rename 1 items:"},

      // Several paths, or none.
      {"move_files", JSON::object({{"destination", "/dest"}}), "Move 0 items to /dest:"},
      {"move_files", JSON::object({{"paths", two}, {"destination", "/d"}}), "Move 2 items to /d:\n• /a/x.txt\n• /b/y"},
      {"move_files", JSON::object({{"paths", JSON::array({"a", 3, "b"})}, {"destination", "/d"}}),
       "Move 2 items to /d:\n• a\n• b"},
      {"move_files", JSON::object({{"paths", JSON::array({"a", 7})}, {"destination", "/d"}}), "Move a to /d"},
      // Paths and tags are read as the file tools read them: a plain string is
      // one item (never split at commas), empty members are dropped.
      {"move_files", JSON::object({{"paths", "a"}, {"destination", " /d\n"}}), "Move a to /d"},
      {"trash_files", JSON::object({{"paths", " /a/x, y.txt "}}), "Move /a/x, y.txt to the Trash"},
      {"trash_files", JSON::object({{"paths", JSON::array({"", "/a/x.txt"})}}), "Move /a/x.txt to the Trash"},
      {"trash_files", JSON::object({{"paths", "  "}}), "Move 0 items to the Trash:"},
      {"draft_email", JSON::object({{"to", "a@b.c, d@e.f"}, {"subject", "S"}}), "Draft an email to a@b.c, d@e.f: “S”"},
      {"tag_files", JSON::object({{"paths", two}, {"tags", JSON::array({"red"})}, {"replace", true}}),
       "Set the tags of 2 items: red\n• /a/x.txt\n• /b/y"},
      {"tag_files", JSON::object({{"paths", one}, {"replace", true}}), "Set the tags of /a/x.txt: "},
      {"tag_files", JSON::object({{"paths", one}, {"tags", "red"}, {"replace", 1}}), "Tag /a/x.txt: red"},
      {"tag_files", JSON::object({}), "Tag 0 items: "},
      {"trash_files", JSON::object({{"paths", two}}), "Move 2 items to the Trash:\n• /a/x.txt\n• /b/y"},
      {"trash_files", JSON::object({}), "Move 0 items to the Trash:"},

      // Names in no row: MCP "server__tool" names and everything else.
      {"my_custom_tool", JSON::object({{"b", 1}, {"a", "x"}}), "my_custom_tool {\"a\":\"x\",\"b\":1}"},
      {"srv__a_b__c", JSON::object({}), "srv: a b  c {}"},
      {"my_srv__do_it", JSON::object({{"url", "http://h/p"}}), "my srv: do it {\"url\":\"http://h/p\"}"},
      {"__x", JSON::object({}), ": x {}"},
      {"Bash", JSON::object({{"command", "ls"}}), "Bash {\"command\":\"ls\"}"},
      {"thing", JSON::array({1, "two"}), "thing [1,\"two\"]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.arguments.encodedString());
    EXPECT_EQ(ToolCall("call_1", c.name, c.arguments).summary(), c.summary);
  }
}

TEST(ToolCall, RawArguments) {
  const JSON args = JSON::object({{"b", 2}, {"a", "x/y"}});
  EXPECT_EQ(ToolCall("c", "t", args).rawArguments(), "{\"a\":\"x/y\",\"b\":2}");
  // Text from the model is kept exactly, spacing and key order included.
  const std::string raw = "{ \"b\": 2,\n \"a\": \"x\\/y\" }";
  EXPECT_EQ(ToolCall("c", "t", args, raw).rawArguments(), raw);
  EXPECT_EQ(ToolCall("c", "t", args, std::string()).rawArguments(), "");
}

TEST(ToolCall, Equality) {
  const JSON args = JSON::object({{"path", "caf\u00e9"}});
  const ToolCall base("call_\u00e9", "read_file", args, "{}");
  EXPECT_EQ(base, ToolCall("call_e\u0301", "read_file", args, "{}"));  // canonically equal id
  EXPECT_EQ(base, ToolCall("call_\u00e9", "read_file", JSON::object({{"path", "cafe\u0301"}}), "{}"));
  EXPECT_NE(base, ToolCall("call_x", "read_file", args, "{}"));
  EXPECT_NE(base, ToolCall("call_\u00e9", "edit_file", args, "{}"));
  EXPECT_NE(base, ToolCall("call_\u00e9", "read_file", JSON::object({{"path", "cafe"}}), "{}"));
  EXPECT_NE(base, ToolCall("call_\u00e9", "read_file", args, "{ }"));
}

TEST(ToolCall, List) {
  EXPECT_EQ(ToolCall::list({}), "");
  EXPECT_EQ(ToolCall::list({"a"}), "\n• a");
  EXPECT_EQ(ToolCall::list({"a", "", "b"}), "\n• a\n• \n• b");
}

// --- Citation ------------------------------------------------------------------------

JSON urlCitation(JSON title, JSON url) {
  JSON a = JSON::object({{"type", "url_citation"}, {"start_index", 0}, {"end_index", 5}});
  if (!title.isNull()) a.set("title", std::move(title));
  if (!url.isNull()) a.set("url", std::move(url));
  return a;
}

JSON textPart(std::vector<JSON> annotations) {
  return JSON::object({{"type", "output_text"}, {"text", "..."}, {"annotations", JSON(JSON::Array(annotations))}});
}

TEST(Citation, FromMessageItem) {
  struct Case {
    const char* name;
    JSON item;
    std::vector<Citation> citations;
  };
  const std::vector<Case> cases = {
      {"two parts citing the same page once",
       JSON::object({{"type", "message"},
                     {"content", JSON::array({textPart({urlCitation("Docs", "https://d.io")}),
                                              textPart({urlCitation("Docs", "https://d.io"),
                                                        urlCitation("Blog", "https://b.io")})})}}),
       {{"Docs", "https://d.io"}, {"Blog", "https://b.io"}}},
      {"empty title gives the url",
       JSON::object({{"content", JSON::array({textPart({urlCitation("", "https://a.io")})})}}),
       {{"https://a.io", "https://a.io"}}},
      {"missing or non-text title gives the url",
       JSON::object({{"content", JSON::array({textPart({urlCitation(nullptr, "https://a.io"),
                                                        urlCitation(7, "https://b.io")})})}}),
       {{"https://a.io", "https://a.io"}, {"https://b.io", "https://b.io"}}},
      {"an empty title and the url as title are one citation",
       JSON::object({{"content", JSON::array({textPart({urlCitation("", "https://a.io"),
                                                        urlCitation("https://a.io", "https://a.io")})})}}),
       {{"https://a.io", "https://a.io"}}},
      {"same page under two titles is kept twice",
       JSON::object({{"content", JSON::array({textPart({urlCitation("One", "https://a.io"),
                                                        urlCitation("Two", "https://a.io")})})}}),
       {{"One", "https://a.io"}, {"Two", "https://a.io"}}},
      {"canonically equal titles are duplicates",
       JSON::object({{"content", JSON::array({textPart({urlCitation("Caf\u00e9", "https://a.io"),
                                                        urlCitation("Cafe\u0301", "https://a.io")})})}}),
       {{"Caf\u00e9", "https://a.io"}}},
      {"other annotation kinds and bad urls skipped",
       JSON::object({{"content",
                      JSON::array({textPart({JSON::object({{"type", "file_citation"}, {"url", "https://f"}}),
                                             urlCitation("No url", nullptr), urlCitation("Number url", 5),
                                             JSON::object({{"url", "https://untyped"}}), "not an object",
                                             urlCitation("Kept", "https://k.io")})})}}),
       {{"Kept", "https://k.io"}}},
      {"parts that are not objects or lack annotations skipped",
       JSON::object({{"content", JSON::array({"text", JSON::object({{"type", "output_text"}}),
                                              JSON::object({{"annotations", "x"}}),
                                              textPart({urlCitation("A", "https://a.io")})})}}),
       {{"A", "https://a.io"}}},
      {"content not a list", JSON::object({{"content", "hello"}}), {}},
      {"no content", JSON::object({{"type", "message"}}), {}},
      {"not an object", JSON::array({1, 2}), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Citation::from(c.item), c.citations);
  }
}

TEST(Citation, EqualityAndHashAreCanonical) {
  const Citation composed("Caf\u00e9", "https://x.io/\u00e9");
  const Citation decomposed("Cafe\u0301", "https://x.io/e\u0301");
  EXPECT_EQ(composed, decomposed);
  EXPECT_EQ(Citation::Hash{}(composed), Citation::Hash{}(decomposed));
  const std::unordered_set<Citation> set = {composed, decomposed, Citation("Cafe", "https://x.io/e")};
  EXPECT_EQ(set.size(), 2u);
  EXPECT_NE(composed, Citation("Caf\u00e9", "https://x.io/"));
  // Swapped fields are a different citation.
  EXPECT_NE(Citation("a", "b"), Citation("b", "a"));
}

TEST(Citation, JSONForm) {
  const Citation c("Title / “quoted”", "https://e.com/a?b=c");
  const JSON json = c.toJSON();
  EXPECT_EQ(json.encodedString(), "{\"title\":\"Title / “quoted”\",\"url\":\"https://e.com/a?b=c\"}");
  EXPECT_EQ(Citation::fromJSON(json), c);
  EXPECT_EQ(Citation::fromJSON(JSON::parse(R"({"url":"u","title":"t","extra":1})")), Citation("t", "u"));

  for (const char* bad : {R"({"title":"t"})", R"({"url":"u"})", R"({"title":null,"url":"u"})",
                          R"({"title":"t","url":5})", R"(["t","u"])", R"("t")"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(Citation::fromJSON(JSON::parse(bad)), JSONError);
  }
}

}  // namespace
}  // namespace velmo
