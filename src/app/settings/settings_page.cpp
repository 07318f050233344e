#include "app/settings/settings_page.h"

#include "app/automation/assistants_settings.h"
#include "app/automation/connections_settings.h"
#include "app/automation/projects_settings.h"
#include "app/automation/routines_settings.h"
#include "app/settings/agent_settings.h"
#include "app/settings/general_settings.h"

namespace velmo {

std::vector<SettingsPage> SettingsPage::all() {
  // One line per page, in sidebar order. Each page joins this table when its
  // view exists: Appearance, Actions, Assistants, Projects, Routines,
  // Connections, Agent, Voice, Meetings, Snippets, Permissions and
  // Privacy & Legal follow General, in that order.
  return {
      {generalTitle, QStringLiteral("gearshape"), QStringLiteral("Your AI provider, shortcuts and how Velmo opens."),
       [] { return new GeneralSettings; }},
      {QStringLiteral("Assistants"), QStringLiteral("person.2.crop.square.stack"),
       QStringLiteral("Bots you talk to with @name, each with its own face and model."),
       [] { return new AssistantsSettings; }},
      {QStringLiteral("Projects"), QStringLiteral("folder"),
       QStringLiteral("Notes and files that go with every question in a project."),
       [] { return new ProjectsSettings; }},
      {QStringLiteral("Routines"), QStringLiteral("sunrise"),
       QStringLiteral("Prompts Velmo runs by itself, like a morning brief."), [] { return new RoutinesSettings; }},
      {QStringLiteral("Connections"), QStringLiteral("point.3.connected.trianglepath.dotted"),
       QStringLiteral("Tool servers for the AI, and Velmo in other AI apps."),
       [] { return new ConnectionsSettings; }},
      {QStringLiteral("Agent"), QStringLiteral("hammer"),
       QStringLiteral("Tools on this computer, desktop actions, memory and skills."), [] { return new AgentSettings; }},
  };
}

}  // namespace velmo
