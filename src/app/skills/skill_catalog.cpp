#include "app/skills/skill_catalog.h"

#include <QPointer>

#include "app/foundation/async_wait.h"

namespace velmo {

SkillCatalog& SkillCatalog::shared() {
  static SkillCatalog* catalog = new SkillCatalog(SkillLibrary::defaultRoots());
  return *catalog;
}

SkillCatalog::SkillCatalog(std::vector<SkillLibrary::Root> roots, QObject* parent)
    : QObject(parent), roots_(std::move(roots)) {
  read();
}

void SkillCatalog::reload() {
  if (reading_) {
    readAgain_ = true;
    return;
  }
  read();
}

void SkillCatalog::read() {
  reading_ = true;
  QPointer<SkillCatalog> self(this);
  // Nobody waits for it: a folder that hangs holds up no window and no quit.
  runDetached([self, roots = roots_] {
    auto skills = SkillLibrary::load(roots);
    postToGui([self, skills = std::move(skills)]() mutable {
      if (self) self->finish(std::move(skills));
    });
  });
}

void SkillCatalog::finish(std::vector<Skill> skills) {
  reading_ = false;
  loaded_ = true;
  skills_ = std::move(skills);
  emit loaded();
  if (readAgain_) {
    readAgain_ = false;
    read();
  }
}

}  // namespace velmo
