#include "app/settings/agent_settings.h"

#include "app/search/memory_section.h"
#include "app/search/watched_folders_section.h"

namespace velmo {

AgentSettings::AgentSettings(QWidget* parent) : AgentSettings(Sources{}, parent) {}

AgentSettings::AgentSettings(Sources sources, QWidget* parent) : HandheldForm(parent) {
  watched_ = new WatchedFoldersSection;
  addSection(watched_);
  memory_ = new MemorySection;
  addSection(memory_);
  skills_ = new SkillsSection(this, std::move(sources.skills));
}

}  // namespace velmo
