// The Shortcuts tools run by a fake program the test writes: it logs its
// arguments and the mode of the input file, and answers by the Shortcut's name.
#include "app/actions/shortcuts_tools.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/actions/mac_actions.h"
#include "core/text.h"
#include "core/uuid.h"
#include "qt/test_home.h"

namespace velmo {
namespace VELMO_UNITY_ID {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

std::string read(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

class ShortcutsTools : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = testing::testHome() + "/shortcuts-" + uuid::make();
    fs::create_directories(folder_ + "/tmp");
    setenv("TMPDIR", (folder_ + "/tmp").c_str(), 1);
    program_ = folder_ + "/shortcuts";
    std::ofstream(program_) << R"(#!/bin/sh
log=")" << folder_ << R"(/log"
printf '%s\n' "$@" > "$log"
command="$1"; name="$2"; out=; in=
while [ $# -gt 0 ]; do
  case "$1" in
    --output-path) out="$2"; shift ;;
    --input-path) in="$2"; stat -c %a "$2" > "$log.mode"; shift ;;
  esac
  shift
done
if [ "$command" = list ]; then
  if [ -f ")" << folder_ << R"(/names" ]; then cat ")" << folder_ << R"(/names"; fi
  exit 0
fi
case "$name" in
  Echo) cat "$in" > "$out" ;;
  Long) head -c 20000 /dev/zero | tr '\0' x > "$out" ;;
  Silent) ;;
  Console) echo printed ;;
  Broken) exit 1 ;;
  Missing) echo "no Shortcut called Missing" >&2; echo "see the list"; exit 1 ;;
esac
)";
    fs::permissions(program_, fs::perms::owner_all);
  }
  void TearDown() override {
    unsetenv("TMPDIR");
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  Strings loggedArguments() const { return text::split(text::trim(read(folder_ + "/log")), "\n"); }
  // Files the program left in the temporary folder.
  Strings leftovers() const {
    Strings names;
    for (const auto& entry : fs::directory_iterator(folder_ + "/tmp")) names.push_back(entry.path().filename());
    return names;
  }

  static std::string failure(const AgentTool& tool, const JSON& arguments) {
    try {
      tool.run(arguments, ToolContext{"/"});
    } catch (const ToolFailure& error) {
      return error.what();
    }
    return "(no failure)";
  }

  std::string folder_;
  std::string program_;
};

TEST_F(ShortcutsTools, RunsAShortcutWithTheFileArguments) {
  const RunShortcutTool tool(program_);
  const auto path = [](const std::string& argument, const std::string& prefix) {
    const std::string name = fs::path(argument).filename();
    return name.size() == prefix.size() + 40 && name.rfind(prefix, 0) == 0 && name.ends_with(".txt") &&
           uuid::parse(name.substr(prefix.size(), 36)) == name.substr(prefix.size(), 36);
  };

  EXPECT_EQ(tool.run(JSON::object({{"name", "  Echo  "}, {"input", "hello\n"}}), ToolContext{"/"}).text, "hello\n");
  Strings args = loggedArguments();
  ASSERT_EQ(args.size(), 8u);
  EXPECT_EQ((Strings{args[0], args[1], args[2], args[4], args[6], args[7]}),
            (Strings{"run", "Echo", "--input-path", "--output-path", "--output-type", "public.plain-text"}));
  EXPECT_TRUE(path(args[3], "velmo-shortcut-in-")) << args[3];
  EXPECT_TRUE(path(args[5], "velmo-shortcut-")) << args[5];
  EXPECT_EQ(fs::path(args[3]).parent_path(), folder_ + "/tmp");
  EXPECT_EQ(text::trim(read(folder_ + "/log.mode")), "600");
  EXPECT_EQ(leftovers(), Strings{});

  // An empty text is still input; a number is none.
  EXPECT_EQ(tool.run(JSON::object({{"name", "Echo"}, {"input", ""}}), ToolContext{"/"}).text, "The Shortcut ran.");
  EXPECT_EQ(loggedArguments().size(), 8u);
  tool.run(JSON::object({{"name", "Silent"}, {"input", 5}}), ToolContext{"/"});
  args = loggedArguments();
  ASSERT_EQ(args.size(), 6u);
  EXPECT_EQ((Strings{args[0], args[1], args[2], args[4], args[5]}),
            (Strings{"run", "Silent", "--output-path", "--output-type", "public.plain-text"}));
  EXPECT_EQ(leftovers(), Strings{});
}

