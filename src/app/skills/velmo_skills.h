// The app's side of skills: which are switched on (kept in the settings), the
// writing of a new skill, and the starter skills put in place once.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/skills.h"
#include "platform/user_defaults.h"

namespace velmo {

class AppSettings;

namespace VelmoSkills {

// A skill folder or file that could not be written; the text says why.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Where the component reads and writes. standard() is the running app's.
struct Environment {
  AppSettings* settings = nullptr;  // holds skillChoices
  UserDefaults defaults;            // holds the "starterSkillsInstalled" flag
  std::string velmoRoot;            // the app's own skills folder
  std::vector<SkillLibrary::Root> roots;
  std::string meetingsFolder;  // named in the meeting-brief starter

  static Environment standard();
};

// The skills of the list that are switched on, in its order.
std::vector<Skill> enabled(std::vector<Skill> skills, const Environment& env = Environment::standard());
// The user's choice for the skill, else on exactly for the app's own skills.
bool isEnabled(const Skill& skill, const Environment& env = Environment::standard());
// Stores the choice by assigning the whole changed map to skillChoices.
void setEnabled(const Skill& skill, bool on, const Environment& env = Environment::standard());

// A folder name for a skill: lower-cased (diacritics kept), runs of letters
// and numbers joined with "-", at most 48 characters; "my-skill" when empty.
std::string slugify(std::string_view name);

// Writes a new skill into its own folder ("<slug>", else "<slug>-2", ...)
// and gives the path of its SKILL.md. Throws Error when the folder or the
// file cannot be written.
std::string create(std::string_view name, std::string_view whenToUse, std::string_view instructions,
                   const Environment& env = Environment::standard());

// Puts the four starter skills in place on the first call ever; an existing
// SKILL.md is never replaced. Later calls do nothing.
void installStartersIfNeeded(const Environment& env = Environment::standard());

// The starter names in the order they are installed, and their texts
// (without the final line feed).
const std::vector<std::string>& starterNames();
std::string starterText(std::string_view name, std::string_view meetingsFolder);

}  // namespace VelmoSkills

}  // namespace velmo
