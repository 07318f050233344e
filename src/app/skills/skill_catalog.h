// SkillCatalog: the skills of the skill folders as last read, for the GUI
// thread, which never reads the folders itself: a skills folder cloned from
// elsewhere may hold links to devices or pipes, or sit on a slow disk. Reads
// run one at a time on a thread of their own; the orb asks for the skills
// with every question and starts the next read as it does, so a skill added
// or changed is offered from the following question on. GUI thread.
#pragma once

#include <QObject>
#include <vector>

#include "core/skills.h"

namespace velmo {

class SkillCatalog : public QObject {
  Q_OBJECT

 public:
  // The app's catalog, on SkillLibrary::defaultRoots(); made on first use,
  // which starts the first read.
  static SkillCatalog& shared();
  // A catalog of the roots; starts reading them.
  explicit SkillCatalog(std::vector<SkillLibrary::Root> roots, QObject* parent = nullptr);

  // The skills of the last read that ended, in the library's order; none
  // before the first.
  const std::vector<Skill>& skills() const { return skills_; }
  // Whether a read has ended.
  bool isLoaded() const { return loaded_; }
  // Reads the folders again in the background; asked while a read runs, one
  // more read follows it.
  void reload();

 signals:
  // A read ended and skills() holds what it found.
  void loaded();

 private:
  void read();
  void finish(std::vector<Skill> skills);

  std::vector<SkillLibrary::Root> roots_;
  std::vector<Skill> skills_;
  bool loaded_ = false;
  bool reading_ = false;
  bool readAgain_ = false;
};

}  // namespace velmo
