#include "app/settings/settings_page.h"

#include "app/settings/general_settings.h"
#include "app/settings/privacy_settings.h"

namespace velmo {

std::vector<SettingsPage> SettingsPage::all() {
  // One line per page, in sidebar order. Each page joins this table when its
  // view exists: Appearance, Actions, Assistants, Projects, Routines,
  // Connections, Agent, Voice, Meetings, Snippets, Permissions and
  // Privacy & Legal follow General, in that order.
  return {
      {generalTitle, QStringLiteral("gearshape"), QStringLiteral("Your AI provider, shortcuts and how Velmo opens."),
       [] { return new GeneralSettings; }},
      {QStringLiteral("Privacy & Legal"), QStringLiteral("hand.raised"),
       QStringLiteral("What goes where, your data, and the terms."), [] { return new PrivacySettings; }},
  };
}

}  // namespace velmo
