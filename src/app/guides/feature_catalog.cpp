#include "app/guides/feature_catalog.h"

#include <QPointer>

#include "app/actions/calendar_bridge.h"
#include "app/avatar/avatar_controller.h"
#include "app/foundation/app_settings.h"
#include "app/foundation/sound_player.h"
#include "app/meetings/meeting_window_controller.h"
#include "app/orb/context_capture.h"
#include "app/orb/orb_controller.h"
#include "app/providers/provider_access.h"
#include "app/quick/clipboard_panel.h"
#include "app/quick/command_palette.h"
#include "app/quick/sticky_notes_panel.h"
#include "app/search/search_panel.h"
#include "app/settings/settings_window.h"
#include "app/voice/speech_player.h"
#include "core/uuid.h"
#include "platform/keychain_cache.h"

namespace velmo {

namespace {

using Section = Feature::Section;
using Demo = Feature::Demo;
using Kind = Shortcut::Action::Kind;

std::string labelOf(const AppSettings& settings, Kind kind, const std::string& fallback) {
  for (const Shortcut& shortcut : settings.shortcuts()) {
    if (shortcut.action == Shortcut::Action::of(kind)) return shortcut.label();
  }
  return fallback;
}

Feature make(std::string id, Section section, std::string symbol, Demo demo, std::optional<std::string> settingsTab,
             std::optional<std::string> tryLabel, std::string title, std::string tagline,
             std::vector<std::string> steps, bool practice = false) {
  Feature f;
  f.id = std::move(id);
  f.section = section;
  f.symbol = std::move(symbol);
  f.title = std::move(title);
  f.tagline = std::move(tagline);
  f.steps = std::move(steps);
  f.demo = demo;
  f.settingsTab = std::move(settingsTab);
  f.tryLabel = std::move(tryLabel);
  f.practice = practice;
  return f;
}

const std::optional<std::string> none;

}  // namespace

std::string FeatureCatalog::keyName(DictationKey key) {
  switch (key) {
    case DictationKey::rightOption: return "right Alt";
    case DictationKey::rightCommand: return "right Super";
    case DictationKey::fn: return "fn";
  }
  return "right Alt";
}

std::vector<Feature> FeatureCatalog::all() { return all(AppSettings::shared()); }

std::vector<Feature> FeatureCatalog::all(const AppSettings& settings) {
  const std::optional<Shortcut> open = settings.openShortcut();
  const std::string openLabel = open ? open->label() : "your shortcut";
  const std::string trigger = settings.triggerText();
  const std::string key = keyName(settings.dictationKey());
  const std::string grab = labelOf(settings, Kind::grabText, "a shortcut");
  const std::string askScreen = labelOf(settings, Kind::askScreen, "a shortcut");
  const std::string notes = labelOf(settings, Kind::stickyNotes, "your notes shortcut");

  std::vector<Feature> list;
  list.reserve(36);
  list.push_back(make("ask", Section::ask, "sparkle", Demo::ask, "General", "Open Velmo", "Ask anything",
                      "Open Velmo over any app with " + openLabel + " or by typing " + trigger + ".",
                      {"Press " + openLabel + " wherever you are, or type " + trigger + " in any text field.",
                       "Ask a question. Velmo already knows which app and window you're in.",
                       "Copy the answer, or Insert it right where you were typing (Ctrl+Enter)."}));
  list.push_back(make("selection", Section::ask, "text.cursor", Demo::selection, "Actions", "Open Velmo",
                      "Work with selected text", "Select text, then improve, translate, explain or reply to it.",
                      {"Select text in any app.", "Open Velmo. Your selection is already attached.",
                       "Pick an action like Improve or Translate, or type what you want. The new version replaces "
                       "the original by itself."}));
  list.push_back(make("writesin", Section::write, "text.insert", Demo::selection, "General", "Open Velmo",
                      "Writes into your app", "Ask for text and it lands where your cursor is. No copy and paste.",
                      {"Click into a text field in any app, like an email, a chat or a doc, and open Velmo.",
                       "Ask for text: \u201cmake this friendlier\u201d, \u201creply that Thursday works\u201d, "
                       "\u201ctranslate to Swedish\u201d.",
                       "Velmo types it in and closes. Questions still get their answer in the window, and Ctrl+Z "
                       "undoes."}));
  list.push_back(make("finder", Section::ask, "folder.badge.gearshape", Demo::macActions, "Agent", "Open Velmo",
                      "Files on your computer",
                      "Find any file, and work with the ones you've selected in your file manager.",
                      {"Ask \u201cfind the budget PDF Mirel sent last week\u201d. Velmo searches your files, nothing "
                       "to set up.",
                       "Select files in your file manager and open Velmo: they come along, ready for \u201cwhat's in "
                       "these?\u201d.",
                       "Ask \u201crename these photos by date\u201d or \u201cput them in a folder per month\u201d. You "
                       "approve each change."}));
  list.push_back(make("search", Section::ask, "magnifyingglass", Demo::search, "General", "Search Now",
                      "Search everything",
                      "Find what was said, decided or saved, across meetings, chats, memory and files.",
                      {"Choose Search Everything\u2026 in the tray menu, or give it a shortcut in Settings.",
                       "Type a few words. It finds matches by meaning too, all on your computer.",
                       "Open a result, or press Ctrl+Enter to ask Velmo about them. Velmo also searches by itself "
                       "when you ask about the past."}));
  list.push_back(make("page", Section::ask, "safari", Demo::page, none, "Open Velmo", "Reads the page you're on",
                      "Ask about the web page or document in front of you, however long.",
                      {"Open a page in your web browser, or a document in your PDF viewer.",
                       "Open Velmo. A chip shows it has the page.",
                       "Ask: \u201csummarize this\u201d, \u201cwhat's the price?\u201d, \u201creply to this "
                       "thread\u201d."}));
  list.push_back(make("macactions", Section::ask, "app.connected.to.app.below.fill", Demo::macActions, "Agent",
                      "Open Velmo", "Desktop actions", "Draft emails, add events and reminders, just by asking.",
                      {"Ask \u201cemail Mirel that I'm running late\u201d or \u201cadd lunch with Tovan on Friday at "
                       "12\u201d.",
                       "Velmo shows exactly what it's about to do and waits for your OK.",
                       "Emails open as drafts you send yourself; events and reminders appear in your apps."}));
  list.push_back(make("commands", Section::ask, "slash.circle", Demo::selection, "Actions", "Open Velmo",
                      "Slash commands", "Type / for actions, skills and commands. Type @ for an assistant.",
                      {"In Velmo, type / to see what it can run: /summarize, /new, /compare, /talk, /project\u2026",
                       "Use \u2191\u2193 and Enter to run one, or Tab to add text after it: \u201c/translate this "
                       "text\u201d.",
                       "Type @ to hand the conversation to one of your assistants."}));
  list.push_back(make("pictures", Section::ask, "chart.bar.xaxis", Demo::ask, "Agent", "Open Velmo",
                      "Pictures, charts and calculations",
                      "Velmo draws charts, works out exact numbers, and makes pictures.",
                      {"Ask \u201cchart these sales by month\u201d and the chart appears in the answer.",
                       "Exact maths and data work run in a sandbox on your computer, with no internet and no access "
                       "to your files.",
                       "Ask for a picture or an edit; it's made with OpenAI and saved in Pictures \u2192 Velmo."}));
  list.push_back(make("compare", Section::ask, "square.split.2x1", Demo::providers, "General", "Choose Models",
                      "Compare models", "Ask several models the same question and keep the best answer.",
                      {"Pick two to four models in Settings \u2192 General \u2192 Compare models.",
                       "Type /compare and your question.",
                       "Answers appear side by side. Use This keeps one; Merge combines them."}));
  list.push_back(make("canvas", Section::ask, "doc.richtext", Demo::ask, none, "Open Velmo", "Canvas",
                      "Open a long answer in its own window to edit, revise and insert.",
                      {"Click \u2922 under an answer, or type /canvas.",
                       "Edit it yourself, or ask for a change: \u201cshorter\u201d, \u201cfriendlier\u201d, \u201cadd "
                       "tests\u201d.",
                       "Insert it where you were, copy it, or save it as a file."}));
  list.push_back(make("palette", Section::ask, "command", Demo::search, "General", "Open the Palette",
                      "Command palette", "Maths, conversions, timers, apps and commands, instantly and without AI.",
                      {"Choose Command Palette\u2026 in the tray menu, or give it a shortcut in Settings \u2192 "
                       "General.",
                       "Type \u201c15% of 80\u201d, \u201c5 km to miles\u201d, \u201ctimer 10m tea\u201d or an app's "
                       "name.",
                       "Enter to copy, start or open. Ctrl+Enter asks Velmo instead."}));
  list.push_back(make("assistants", Section::automate, "person.2.crop.square.stack", Demo::avatar, "Assistants",
                      "Open Assistants", "Assistants",
                      "Bots with their own instructions, model and face. Talk to one with @name.",
                      {"Velmo comes with a Writer, a Coder, a Tutor and a Translator. Make your own in Settings "
                       "\u2192 Assistants.",
                       "Type @coder (or any name) in Velmo. It answers until you pick another or type @velmo.",
                       "While it talks, the floating avatar wears its face and effect."}));
  list.push_back(make("projects", Section::automate, "folder", Demo::memory, "Projects", "Open Projects", "Projects",
                      "Notes and files for a client or a launch, given to the AI with every question.",
                      {"Make a project in Settings \u2192 Projects: a name, notes, and files.",
                       "Click Use, or type /project and its name in Velmo.",
                       "Every new chat starts in it until you leave it (/project none)."}));
  list.push_back(make("routines", Section::automate, "sunrise", Demo::reminders, "Routines", "Open Routines",
                      "Routines", "A morning brief or an end-of-day recap, ready when you are.",
                      {"Turn one on in Settings \u2192 Routines, or write your own prompt and time.",
                       "At that time Velmo reads your calendar, notes and meetings and writes the answer.",
                       "A note appears; click Open. Answers are also in History."}));
  list.push_back(make("connections", Section::automate, "point.3.connected.trianglepath.dotted", Demo::agent,
                      "Connections", "Open Connections", "Connect your tools",
                      "GitHub, Notion, Linear, databases and more, through MCP servers.",
                      {"Add a server in Settings \u2192 Connections, or import the ones Claude Desktop, Cursor or "
                       "Claude Code use.",
                       "Ask Velmo to use them: \u201copen an issue for this bug\u201d, \u201cfind the Q3 doc in "
                       "Notion\u201d.",
                       "Copy the snippet there to let other AI apps search your Velmo meetings and notes."}));
  list.push_back(make("shortcutsapp", Section::automate, "square.stack.3d.up", Demo::agent, none, none,
                      "Links and the velmo command",
                      "Start Velmo from a link, a script or a keyboard shortcut of your desktop.",
                      {"Select text in any app and run velmo --service ask, or give that command a shortcut in "
                       "your desktop's keyboard settings.",
                       "Open velmo://ask?q=your question from a launcher, a script or a bookmark.",
                       "Links fill in the prompt and wait for you to press Enter, so no web page can send "
                       "anything."}));
  list.push_back(make("macfiles", Section::ask, "tray.full", Demo::macActions, "Agent", "Open Velmo",
                      "Notes, Mail and files",
                      "Find and create notes, triage your inbox, and tidy files, just by asking.",
                      {"Ask \u201cwhat did I note about the offsite?\u201d or \u201cmake a note with these "
                       "steps\u201d.",
                       "Turn on Mail in Settings \u2192 Agent, then ask \u201cwhat needs a reply today?\u201d; "
                       "replies open as drafts.",
                       "Ask \u201cmove these PDFs into a Receipts folder\u201d. Each change waits for your OK."}));
  list.push_back(make("memory", Section::yours, "brain", Demo::memory, "Agent", "Open Memory Settings", "Memory",
                      "Tell Velmo what to remember. It uses it in every answer.",
                      {"Say \u201cremember that Mirel is my manager\u201d or \u201cI write to clients in "
                       "Swedish\u201d.",
                       "Velmo uses what it knows whenever it helps.",
                       "See, edit or delete everything in Settings \u2192 Agent \u2192 Memory."}));
  list.push_back(make("agent", Section::ask, "hammer", Demo::agent, "Agent", "Open Velmo",
                      "Get things done on your computer",
                      "Velmo can read files, write them and run commands, asking first.",
                      {"Turn on Tools in the + menu of Velmo's window.",
                       "Ask for a task, like \u201ctidy my Downloads folder\u201d.",
                       "Velmo shows each change and waits for your OK before doing it."}));
  list.push_back(make("dictate", Section::write, "waveform", Demo::dictate, "Voice", none, "Dictate anywhere",
                      "Hold " + key + ", speak, let go. Your words appear where you type.",
                      {"Click into any text field, in any app.",
                       "Hold " + key + " and speak. Press it twice to keep listening hands-free.",
                       "Let go. Velmo types your words, tidied up and in the app's style."},
                      true));
  list.push_back(make("snippets", Section::write, "text.badge.plus", Demo::snippets, "Snippets", none, "Snippets",
                      "Type ;sig or ;reply anywhere to expand text, or have AI write it.",
                      {"Type a trigger such as ;date or ;sig in any app.",
                       "It's replaced with your saved text, filled in with the date, your name or the clipboard.",
                       "AI snippets like ;reply write something new from what you copied."},
                      true));
  list.push_back(make("dictionary", Section::write, "character.book.closed", Demo::dictionary, "Voice",
                      "Open Voice Settings", "Your words, your style",
                      "Names and jargon spelled right, and a tone that fits each app.",
                      {"Add names, products and jargon to your Dictionary.",
                       "Dictation and meeting notes spell them correctly from then on.",
                       "Styles make dictation casual in chat apps, polished in email and exact in code."}));
  list.push_back(make("voice", Section::write, "speaker.wave.2", Demo::readAloud, "Voice", "Hear a Sample",
                      "Talk and listen", "Dictate into Velmo and hear answers read aloud.",
                      {"Click the microphone in Velmo (Ctrl+D), or hold " + openLabel + " and speak.",
                       "Click the speaker under an answer to hear it.",
                       "Turn on \u201cRead every answer aloud\u201d for hands-free use."}));
  list.push_back(make("talk", Section::write, "bubble.left.and.bubble.right", Demo::readAloud, "Voice", "Open Velmo",
                      "Voice conversation", "Talk back and forth: Velmo listens, answers aloud, and listens again.",
                      {"Click the speech bubbles next to the microphone in Velmo, or type /talk.",
                       "Speak, then pause. Velmo answers out loud.",
                       "Click while it speaks to interrupt. End, or a long silence, stops it."}));
  list.push_back(make("notes", Section::write, "note.text", Demo::dictate, "General", "Open Sticky Notes",
                      "Sticky notes", "Jot something down, or say it, and it's stuck on a note for later.",
                      {"Press " + notes + " to open your notes, then type or click the mic and talk. Ctrl+Enter "
                       "sticks it.",
                       "In a hurry? Hold " + notes + ", say the note, and let go. It's saved without opening "
                       "anything.",
                       "Click a note to edit, copy, recolour, pin or delete it. /note and the palette add notes "
                       "too."}));
  list.push_back(make("clipboard", Section::write, "doc.on.clipboard", Demo::snippets, "General",
                      "Open Clipboard History", "Clipboard history",
                      "Find what you copied earlier, and paste it plain, fixed, translated or summarised.",
                      {"Turn it on in Settings \u2192 General \u2192 Clipboard history. It stays on your computer.",
                       "Open Clipboard History from the tray menu, the palette, or a shortcut.",
                       "Enter pastes; Ctrl+2\u2013Ctrl+4 fix, translate or summarise it first."}));
  list.push_back(make("meetings", Section::meetings, "person.2.wave.2", Demo::meeting, "Meetings",
                      "Open Meeting Notes", "Meeting notes",
                      "Velmo notices calls, takes notes, and summarizes when they end.",
                      {"Start a call in Zoom, Teams, Meet or Slack.",
                       "Click Take notes. Velmo transcribes you and the others, on your computer.",
                       "When the call ends, you get a summary with decisions and action items."}));
  list.push_back(make("reminders", Section::meetings, "checklist", Demo::reminders, "Meetings",
                      "Open Meeting Settings", "Calendar & Reminders",
                      "Briefs before calls, and action items straight into Reminders.",
                      {"Let Velmo use your calendar in Settings \u2192 Meetings.",
                       "Two minutes before a call you get a brief: who's in it, what's open from last time.",
                       "After the call, add the action items to Reminders in one click."}));
  list.push_back(make("grab", Section::screen, "text.viewfinder", Demo::grabText, "General", "Grab Text Now",
                      "Grab text from the screen",
                      "Copy text from images, videos, PDFs or screenshares with " + grab + ".",
                      {"Press " + grab + ".", "Drag over the text you want, even inside a picture or a video.",
                       "It's copied, read on your computer. Paste it, or click Ask Velmo."}));
  list.push_back(make("askscreen", Section::screen, "viewfinder", Demo::askScreen, "General", "Pick an Area Now",
                      "Ask about the screen",
                      "Drag over a chart, an error or a design and ask about it with " + askScreen + ".",
                      {"Press " + askScreen + ".", "Drag over the part you have a question about.",
                       "Velmo opens with that picture attached. Ask away."}));
  list.push_back(make("translate", Section::screen, "character.bubble", Demo::grabText, "Voice",
                      "Translate Part of the Screen", "Translate",
                      "Live translation of calls, and of any part of the screen.",
                      {"In meeting notes, turn on Translate: each line gets a translation as it's said.",
                       "Choose Translate Part of the Screen (palette or a shortcut) and drag over text.",
                       "Pick the language, and whether your AI provider translates, in Settings \u2192 Voice "
                       "\u2192 Translation."}));
  list.push_back(make("local", Section::yours, "desktopcomputer", Demo::providers, "General", "Open AI Settings",
                      "Local models",
                      "Run a model on your own computer with Ollama or LM Studio: free, private, offline.",
                      {"Install Ollama or LM Studio and download a model.",
                       "In Settings \u2192 General, choose Local, pick the server, then Browse for the model.",
                       "Nothing leaves your computer. Tools work if the model supports them."}));
  list.push_back(make("providers", Section::yours, "cpu", Demo::providers, "General", "Open AI Settings",
                      "Choose your AI", "Your ChatGPT plan, an OpenAI or OpenRouter key, or a local model.",
                      {"Open Settings \u2192 General \u2192 AI provider.",
                       "Sign in with ChatGPT, paste a key, or pick Local: free and on your computer.",
                       "Pick a model. Switch any time; your history stays."}));
  list.push_back(make("avatar", Section::yours, "face.smiling", Demo::avatar, "Appearance", "Open Appearance",
                      "Your companion",
                      "A little 8-bit friend that shows what Velmo is doing. Pick your character.",
                      {"It hops when happy, thinks out loud in a balloon, listens, and gets hearts when an answer is "
                       "ready.",
                       "Click it to open Velmo; drop text or files on it to ask about them.",
                       "Pick one of 16 characters, from a robot to a fox, owl or ghost, and an effect like sparkles, "
                       "snow or confetti, in Settings \u2192 Appearance."}));
  list.push_back(make("privacy", Section::yours, "hand.raised", Demo::providers, "Privacy & Legal",
                      "Open Privacy & Legal", "Your privacy",
                      "Velmo runs on your computer. See what goes where, and take your data with you.",
                      {"There's no Velmo account or server: what you ask goes only to the AI you picked, or stays on "
                       "your computer with a local model.",
                       "Settings \u2192 Privacy & Legal shows where your data is kept, and exports it as a zip.",
                       "The privacy policy, terms of use and security notes are under Help in the tray menu."}));
  return list;
}

// -- Readiness ----------------------------------------------------------------

namespace {

Readiness notReady(std::string note, std::string fixTitle, std::function<void()> run) {
  return {false, std::move(note), Readiness::Fix{std::move(fixTitle), std::move(run)}};
}

Readiness openAISettings(GuideServices& s, std::string note) {
  return notReady(std::move(note), "Open AI Settings", [&s] {
    if (s.openSettings) s.openSettings(QStringLiteral("General"));
  });
}

Readiness needsProvider(GuideServices& s) { return openAISettings(s, "Connect an AI provider first."); }

Readiness needsAccessibility(GuideServices& s) {
  return notReady("Needs the accessibility bus, so Velmo can see and type into other apps.", "Allow Accessibility\u2026",
                  [&s] {
                    if (s.openPermission) s.openPermission(Permissions::Pane::accessibility);
                  });
}

Readiness needsMicrophone(GuideServices& s) {
  return notReady("Needs the microphone.", "Open Sound Settings\u2026", [&s] {
    if (s.openPermission) s.openPermission(Permissions::Pane::microphone);
  });
}

// X11 lets Velmo read the screen; a Wayland session does not, and there is
// nothing to grant: the note says so, with no button.
Readiness needsScreen() {
  return {false, "Needs an X11 session: on Wayland, Velmo can't read other apps' windows.", std::nullopt};
}

Readiness turnOn(std::string note, std::string title, std::function<void()> run) {
  return notReady(std::move(note), std::move(title), std::move(run));
}

bool has(const std::initializer_list<std::string_view>& ids, const std::string& id) {
  for (std::string_view candidate : ids) {
    if (candidate == id) return true;
  }
  return false;
}

}  // namespace

Readiness FeatureCatalog::status(const Feature& feature, GuideServices& s) {
  AppSettings& settings = *s.settings;
  const std::string& id = feature.id;
  const auto granted = [&s](Permissions::Pane pane) { return s.granted && s.granted(pane); };
  const bool trusted = granted(Permissions::Pane::accessibility);
  const bool microphone = granted(Permissions::Pane::microphone);
  const auto providerReady = [&] { return s.providerReady && s.providerReady(settings.provider()); };

  if (has({"ask", "selection", "agent", "providers", "page", "macactions", "commands", "canvas", "assistants",
           "projects", "routines", "talk", "macfiles", "writesin", "finder"},
          id)) {
    if (!providerReady()) return needsProvider(s);
    if ((id == "page" || id == "writesin") && !trusted) return needsAccessibility(s);
    if (id == "writesin" && !settings.autoPlaceAnswers())
      return turnOn("It's off: answers wait for Insert or Replace.", "Turn It On",
                    [&s] { s.settings->setAutoPlaceAnswers(true); });
    if (id == "finder" && settings.provider() == Provider::appleIntelligence)
      return openAISettings(s, "Needs ChatGPT, OpenAI or OpenRouter; Apple Intelligence can't use tools.");
    if (id == "macactions" && settings.provider() == Provider::appleIntelligence)
      return openAISettings(s, "Needs ChatGPT, OpenAI or OpenRouter; Apple Intelligence can't use actions.");
    return {};
  }
  if (id == "memory") {
    if (!settings.memoryEnabled())
      return turnOn("Memory is off.", "Turn It On", [&s] { s.settings->setMemoryEnabled(true); });
    return {};
  }
  if (id == "dictate") {
    if (!settings.dictateAnywhere())
      return turnOn("Dictate anywhere is off.", "Turn It On", [&s] { s.settings->setDictateAnywhere(true); });
    // The fn key is handled inside the keyboard and never reaches Linux.
    if (settings.dictationKey() == DictationKey::fn)
      return notReady("The fn key never reaches Linux; choose right Alt or right Super.", "Open Voice Settings",
                      [&s] {
                        if (s.openSettings) s.openSettings(QStringLiteral("Voice"));
                      });
    if (!trusted) return needsAccessibility(s);
    if (!microphone) return needsMicrophone(s);
    return {};
  }
  if (id == "voice") return microphone ? Readiness{} : needsMicrophone(s);
  if (id == "snippets") {
    if (!settings.snippetsEnabled())
      return turnOn("Snippets are off.", "Turn Them On", [&s] { s.settings->setSnippetsEnabled(true); });
    if (!trusted) return needsAccessibility(s);
    return {};
  }
  if (id == "meetings") {
    if (!microphone) return needsMicrophone(s);
    if (!settings.meetingDetection())
      return {true, "Velmo won't offer notes by itself; start them from the tray menu.", std::nullopt};
    return {};
  }
  if (id == "reminders") {
    if (!settings.useCalendar())
      return turnOn(s.calendarProblem && !s.calendarProblem->empty() ? *s.calendarProblem
                                                                      : "Calendar isn't connected yet.",
                    "Connect Calendar", [&s] {
                      if (!s.requestCalendar) return;
                      AppSettings* target = s.settings;
                      QPointer<AppSettings> guard(target);
                      std::shared_ptr<std::string> shown = s.calendarProblem;
                      s.requestCalendar([guard, shown](std::optional<std::string> problem) {
                        if (shown) *shown = problem.value_or("");
                        if (!problem && guard) guard->setUseCalendar(true);
                      });
                    });
    return {};
  }
  if (has({"grab", "askscreen", "translate"}, id))
    return granted(Permissions::Pane::screenRecording) ? Readiness{} : needsScreen();
  if (id == "notes") {
    if (!microphone) return {true, "Typing works now; allow the microphone to dictate notes.", std::nullopt};
    return {};
  }
  if (id == "clipboard") {
    if (!settings.clipboardHistory())
      return turnOn("Clipboard history is off.", "Turn It On", [&s] { s.settings->setClipboardHistory(true); });
    return {};
  }
  if (id == "pictures") {
    if (!providerReady()) return needsProvider(s);
    if (!(s.hasOpenAIKey && s.hasOpenAIKey()))
      return {true, "Charts and calculations work now; pictures need an OpenAI API key.", std::nullopt};
    return {};
  }
  if (id == "compare") {
    if (!providerReady()) return needsProvider(s);
    if (settings.compareModels().size() < 2)
      return notReady("Pick two or more models first.", "Choose Models", [&s] {
        if (s.openSettings) s.openSettings(QStringLiteral("General"));
      });
    return {};
  }
  return {};
}

// -- Trying -------------------------------------------------------------------

std::optional<QRectF> FeatureCatalog::avatarAnchor(const std::optional<QRectF>& frame) {
  if (!frame) return std::nullopt;
  constexpr double side = 64;
  const QPointF centre = frame->center();
  return QRectF(centre.x() - side / 2, centre.y() - side / 2, side, side);
}

void FeatureCatalog::tryIt(const Feature& feature, GuideServices& s) {
  const std::string& id = feature.id;
  const auto call = [](const std::function<void()>& f) {
    if (f) f();
  };
  if (id == "search") return call(s.showSearch);
  if (id == "palette") return call(s.showPalette);
  if (id == "clipboard") return call(s.showClipboard);
  if (id == "notes") return call(s.showStickyNotes);
  if (id == "meetings") return call(s.showMeetings);
  if (id == "grab" || id == "askscreen" || id == "translate") {
    if (!s.pickScreenRegion) return;
    s.pickScreenRegion(id == "grab"        ? ScreenRegion::Purpose::grabText
                       : id == "askscreen" ? ScreenRegion::Purpose::ask
                                           : ScreenRegion::Purpose::translate);
    return;
  }
  if (id == "voice") {
    if (s.speak) s.speak(sampleText, uuid::make());
    return;
  }
  if (has({"ask", "selection", "agent", "page", "macactions", "commands", "pictures", "canvas", "talk", "macfiles",
           "writesin", "finder"},
          id)) {
    if (!s.capture) return;
    GuideServices* services = &s;
    s.capture([services](CapturedContext context) {
      // The avatar is looked at once the capture is in: it may have been
      // hidden or moved meanwhile.
      const std::optional<QRectF> frame = services->avatarFrame ? services->avatarFrame() : std::nullopt;
      if (services->showOrb) services->showOrb(std::move(context), avatarAnchor(frame));
    });
    return;
  }
  if (feature.settingsTab && s.openSettings) s.openSettings(QString::fromStdString(*feature.settingsTab));
}

// -- The app's services -----------------------------------------------------------

GuideServices GuideServices::live() {
  GuideServices s;
  s.settings = &AppSettings::shared();
  s.providerReady = [](Provider provider) { return ProviderAccess::isReady(provider); };
  s.granted = [](Permissions::Pane pane) { return Permissions::isGranted(pane); };
  s.hasOpenAIKey = [] { return KeychainCache::shared().has(Keychain::Account::openAI); };
  s.openSettings = [](const QString& page) {
    SettingsWindowController::shared().model().setSelected(page);
    SettingsWindowController::shared().show();
  };
  s.openPermission = [](Permissions::Pane pane) { Permissions::open(pane); };
  s.requestCalendar = [](std::function<void(std::optional<std::string>)> answer) {
    CalendarBridge::connectCalendar(std::move(answer));
  };
  s.showSearch = [] { SearchPanel::shared().show(); };
  s.showPalette = [] { CommandPalette::shared().show(); };
  s.showClipboard = [] { ClipboardPanel::shared().show(); };
  s.showStickyNotes = [] { StickyNotesPanel::shared().show(std::nullopt, std::nullopt, false); };
  s.showMeetings = [] { MeetingWindowController::shared().show(); };
  s.pickScreenRegion = [](ScreenRegion::Purpose purpose) { ScreenRegion::run(purpose); };
  s.speak = [](const std::string& text, const std::string& id) { SpeechPlayer::shared().speak(text, id); };
  s.capture = [](std::function<void(CapturedContext)> done) { ContextCapture::capture(false, std::move(done)); };
  s.avatarFrame = [] { return AvatarController::shared().visibleFrame(); };
  s.showOrb = [](CapturedContext context, std::optional<QRectF> anchor) {
    OrbController::shared().show(std::move(context), anchor, false);
  };
  s.playInsertSound = [] { SoundPlayer::shared().play(SoundDesign::Sound::insert); };
  return s;
}

}  // namespace velmo
