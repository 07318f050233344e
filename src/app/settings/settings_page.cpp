#include "app/settings/settings_page.h"

#include "app/automation/assistants_settings.h"
#include "app/avatar/appearance_settings.h"
#include "app/automation/connections_settings.h"
#include "app/automation/projects_settings.h"
#include "app/automation/routines_settings.h"
#include "app/settings/actions_settings.h"
#include "app/settings/agent_settings.h"
#include "app/settings/general_settings.h"
#include "app/settings/meeting_settings.h"
#include "app/settings/permissions_settings.h"
#include "app/settings/privacy_settings.h"
#include "app/settings/snippet_settings.h"
#include "app/settings/voice_settings.h"

namespace velmo {

namespace {

template <typename View>
std::function<QWidget*()> view() {
  return [] { return new View; };
}

}  // namespace

std::vector<SettingsPage> SettingsPage::table() {
  // One line per page, in sidebar order. A page without a view yet keeps its
  // line with an empty view and stays out of the sidebar.
  return {
      {generalTitle, QStringLiteral("gearshape"), QStringLiteral("Your AI provider, shortcuts and how Velmo opens."),
       view<GeneralSettings>()},
      {QStringLiteral("Appearance"), QStringLiteral("paintpalette"),
       QStringLiteral("How the Velmo window and the avatar look."), view<AppearanceSettings>()},
      {actionsTitle, QStringLiteral("bolt"), QStringLiteral("One-click actions for the text you select."),
       view<ActionsSettings>()},
      {QStringLiteral("Assistants"), QStringLiteral("person.2.crop.square.stack"),
       QStringLiteral("Bots you talk to with @name, each with its own face and model."), view<AssistantsSettings>()},
      {QStringLiteral("Projects"), QStringLiteral("folder"),
       QStringLiteral("Notes and files that go with every question in a project."), view<ProjectsSettings>()},
      {QStringLiteral("Routines"), QStringLiteral("sunrise"),
       QStringLiteral("Prompts Velmo runs by itself, like a morning brief."), view<RoutinesSettings>()},
      {QStringLiteral("Connections"), QStringLiteral("point.3.connected.trianglepath.dotted"),
       QStringLiteral("Tool servers for the AI, and Velmo in other AI apps."), view<ConnectionsSettings>()},
      {agentTitle, QStringLiteral("hammer"), QStringLiteral("Tools on this computer, desktop actions, memory and skills."),
       view<AgentSettings>()},
      {voiceTitle, QStringLiteral("waveform"), QStringLiteral("Dictation in any app, your dictionary and reading aloud."),
       view<VoiceSettings>()},
      {QStringLiteral("Meetings"), QStringLiteral("person.2.wave.2"),
       QStringLiteral("Notes from your calls, with your calendar and reminders."),
       view<MeetingSettings>()},
      {snippetsTitle, QStringLiteral("text.badge.plus"), QStringLiteral("Short text that expands as you type."),
       view<SnippetSettings>()},
      {permissionsTitle, QStringLiteral("lock.shield"), QStringLiteral("What your desktop lets Velmo see and do."),
       view<PermissionsSettings>()},
      {QStringLiteral("Privacy & Legal"), QStringLiteral("hand.raised"),
       QStringLiteral("What goes where, your data, and the terms."), view<PrivacySettings>()},
  };
}

std::vector<SettingsPage> SettingsPage::all() {
  std::vector<SettingsPage> pages;
  for (SettingsPage& page : table()) {
    if (page.content) pages.push_back(std::move(page));
  }
  return pages;
}

}  // namespace velmo