TEST_F(ShortcutsTools, ResultsAndFailures) {
  const RunShortcutTool tool(program_);
  struct Case {
    JSON arguments;
    std::string result;
    std::string failure;
  } cases[] = {
      {JSON::object({{"name", "Silent"}}), "The Shortcut ran.", ""},
      // No output file: what it printed.
      {JSON::object({{"name", "Console"}}), "printed\n", ""},
      {JSON::object({{"name", "Long"}}), std::string(12000, 'x'), ""},
      {JSON::object({{"name", "Broken"}, {"input", "x"}}), "", "The Shortcut failed."},
      {JSON::object({{"name", "Missing"}}), "", "no Shortcut called Missing\nsee the list\n"},
      {JSON::object({{"name", "  "}}), "", "Needs the Shortcut's name."},
      {JSON::object({{"name", 3}}), "", "Needs the Shortcut's name."},
  };
  for (const auto& c : cases) {
    if (c.failure.empty())
      EXPECT_EQ(tool.run(c.arguments, ToolContext{"/"}).text, c.result) << c.arguments.encodedString();
    else
      EXPECT_EQ(failure(tool, c.arguments), c.failure) << c.arguments.encodedString();
    EXPECT_EQ(leftovers(), Strings{}) << c.arguments.encodedString();
  }
  // A program that cannot start leaves no input file behind either.
  const RunShortcutTool gone(folder_ + "/no-such-program");
  EXPECT_NE(failure(gone, JSON::object({{"name", "Echo"}, {"input", "x"}})), "(no failure)");
  EXPECT_EQ(leftovers(), Strings{});
}

TEST_F(ShortcutsTools, ListsNamesCutAtSixThousand) {
  const ListShortcutsTool tool(program_);
  EXPECT_EQ(tool.run(JSON::emptyObject(), ToolContext{"/"}).text, "The user has no Shortcuts.");
  EXPECT_EQ(loggedArguments(), Strings{"list"});
  std::ofstream(folder_ + "/names") << "Morning\nEvening\n";
  EXPECT_EQ(tool.run(JSON::emptyObject(), ToolContext{"/"}).text, "Morning\nEvening\n");
  std::ofstream(folder_ + "/names") << std::string(7000, 'n');
  EXPECT_EQ(tool.run(JSON::emptyObject(), ToolContext{"/"}).text, std::string(6000, 'n'));
  EXPECT_EQ(leftovers(), Strings{});
}

TEST_F(ShortcutsTools, OfferedOnlyWhileAProgramIsBound) {
  EXPECT_EQ(ShortcutsCLI::boundProgram(), std::nullopt);
  const auto names = [](const std::vector<std::shared_ptr<const AgentTool>>& tools) {
    Strings out;
    for (const auto& tool : tools) out.push_back(tool->name() + (tool->requiresApproval() ? "!" : ""));
    return out;
  };
  EXPECT_EQ(names(MacActions::all()),
            (Strings{"draft_email!", "add_calendar_event!", "list_calendar_events", "edit_calendar_event!",
                     "delete_calendar_event!", "find_free_time", "add_reminder!", "open!"}));
  EXPECT_EQ(names(MacActions::all(program_)),
            (Strings{"draft_email!", "add_calendar_event!", "list_calendar_events", "edit_calendar_event!",
                     "delete_calendar_event!", "find_free_time", "add_reminder!", "list_shortcuts", "run_shortcut!",
                     "open!"}));
  // Called anyway, the unbound tools say so and run nothing.
  EXPECT_EQ(failure(ListShortcutsTool(), JSON::emptyObject()), "Shortcuts aren't available on this computer.");
  EXPECT_EQ(failure(RunShortcutTool(), JSON::object({{"name", "Morning"}})),
            "Shortcuts aren't available on this computer.");
  EXPECT_EQ(leftovers(), Strings{});
}

}  // namespace
}  // namespace velmo
