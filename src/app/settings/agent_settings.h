// AgentSettings: the Agent page. For now it holds the watched folders, the
// memory and the skills list, in that order; the agent's own switches go
// above them.
#pragma once

#include "app/look/handheld_form.h"
#include "app/skills/skills_section.h"

namespace velmo {

class MemorySection;
class WatchedFoldersSection;

class AgentSettings : public HandheldForm {
  Q_OBJECT

 public:
  struct Sources {
    SkillsSection::Sources skills;
  };
  explicit AgentSettings(QWidget* parent = nullptr);
  explicit AgentSettings(Sources sources, QWidget* parent = nullptr);

  WatchedFoldersSection* watchedFolders() const { return watched_; }
  MemorySection* memory() const { return memory_; }
  SkillsSection* skills() const { return skills_; }

 private:
  WatchedFoldersSection* watched_ = nullptr;
  MemorySection* memory_ = nullptr;
  SkillsSection* skills_ = nullptr;
};

}  // namespace velmo
