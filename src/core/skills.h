// Skills: folders holding a SKILL.md with a short front matter that names the
// skill and says when to use it. This library only finds and reads them.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmo {

struct Skill {
  // The kind of root a skill was found in.
  enum class Source { velmo, agents, claude };

  std::string name;         // front matter "name", else the folder's name
  std::string description;  // front matter "description", else empty
  std::string url;          // absolute path of the skill's SKILL.md
  Source source = Source::velmo;

  // The path of SKILL.md: unique per skill file, and the key of the user's
  // on/off choice.
  const std::string& id() const { return url; }
  // The skill's folder.
  std::string folder() const;

  friend bool operator==(const Skill& a, const Skill& b);
};

namespace skill_source {
inline constexpr std::array<Skill::Source, 3> allCases = {Skill::Source::velmo, Skill::Source::agents,
                                                          Skill::Source::claude};
std::string rawValue(Skill::Source s);
std::string label(Skill::Source s);
// Exact match of the stored value; nothing for any other text.
std::optional<Skill::Source> fromRawValue(std::string_view raw);
}  // namespace skill_source

namespace SkillLibrary {

using Root = std::pair<std::string, Skill::Source>;

// "<data folder>/Velmo/Skills"; the data folder defaults to $XDG_DATA_HOME.
// Neither creates nor checks the folder.
std::string velmoRoot(const std::string& dataHome);
std::string velmoRoot();

// The app's own folder, then ~/.agents/skills, then ~/.claude/skills.
std::vector<Root> defaultRoots(const std::string& dataHome, const std::string& home);
std::vector<Root> defaultRoots();

// A SKILL.md larger than this is not read.
inline constexpr std::uint64_t largestSkillFile = 1'048'576;

// Every skill of the roots, in root order; the first skill of a name wins.
// Missing folders and unreadable files are skipped; never fails. Only a
// SKILL.md that is a regular file (after links) of at most largestSkillFile
// bytes of UTF-8 is read, and it is opened so that it cannot block: a link
// to a device or a pipe in a cloned folder is skipped, and so is a larger
// file, each with a line in the log the first time it is met.
std::vector<Skill> load(const std::vector<Root>& roots);

// The keys and values of a text's front matter (a small subset of YAML:
// "key: value" lines and folded/literal blocks). Never fails.
std::map<std::string, std::string> frontMatter(std::string_view text);

}  // namespace SkillLibrary

}  // namespace velmo
