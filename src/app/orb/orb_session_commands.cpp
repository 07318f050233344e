// The typed draft: a question, or a "/" command (built-in, text action or
// skill) or an "@" assistant, with the notices for commands that are
// incomplete or match nothing.
#include <algorithm>

#include "app/foundation/app_settings.h"
#include "app/orb/orb_session.h"
#include "app/orb/orb_session_internal.h"
#include "app/quick/sticky_note_store.h"
#include "app/search/memory_store.h"
#include "core/text.h"
#include "core/uuid.h"

namespace velmo {

namespace {

SlashCommand builtIn(std::string name, std::string title, std::string detail, std::string symbol) {
  SlashCommand command;
  command.kind = SlashCommand::Kind::builtIn(name);
  command.name = std::move(name);
  command.title = std::move(title);
  command.detail = std::move(detail);
  command.symbol = std::move(symbol);
  return command;
}

}  // namespace

void OrbSession::submitDraft() {
  const std::string text = text::trim(draft_);
  if (text.empty() || isRunning_) return;
  setDraft({});
  if (auto resolved = SlashCommands::resolve(text, slashCommands(), "/")) {
    runCommand(resolved->command, resolved->argument);
    return;
  }
  if (auto resolved = SlashCommands::resolve(text, assistantCommands(), "@")) {
    runCommand(resolved->command, resolved->argument);
    return;
  }
  send(text, text, false);
}

const std::vector<SlashCommand>& OrbSession::slashCommands() {
  if (!slashCommands_) slashCommands_ = makeSlashCommands();
  return *slashCommands_;
}

std::vector<SlashCommand> OrbSession::makeSlashCommands() const {
  const AppSettings& settings = *services_.settings;
  std::vector<SlashCommand> list = {
      builtIn("new", "New chat", "Start a new conversation", "square.and.pencil"),
      builtIn("history", "History", "Your earlier chats", "clock.arrow.circlepath"),
      builtIn("search", "Search everything", "Meetings, chats, memory and files", "magnifyingglass"),
      builtIn("compare", "Compare models", "Ask several models the same question", "square.split.2x1"),
      builtIn("project", "Project", "Switch project: /project name, or /project none", "folder"),
      builtIn("canvas", "Canvas", "Open the last answer in an editor", "doc.richtext"),
      builtIn("talk", "Talk", "A spoken conversation: Velmo listens and answers aloud", "waveform"),
      builtIn("note", "Sticky note", "Stick what follows on a note, or the last answer", "note.text"),
  };
  if (settings.memoryEnabled()) list.push_back(builtIn("remember", "Remember", "Save what follows to memory", "brain"));
  for (const SelectionAction& action : settings.actions()) {
    SlashCommand command;
    command.name = SlashCommands::slug(action.title);
    command.title = action.title;
    command.detail = "On the text after it, or the selection";
    command.symbol = action.symbol;
    command.kind = SlashCommand::Kind::action(action.id);
    list.push_back(std::move(command));
  }
  if (settings.toolsEnabled() && settings.provider() != Provider::appleIntelligence && services_.enabledSkills) {
    for (const Skill& skill : services_.enabledSkills()) {
      SlashCommand command;
      command.name = SlashCommands::slug(skill.name);
      command.title = skill.name;
      command.detail = skill.description;
      command.symbol = "book.closed";
      command.kind = SlashCommand::Kind::skill(skill.url);
      list.push_back(std::move(command));
    }
  }
  // The first of a name wins: built-ins over text actions over skills.
  std::vector<SlashCommand> unique;
  for (auto& command : list) {
    if (command.name.empty()) continue;
    const bool taken = std::any_of(unique.begin(), unique.end(),
                                   [&](const SlashCommand& c) { return c.name == command.name; });
    if (!taken) unique.push_back(std::move(command));
  }
  return unique;
}

std::vector<SlashCommand> OrbSession::assistantCommands() const {
  std::vector<SlashCommand> list;
  for (const Assistant& assistant : services_.settings->assistants()) {
    SlashCommand command;
    command.name = assistant.handle();
    command.title = assistant.name;
    command.detail = assistant.instructions.substr(0, assistant.instructions.find('\n'));
    command.symbol = "person.crop.circle";
    command.kind = SlashCommand::Kind::assistant(assistant.id);
    list.push_back(std::move(command));
  }
  list.push_back(builtIn("velmo", "Velmo", "Back to Velmo itself", "asterisk"));
  return list;
}

void OrbSession::runCommand(const SlashCommand& command, const std::string& argument) {
  const AppSettings& settings = *services_.settings;
  using Case = SlashCommand::Kind::Case;
  switch (command.kind.kase) {
    case Case::assistant: {
      const auto& assistants = settings.assistants();
      auto found = std::find_if(assistants.begin(), assistants.end(),
                                [&](const Assistant& a) { return a.id == command.kind.payload; });
      if (found == assistants.end()) return;
      setAssistant(*found);
      if (!argument.empty()) send(argument, argument, false);
      return;
    }
    case Case::action: {
      const auto& actions = settings.actions();
      auto found = std::find_if(actions.begin(), actions.end(),
                                [&](const SelectionAction& a) { return a.id == command.kind.payload; });
      if (found == actions.end()) return;
      if (!argument.empty()) {
        run(*found, argument);
      } else if (context_.hasSelection()) {
        run(*found, std::nullopt);
      } else {
        setVoiceError("Type the text after /" + command.name + ", or select some first.");
      }
      return;
    }
    case Case::skill: {
      const std::string request = !argument.empty()          ? argument
                                  : context_.hasSelection() ? "Use it on the selected text."
                                                            : "Ask me what you need.";
      const std::string prompt = "Use the skill \u201C" + command.title + "\u201D for this: read " +
                                 command.kind.payload + " first, then follow it.\n\n" + request;
      const std::string label = "/" + command.name + (argument.empty() ? std::string() : " " + argument);
      send(prompt, label, false);
      return;
    }
    case Case::builtIn:
      break;
  }

  const std::string& name = command.kind.payload;
  if (name == "new") {
    startNewChat();
  } else if (name == "history") {
    setShowingHistory(true);
  } else if (name == "search") {
    if (services_.showSearchPanel) services_.showSearchPanel();
  } else if (name == "remember") {
    if (argument.empty()) {
      setVoiceError(std::string("Type what to remember after /remember."));
      return;
    }
    if (services_.memory) services_.memory->add(argument);
    appendFinishedTurn("/remember " + argument, std::string(rememberedReply));
    setPhase(AssistantStatus::Phase::ready);
    cue(SoundDesign::Sound::done);
  } else if (name == "velmo") {
    setAssistant(std::nullopt);
  } else if (name == "talk") {
    if (isConversing_) {
      endConversation();
    } else {
      beginConversation();
    }
  } else if (name == "compare") {
    if (argument.empty()) {
      setVoiceError(std::string("Type a question after /compare."));
      return;
    }
    compare(argument);
  } else if (name == "project") {
    switchProject(argument);
  } else if (name == "note") {
    stickNote(argument);
  } else if (name == "canvas") {
    if (auto answer = latestResponse()) {
      if (services_.openCanvas) services_.openCanvas(*answer, context_);
    } else {
      setVoiceError(std::string("There's no answer to open yet."));
    }
  }
}

void OrbSession::appendFinishedTurn(std::string prompt, std::string response) {
  Turn turn;
  turn.id = uuid::make();
  turn.prompt = std::move(prompt);
  turn.response = std::move(response);
  appendTurn(std::move(turn));
}

void OrbSession::stickNote(const std::string& argument) {
  auto [rest, color] = StickyNotes::parse(argument);
  bool usedLastAnswer = false;
  if (rest.empty()) {
    rest = latestResponse().value_or(std::string());
    usedLastAnswer = true;
  }
  std::optional<StickyNote> note;
  if (!text::trim(rest).empty() && services_.stickyNotes) {
    note = services_.stickyNotes->add(rest, color.value_or(StickyNote::Color::yellow));
  }
  if (!note) {
    // Nothing to stick: the notes panel takes over.
    if (onFinish) onFinish();
    if (services_.showStickyNotes) services_.showStickyNotes(std::nullopt, std::nullopt, false);
    return;
  }
  const std::string response =
      usedLastAnswer ? std::string("Stuck the last answer on a note.")
                     : "Stuck it on a " + sticky_color::rawValue(note->color) + " note.";
  appendFinishedTurn(text::trimHorizontal("/note " + argument), response);
  setPhase(AssistantStatus::Phase::ready);
  cue(SoundDesign::Sound::done);
}

void OrbSession::switchProject(const std::string& name) {
  AppSettings& settings = *services_.settings;
  const std::string slug = SlashCommands::slug(name);
  if (slug.empty() || slug == "none") {
    setProject(std::nullopt);
    settings.setActiveProjectID(std::string());
    if (slug == "none") return;
    const auto& projects = settings.projects();
    if (!projects.empty()) {
      std::vector<std::string> names;
      for (const Project& project : projects) names.push_back(project.name);
      setVoiceError("Projects: " + text::join(names, ", ") + ". Type /project and a name.");
    }
    return;
  }
  const auto& projects = settings.projects();
  auto found = std::find_if(projects.begin(), projects.end(),
                            [&](const Project& p) { return SlashCommands::slug(p.name) == slug; });
  if (found == projects.end()) {
    found = std::find_if(projects.begin(), projects.end(),
                         [&](const Project& p) { return text::startsWith(SlashCommands::slug(p.name), slug); });
  }
  if (found == projects.end()) {
    setVoiceError("No project called \u201C" + name + "\u201D. Make one in Settings → Projects.");
    return;
  }
  const Project project = *found;
  setProject(project);
  settings.setActiveProjectID(text::uppercased(project.id));
  if (project.assistantID) {
    const auto& assistants = settings.assistants();
    auto assistant = std::find_if(assistants.begin(), assistants.end(),
                                  [&](const Assistant& a) { return a.id == *project.assistantID; });
    if (assistant != assistants.end()) setAssistant(*assistant);
  }
}

}  // namespace velmo
