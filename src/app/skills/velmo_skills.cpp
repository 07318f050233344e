#include "app/skills/velmo_skills.h"

#include <sys/stat.h>

#include "app/foundation/app_settings.h"
#include "core/file_io.h"
#include "core/paths.h"
#include "core/text.h"

namespace velmo::VelmoSkills {

namespace {

constexpr std::string_view kStarterFlag = "starterSkillsInstalled";

bool itemExists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// Choices are keyed by the NFC form of the SKILL.md path, so a path spelled
// in another normalization finds the same choice.
std::string choiceKey(const Skill& skill) { return text::nfc(skill.id()); }

// The characters the front-matter reader splits lines at.
bool isLineBreak(char32_t c) {
  return c == U'\n' || c == U'\v' || c == U'\f' || c == U'\r' || c == 0x85 || c == 0x2028 || c == 0x2029;
}

std::string oneLineDescription(std::string_view whenToUse) {
  std::u32string scalars = text::toUTF32(whenToUse);
  for (char32_t& c : scalars) {
    if (isLineBreak(c)) c = U' ';
    if (c == U'"') c = U'\'';
  }
  return text::fromUTF32(scalars);
}

std::string joinLines(std::initializer_list<std::string_view> lines) {
  std::string out;
  bool first = true;
  for (std::string_view line : lines) {
    if (!first) out += '\n';
    out += line;
    first = false;
  }
  return out;
}

}  // namespace

Environment Environment::standard() {
  Environment env{&AppSettings::shared(), UserDefaults::standard(), SkillLibrary::velmoRoot(),
                  SkillLibrary::defaultRoots(), paths::appending(paths::appending(paths::xdgDataHome(), "Velmo"), "Meetings")};
  return env;
}

std::vector<Skill> enabled(std::vector<Skill> skills, const Environment& env) {
  std::erase_if(skills, [&](const Skill& skill) { return !isEnabled(skill, env); });
  return skills;
}

bool isEnabled(const Skill& skill, const Environment& env) {
  const FlagMap& choices = env.settings->skillChoices();
  if (auto it = choices.find(choiceKey(skill)); it != choices.end()) return it->second;
  return skill.source == Skill::Source::velmo;
}

void setEnabled(const Skill& skill, bool on, const Environment& env) {
  FlagMap choices = env.settings->skillChoices();
  choices[choiceKey(skill)] = on;
  env.settings->setSkillChoices(std::move(choices));
}

std::string slugify(std::string_view name) {
  const std::string lowered = text::lowercased(name);
  std::vector<std::string> runs;
  std::string run;
  for (const std::string& character : text::graphemes(lowered)) {
    char32_t first = text::toUTF32(character).front();
    if (text::isAlphabetic(first) || text::isNumeric(first)) {
      run += character;
    } else if (!run.empty()) {
      runs.push_back(std::move(run));
      run.clear();
    }
  }
  if (!run.empty()) runs.push_back(std::move(run));
  const std::string slug = text::join(runs, "-");
  if (slug.empty()) return "my-skill";
  return text::graphemePrefix(slug, 48);
}

std::string create(std::string_view name, std::string_view whenToUse, std::string_view instructions,
                   const Environment& env) {
  const std::string slug = slugify(name);
  std::string folder = paths::appending(env.velmoRoot, slug);
  for (int n = 2; itemExists(folder); ++n) folder = paths::appending(env.velmoRoot, slug + "-" + std::to_string(n));

  const std::string fileText = "---\nname: " + paths::lastComponent(folder) + "\ndescription: \"" +
                               oneLineDescription(whenToUse) + "\"\n---\n\n# " + std::string(name) + "\n\n" +
                               text::trim(instructions) + "\n";
  const std::string file = paths::appending(folder, "SKILL.md");
  try {
    file_io::createPrivateDirectories(env.velmoRoot);
    file_io::createPrivateDirectories(folder);
    file_io::writePrivateFile(file, fileText);
  } catch (const file_io::FileError& e) {
    throw Error(e.what());
  }
  return file;
}

const std::vector<std::string>& starterNames() {
  static const std::vector<std::string> names{"write-like-me", "meeting-brief", "tidy-folder", "summarize-document"};
  return names;
}

std::string starterText(std::string_view name, std::string_view meetingsFolder) {
  if (name == "write-like-me") {
    return joinLines({
        "---",
        "name: write-like-me",
        "description: Use when writing, rewriting or replying to emails, messages or posts for the user, so they "
        "sound like the user wrote them.",
        "---",
        "",
        "# Write like me",
        "",
        "Edit the \"My voice\" list to describe how you write. Velmo follows it whenever it writes for you.",
        "",
        "## My voice",
        "",
        "- Friendly and direct, with short sentences.",
        "- No exclamation marks in work email.",
        "- Sign off with \"Best,\" and my first name.",
        "- Reply in the language the other person wrote in.",
        "",
        "## How to write",
        "",
        "1. Follow \"My voice\" above.",
        "2. Keep every fact the user gave. Never invent dates, numbers, promises or names.",
        "3. Answer with only the text to send or insert: no preamble, no quotes around it.",
    });
  }
  if (name == "meeting-brief") {
    const std::string folderLine = "Velmo's meeting notes are JSON files in `" + std::string(meetingsFolder) +
                                   "`. Each has `title`, `startedAt`, `attendees`,";
    return joinLines({
        "---",
        "name: meeting-brief",
        "description: Use when the user wants to prepare for a meeting, or asks what was said, decided or left open "
        "in earlier meetings.",
        "---",
        "",
        "# Meeting brief",
        "",
        folderLine,
        "`summary` (Markdown) and `segments` (the transcript: `speaker`, `start` in seconds, `text`).",
        "",
        "1. List the folder and read the meetings that match the name, topic or people the user mentions.",
        "   Newest first; read at most five.",
        "2. Write a brief:",
        "   - **Last time** (date): two or three bullets of what mattered.",
        "   - **Decisions** still in force.",
        "   - **Open action items**, with owners.",
        "   - **Open questions.**",
        "   - **Suggested agenda**: three bullets.",
        "3. Mention the date of each meeting you used. If nothing matches, say so and offer an agenda anyway.",
    });
  }
  if (name == "tidy-folder") {
    return joinLines({
        "---",
        "name: tidy-folder",
        "description: Use when the user asks to clean up, organize or tidy their Downloads, Desktop or another "
        "folder.",
        "---",
        "",
        "# Tidy a folder",
        "",
        "Default to `~/Downloads` unless the user names another folder.",
        "",
        "1. List the folder. Group what's there: Screenshots, Images, Documents, Spreadsheets, Archives,",
        "   Installers (.deb, .rpm, .AppImage), Audio & Video, Other.",
        "2. Describe the plan in a few lines (how many files go where), then do it with `mkdir -p` and `mv -n`.",
        "   Put the groups in subfolders of the same folder.",
        "3. Never delete anything and never overwrite files. Leave folders that already exist and files changed",
        "   in the last day where they are.",
        "4. Finish with a short summary of what moved where.",
    });
  }
  if (name == "summarize-document") {
    return joinLines({
        "---",
        "name: summarize-document",
        "description: Use when the user asks to summarize, explain or pull the key points out of a file on their "
        "computer, such as a PDF, Word document, OpenDocument text or text file.",
        "---",
        "",
        "# Summarize a document",
        "",
        "1. Get the text:",
        "   - Plain text, Markdown, code: `read_file`.",
        "   - Word, RTF, HTML: `soffice --headless --cat \"FILE\"`.",
        "   - PDF: `pdftotext -layout \"FILE\" -`",
        "2. Summarize in the document's language: one sentence on what it is, then the key points as bullets,",
        "   then anything that needs action (deadlines, amounts, decisions).",
        "3. If the user asked a specific question, answer that first and quote the relevant line.",
    });
  }
  return {};
}

void installStartersIfNeeded(const Environment& env) {
  if (env.defaults.boolValue(kStarterFlag)) return;
  // Set first: the starters are offered once, even when writing them fails.
  UserDefaults defaults = env.defaults;
  defaults.set(kStarterFlag, DefaultsValue(true));
  for (const std::string& name : starterNames()) {
    const std::string folder = paths::appending(env.velmoRoot, name);
    try {
      file_io::createPrivateDirectories(env.velmoRoot);
      file_io::createPrivateDirectories(folder);
    } catch (const file_io::FileError&) {
      // The file write below fails too and is skipped.
    }
    const std::string file = paths::appending(folder, "SKILL.md");
    if (itemExists(file)) continue;
    try {
      file_io::writePrivateFile(file, starterText(name, env.meetingsFolder) + "\n");
    } catch (const file_io::FileError&) {
      // Skipped for good: the flag is already set.
    }
  }
}

}  // namespace velmo::VelmoSkills
