#include "app/settings/settings_page.h"

namespace velmo {

std::vector<SettingsPage> SettingsPage::all() {
  std::vector<SettingsPage> pages;
  for (const char* title : {"General", "Appearance", "Actions", "Assistants", "Projects", "Routines", "Connections",
                            "Agent", "Voice", "Meetings", "Snippets", "Permissions", "Privacy & Legal"})
    pages.push_back(SettingsPage{QString::fromUtf8(title), {}, {}, {}});
  return pages;
}

}  // namespace velmo
