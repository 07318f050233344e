// What a screen reader finds of the app, read from another process over the
// desktop's accessibility bus as a reader reads it: the theme picker is a
// named list of its choices, the tool-server sheet's fields carry their
// labels, and a toast is a notification whose text readers hear when it
// shows, also when a new one replaces it in place.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QScreen>
#include <QToolTip>
#include <QWidget>
#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "app/automation/connections_settings.h"
#include "app/automation/settings_rows.h"
#include "app/avatar/appearance_settings.h"
#include "app/foundation/app_settings.h"
#include "app/foundation/toast.h"
#include "app/guides/feature_guide_controller.h"
#include "app/guides/onboarding/onboarding_view.h"
#include "app/guides/onboarding/onboarding_window_controller.h"
#include "app/look/form_controls.h"
#include "app/look/theme.h"
#include "app/orb/orb_controller.h"
#include "app/orb/orb_session.h"
#include "app/orb/orb_panel.h"
#include "app/orb/views/orb_view.h"
#include "app/orb/views/saved_chats_list.h"
#include "app/orb/views/shared_views.h"
#include "app/history/history_library.h"
#include "app/avatar/avatar_controller.h"
#include "app/guides/guide_home.h"
#include "app/look/elided_label.h"
#include "app/look/key_button.h"
#include "app/look/small_views.h"
#include "app/automation/assistants_settings.h"
#include "app/canvas/canvas_controller.h"
#include "app/guides/legal/legal_document.h"
#include "app/guides/legal/legal_window_controller.h"
#include "app/meetings/meeting_store.h"
#include "app/meetings/meeting_window_controller.h"
#include "app/quick/clipboard_panel.h"
#include "app/quick/clipboard_store.h"
#include "app/quick/command_palette.h"
#include "app/quick/sticky_note_store.h"
#include "app/quick/sticky_notes_panel.h"
#include "app/quick/sticky_notes_view.h"
#include "app/search/search_panel.h"
#include "app/search/memory_store.h"
#include "app/settings/settings_page.h"
#include "app/settings/settings_window.h"
#include "core/json.h"
#include "core/uuid.h"
#include "platform/user_defaults.h"
#include "replay_server.h"
#include "x11/x11_session.h"

namespace velmo::test::x11 {
namespace VELMO_UNITY_ID {

using Nodes = std::vector<AccessibleNode>;

// The first node with this role and name, and the nodes under it.
Nodes subtree(const Nodes& nodes, const std::string& role, const std::string& name) {
  const auto found = std::find_if(nodes.begin(), nodes.end(),
                                  [&](const AccessibleNode& n) { return n.role == role && n.name == name; });
  if (found == nodes.end()) return {};
  auto end = found + 1;
  while (end != nodes.end() && end->depth > found->depth) ++end;
  return Nodes(found, end);
}

std::vector<std::string> namesOf(const Nodes& nodes, const std::string& role) {
  std::vector<std::string> names;
  for (const AccessibleNode& n : nodes)
    if (n.role == role) names.push_back(n.name);
  return names;
}

std::string listing(const Nodes& nodes) {
  std::string out;
  for (const AccessibleNode& n : nodes) out += std::string(std::size_t(n.depth) * 2, ' ') + n.role + " \"" + n.name + "\"\n";
  return out;
}

class DesktopScreenReader : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = std::string(std::getenv("HOME")) + "/screen-reader-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name();
    settings_ = std::make_unique<AppSettings>(UserDefaults(home_ + "/defaults.json"), home_);
  }
  std::string home_;
  std::unique_ptr<AppSettings> settings_;
};

TEST_F(DesktopScreenReader, TheThemePickerIsANamedListOfItsChoices) {
  settings_->setTheme(ThemeMode::dark);
  AppearanceSettings page(settings_.get());
  page.setWindowTitle(QStringLiteral("Appearance Page"));
  page.resize(640, 900);
  page.show();
  ASSERT_TRUE(waitUntil([&] { return findWindow("Appearance Page") != 0; }, 20s));

  const Nodes tree = accessibleTree(getpid());
  const Nodes picker = subtree(tree, "list", "Appearance");
  ASSERT_FALSE(picker.empty()) << listing(tree);
  EXPECT_EQ(namesOf(picker, "list item"), (std::vector<std::string>{"System", "Light", "Dark"})) << listing(picker);
  for (const AccessibleNode& item : picker) {
    if (item.role != "list item") continue;
    EXPECT_TRUE(item.has("selectable")) << item.name;
    EXPECT_EQ(item.has("selected"), item.name == "Dark") << item.name;
  }

  // A choice made with the keyboard is the one readers find selected.
  page.themePicker()->setFocus();
  page.themePicker()->setCurrentIndex(1);
  const Nodes after = subtree(accessibleTree(getpid()), "list", "Appearance");
  ASSERT_FALSE(after.empty());
  for (const AccessibleNode& item : after) {
    if (item.role != "list item") continue;
    EXPECT_EQ(item.has("selected"), item.name == "Light") << item.name;
  }
}

TEST_F(DesktopScreenReader, TheToolServerSheetNamesItsFields) {
  MCPServerConfig server;
  server.id = uuid::make();
  server.name = "GitHub";
  server.command = "npx";
  server.arguments = {"-y", "@modelcontextprotocol/server-github"};
  ServerEditor sheet(server, connections::Environment{{"GITHUB_TOKEN", "ghp_1"}});
  sheet.setWindowTitle(QStringLiteral("Tool Server Sheet"));
  sheet.show();
  ASSERT_TRUE(waitUntil([&] { return findWindow("Tool Server Sheet") != 0; }, 20s));

  Nodes tree = accessibleTree(getpid());
  const Nodes dialog = subtree(tree, "dialog", "GitHub");
  ASSERT_FALSE(dialog.empty()) << listing(tree);
  const std::vector<std::string> texts = namesOf(dialog, "text");
  for (const char* field : {"Name", "Command", "Arguments", "Environment (one per line, NAME=value)"}) {
    EXPECT_NE(std::find(texts.begin(), texts.end(), field), texts.end()) << field << "\n" << listing(dialog);
  }
  EXPECT_EQ(std::count(texts.begin(), texts.end(), ""), 0) << "a field without a name\n" << listing(dialog);
  const Nodes runs = subtree(dialog, "list", "Runs");
  EXPECT_EQ(namesOf(runs, "list item"), (std::vector<std::string>{"On this computer", "At an address"}))
      << listing(dialog);

  // At an address: the address field and the headers carry their labels.
  SegmentedPicker* runsPicker = sheet.findChild<SegmentedPicker*>();
  ASSERT_NE(runsPicker, nullptr);
  emit runsPicker->activated(1);
  tree = accessibleTree(getpid());
  const std::vector<std::string> remote = namesOf(subtree(tree, "dialog", "GitHub"), "text");
  for (const char* field : {"Address", "Headers (one per line, Name=value)"}) {
    EXPECT_NE(std::find(remote.begin(), remote.end(), field), remote.end()) << field << "\n" << listing(tree);
  }
}

TEST_F(DesktopScreenReader, AToastIsANotificationReadersHear) {
  AccessibleEvents events(getpid());
  Toast& toast = Toast::shared();
  // The reader's wish to hear of objects showing reaches this process a
  // little after it listens: a toast is shown again until one is heard.
  const auto heard = [&](const std::string& text) {
    const auto all = events.received();
    return std::any_of(all.begin(), all.end(), [&](const AccessibleEvents::Event& e) {
      return e.type == "object:state-changed:showing" && e.detail == 1 && e.object.role == "notification" &&
             e.object.name == text;
    });
  };
  std::string text;
  for (int attempt = 0; attempt < 20 && (text.empty() || !heard(text)); ++attempt) {
    toast.hide();
    ASSERT_TRUE(waitUntil([&] { return !toast.isShowing(); }, 10s));
    text = "Copied to the clipboard " + std::to_string(attempt);
    toast.show(QString::fromStdString(text), QStringLiteral("doc.on.clipboard"), false, std::nullopt,
               Toast::Action{QStringLiteral("Undo"), [] {}});
    waitUntil([&] { return heard(text); }, 2s);
  }
  ASSERT_TRUE(heard(text)) << "no reader heard the toast; it heard:\n" << [&] {
    std::string all;
    for (const auto& e : events.received())
      all += e.type + " " + std::to_string(e.detail) + " " + e.object.role + " \"" + e.object.name + "\"\n";
    return all;
  }();

  // In the tree: the notification named by its message, its button inside.
  const Nodes tree = accessibleTree(getpid());
  const Nodes note = subtree(tree, "notification", text);
  ASSERT_FALSE(note.empty()) << listing(tree);
  EXPECT_TRUE(note.front().has("showing"));
  EXPECT_EQ(namesOf(note, "push button"), (std::vector<std::string>{"Undo"})) << listing(note);

  // A new toast replaces this one in place: readers hear the new message.
  toast.show(QStringLiteral("Routine finished"), QStringLiteral("checkmark.circle"), false, 6.0);
  EXPECT_TRUE(waitUntil([&] { return heard("Routine finished"); }, 10s));
  toast.hide();
  ASSERT_TRUE(waitUntil([&] { return !toast.isShowing(); }, 10s));
}

std::string answerStream(const std::string& text) {
  const std::string chunk = R"({"id":"gen-1","object":"chat.completion.chunk","created":1760000001,"model":"llama3",)"
                            R"("choices":[{"index":0,"delta":{"role":"assistant","content":)" +
                            JSON(text).encodedOrThrow() + R"(},"finish_reason":"stop"}]})";
  return "data: " + chunk + "\n\ndata: [DONE]\n\n";
}

// A long text as users write one: a sentence of words, past any width.
QString longText(int length) {
  QString text;
  while (text.size() < length) text += QStringLiteral("Research Assistant For Long Documents ");
  return text.left(length).trimmed();
}

// Shows the tooltip over the widget as the pointer resting there asks for
// it; the text shown, empty when there is none.
QString toolTipOver(QWidget* widget, QPoint at) {
  QToolTip::hideText();
  QHelpEvent help(QEvent::ToolTip, at, widget->mapToGlobal(at));
  QApplication::sendEvent(widget, &help);
  waitUntil([] { return QToolTip::isVisible(); }, 2s);
  const QString text = QToolTip::isVisible() ? QToolTip::text() : QString();
  QToolTip::hideText();
  return text;
}

// Saves the window as drawn in each appearance, beside the test program
// (look/titles/NAME-light.png, -dark.png), to be looked at.
void lookAt(QWidget* window, const QString& name) {
  const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/look/titles");
  QDir().mkpath(dir);
  for (const Appearance appearance : {Appearance::light, Appearance::dark}) {
    Theme::setAppearance(window, appearance);
    const QString suffix = appearance == Appearance::light ? QStringLiteral("-light") : QStringLiteral("-dark");
    EXPECT_TRUE(window->grab().save(dir + QLatin1Char('/') + name + suffix + QStringLiteral(".png")));
  }
  Theme::setAppearance(window, std::nullopt);
}

// Titles with no room for their whole text are cut with "…" and show whole
// in their tooltip and to readers: the orb's title bar with a long
// assistant's name (its keys stay on the card), a guide card's title at the
// guide's own size, and the tool-server sheet's title.
TEST_F(DesktopScreenReader, TitlesCutShortEndInAnEllipsisAndReadWhole) {
  // The orb with a long assistant.
  const QString name = longText(120);
  Assistant assistant = assistants::newAssistant(0);
  assistant.name = name.toStdString();
  OrbController& orb = OrbController::shared();
  orb.show(CapturedContext{});
  ASSERT_TRUE(waitUntil([&] { return orb.isVisible() && orb.session() != nullptr; }, 20s));
  orb.session()->setAssistant(assistant);
  auto* view = dynamic_cast<OrbView*>(orb.panel()->contentView());
  ASSERT_NE(view, nullptr);
  PressableButton* face = view->assistantButton();
  ASSERT_TRUE(waitUntil([&] { return face->isVisible(); }, 20s));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  // The title bar's keys stand whole on the card beside the cut name.
  QWidget* close = view->closeButton();
  const QRect closeAt(close->mapTo(view, QPoint(0, 0)), close->size());
  EXPECT_TRUE(view->rect().contains(closeAt)) << "the close key is off the card at " << closeAt.x();
  EXPECT_LT(face->mapTo(view, QPoint(face->width(), 0)).x(), closeAt.left());
  EXPECT_LT(face->width(), QFontMetricsF(Legend::legendFont()).horizontalAdvance(name.toUpper()));
  EXPECT_TRUE(toolTipOver(face, face->rect().center()).contains(name));
  const Nodes orbTree = accessibleTree(getpid());
  EXPECT_FALSE(subtree(orbTree, "push button", name.toStdString()).empty()) << listing(orbTree);
  lookAt(view->window(), QStringLiteral("orb-long-assistant"));
  orb.close();

  // The guide's card whose title is longer than the card at the guide's
  // own size.
  const std::string cardTitle = "Pictures, charts and calculations";
  FeatureGuideController& guide = FeatureGuideController::shared();
  guide.show();
  ASSERT_TRUE(waitUntil([&] { return guide.window() && guide.window()->isVisible(); }, 20s));
  FeatureCard* card = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    for (FeatureCard* c : guide.window()->findChildren<FeatureCard*>())
      if (c->accessibleName().toStdString() == cardTitle && c->width() > 0) card = c;
    return card != nullptr;
  }, 20s));
  const QString whole = QString::fromStdString(cardTitle);
  EXPECT_TRUE(card->shownTitle().endsWith(QChar(0x2026))) << card->shownTitle().toStdString();
  EXPECT_NE(card->shownTitle(), whole);
  EXPECT_EQ(toolTipOver(card, card->rect().center()), whole);
  const Nodes guideTree = accessibleTree(getpid());
  EXPECT_FALSE(subtree(guideTree, "push button", cardTitle).empty()) << listing(guideTree);
  // A title that fits shows whole, with no tooltip of its own.
  for (FeatureCard* c : guide.window()->findChildren<FeatureCard*>()) {
    if (c->accessibleName() != QStringLiteral("Ask anything")) continue;
    EXPECT_EQ(c->shownTitle(), c->accessibleName());
    EXPECT_EQ(toolTipOver(c, c->rect().center()), QString());
  }
  lookAt(guide.window(), QStringLiteral("guide-home"));
  guide.window()->close();

  // The tool-server sheet of a server with a long name.
  MCPServerConfig server;
  server.id = uuid::make();
  server.name = longText(200).toStdString();
  server.command = "npx";
  ServerEditor sheet(server, connections::Environment{});
  sheet.setWindowTitle(QStringLiteral("Long Tool Server Sheet"));
  sheet.show();
  ASSERT_TRUE(waitUntil([&] { return findWindow("Long Tool Server Sheet") != 0; }, 20s));
  ElidedLabel* title = nullptr;
  for (ElidedLabel* label : sheet.findChildren<ElidedLabel*>())
    if (label->text().toStdString() == server.name) title = label;
  ASSERT_NE(title, nullptr) << "the title is not a label that cuts its text";
  EXPECT_TRUE(title->isElided());
  EXPECT_TRUE(title->shownText().endsWith(QChar(0x2026)));
  EXPECT_LE(sheet.width(), QGuiApplication::primaryScreen()->availableGeometry().width());
  EXPECT_EQ(toolTipOver(title, title->rect().center()), QString::fromStdString(server.name));
  const Nodes sheetTree = accessibleTree(getpid());
  EXPECT_FALSE(subtree(sheetTree, "dialog", server.name).empty()) << listing(sheetTree);
  lookAt(&sheet, QStringLiteral("tool-server-sheet"));
}

// The sidebar's entries as a reader finds them, the first control of each
// name (the page beside may hold controls of the same names): each entry's
// name and whether it reads as checked, in order.
std::vector<std::pair<std::string, bool>> entries(const Nodes& tree, const std::vector<std::string>& names) {
  std::vector<std::pair<std::string, bool>> found;
  std::set<std::string> seen;
  for (const AccessibleNode& node : tree)
    if (std::find(names.begin(), names.end(), node.name) != names.end() && !node.actions.empty() &&
        seen.insert(node.name).second)
      found.emplace_back(node.name, node.has("checked"));
  return found;
}

// A switch-access or voice-control user picks a sidebar entry through its
// action over AT-SPI (no click): the entry's page shows, and only the shown
// page's entry reads as checked, in Settings and in Privacy & Legal.
TEST_F(DesktopScreenReader, TheSidebarsObeyTheirEntriesActions) {
  SettingsWindowController& settingsWindow = SettingsWindowController::shared();
  settingsWindow.model().setSelected(QStringLiteral("General"));
  settingsWindow.show();
  SettingsRoot* root = settingsWindow.window();
  ASSERT_TRUE(waitUntil([&] { return root->isVisible() && root->pageView() && root->pageView()->isVisible(); }, 20s));
  std::vector<std::string> pages;
  for (const SettingsPage& page : SettingsPage::all()) pages.push_back(page.title.toStdString());

  LegalWindowController& legal = LegalWindowController::shared();
  std::vector<std::string> documents;
  for (const LegalDocument document : legal_document::allCases) documents.push_back(legal_document::title(document));

  struct Case {
    const char* sidebar;
    const std::vector<std::string>* names;
    std::string chosen;
    std::function<std::string()> shown;
  };
  const Case cases[] = {
      {"settings", &pages, "Voice", [&] { return settingsWindow.model().selected().toStdString(); }},
      {"settings", &pages, "Privacy & Legal", [&] { return settingsWindow.model().selected().toStdString(); }},
      {"settings", &pages, "Privacy & Legal", [&] { return settingsWindow.model().selected().toStdString(); }},
      {"legal", &documents, "Security", [&] { return legal_document::title(legal.model().selected()); }},
      {"legal", &documents, "Open-Source Software", [&] { return legal_document::title(legal.model().selected()); }},
      // Toggled again, the shown entry stays shown and checked.
      {"legal", &documents, "Open-Source Software", [&] { return legal_document::title(legal.model().selected()); }},
  };
  // One reader stays connected and reads what shows, as a screen reader
  // does: Settings keeps every page it built in its tree, hidden.
  AccessibleReader reader(getpid());
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.sidebar) + ", " + c.chosen);
    if (std::string(c.sidebar) == "legal" && !(legal.window() && legal.window()->isVisible())) {
      root->close();
      legal.show(LegalDocument::privacy);
      ASSERT_TRUE(waitUntil([&] { return legal.window() && legal.window()->isVisible(); }, 20s));
    }
    const Nodes before = reader.tree(true);
    const auto entry = std::find_if(before.begin(), before.end(), [&](const AccessibleNode& n) {
      return n.name == c.chosen && std::find(n.actions.begin(), n.actions.end(), "Toggle") != n.actions.end();
    });
    ASSERT_NE(entry, before.end()) << listing(before);
    ASSERT_TRUE(accessibleAction(getpid(), entry->role, c.chosen, "Toggle"));
    EXPECT_TRUE(waitUntil([&] { return c.shown() == c.chosen; }, 20s)) << "shows " << c.shown();
    std::vector<std::pair<std::string, bool>> expected;
    for (const std::string& name : *c.names) expected.emplace_back(name, name == c.chosen);
    EXPECT_EQ(entries(reader.tree(true), *c.names), expected);
  }
  legal.window()->close();
}

// What a reader lands on and acts on: whatever takes the keyboard, and every
// control it can press or fill in, whether or not Tab stops there (a text
// only when it can be written in).
bool readerReaches(const AccessibleNode& node) {
  static const std::set<std::string> controls = {"push button", "toggle button", "check box", "radio button",
                                                 "combo box",   "slider",        "spin button", "list",
                                                 "list item",   "page tab",      "link"};
  return node.has("showing") && (node.has("focusable") || node.has("editable") || controls.contains(node.role));
}

// Roles that say nothing of what a control is or does: a reader landing on
// one announces a blank.
bool saysNothing(const std::string& role) {
  static const std::set<std::string> blank = {"filler", "panel", "unknown", "invalid", "redundant object",
                                              "layered pane", "window"};
  return blank.contains(role);
}

// Gathers, window by window, every control a reader reaches that has no
// name, or that takes the keyboard and whose role does not say what it is.
// One reader stays connected through the walk, as a screen reader does, and
// reads what shows: the pages and windows shown before stay in the app's
// tree, hidden, and reading them again at every step made the walk's time
// grow with the square of its steps.
class Walk {
 public:
  // The tree read.
  Nodes listen(const std::string& where) {
    // Each node's nearest named ancestor tells where it is.
    std::vector<std::string> named;
    Nodes tree = reader_.tree(true);
    for (std::size_t i = 0; i < tree.size(); ++i) {
      const AccessibleNode& node = tree[i];
      // A control of its own: nothing inside it speaks for it (a scroll
      // area's content does).
      const bool leaf = i + 1 == tree.size() || tree[i + 1].depth <= node.depth;
      named.resize(std::size_t(node.depth));
      const std::string within = [&] {
        for (auto it = named.rbegin(); it != named.rend(); ++it)
          if (!it->empty()) return " in " + *it;
        return std::string();
      }();
      named.push_back(node.name.empty() ? std::string() : node.role + " \"" + node.name + "\"");
      if (!readerReaches(node)) continue;
      const std::string what = where + ": " + node.role + " \"" + node.name + "\"" +
                               (node.description.empty() ? "" : " (" + node.description + ")") + within + "\n";
      if (node.name.empty()) unnamed_ += what;
      if (leaf && node.has("focusable") && saysNothing(node.role)) blank_ += what;
    }
    return tree;
  }
  const std::string& unnamed() const { return unnamed_; }
  const std::string& blank() const { return blank_; }

 private:
  AccessibleReader reader_{getpid()};
  std::string unnamed_;
  std::string blank_;
};

// An answer with the blocks that hold controls of their own: a code block
// (its copy button) and a table.
constexpr const char* kRichAnswer =
    "Ghent is in Belgium.\n\n```python\nprint(\"Ghent\")\n```\n\n| City | Country |\n|---|---|\n"
    "| Ghent | Belgium |\n| Lyon | France |\n";

// Every control a reader reaches has a name and a role that says what it
// is: in the setup at each step and on every settings page (with a fact in
// memory, a snippet, a dictionary word and an assistant). The volume is a
// slider with its value.
TEST_F(DesktopScreenReader, EveryControlAReaderReachesHasAName) {
  AppSettings& settings = AppSettings::shared();
  settings.setMemoryEnabled(true);
  settings.setSnippetsEnabled(true);
  settings.setDictionary({"Velmo"});
  settings.setSoundVolume(0.25);
  MemoryStore::shared().add("I live in Ghent");

  Walk walk;
  OnboardingWindowController& setup = OnboardingWindowController::shared();
  for (const OnboardingStep step : onboarding_step::allCases) {
    setup.show(step);
    ASSERT_TRUE(waitUntil([&] { return setup.window()->isVisible() && setup.view()->isShown(); }, 20s));
    walk.listen("setup, " + onboarding_step::label(step));
  }
  setup.window()->close();

  SettingsWindowController& settingsWindow = SettingsWindowController::shared();
  Nodes general;
  for (const SettingsPage& page : SettingsPage::all()) {
    settingsWindow.model().setSelected(page.title);
    settingsWindow.show();
    SettingsRoot* root = settingsWindow.window();
    ASSERT_TRUE(waitUntil([&] { return root->isVisible() && root->pageView() && root->pageView()->isVisible(); }, 20s));
    // The first row of a list opens, as a user opens it to edit.
    for (RowHeader* header : root->pageView()->findChildren<RowHeader*>()) {
      if (!header->isVisible()) continue;
      header->click();
      break;
    }
    const Nodes tree = walk.listen("settings, " + page.title.toStdString());
    if (page.title == SettingsPage::generalTitle) general = tree;
  }

  // The sounds' volume reads as a slider set where the setting is.
  const Nodes volume = subtree(general, "slider", "Volume");
  EXPECT_FALSE(volume.empty()) << listing(subtree(general, "filler", "Sound"));
  if (!volume.empty()) {
    EXPECT_TRUE(volume.front().has("focusable"));
    // In percent, as readers say it.
    EXPECT_EQ(volume.front().value, std::optional<double>(25));
  }
  settingsWindow.window()->close();

  EXPECT_EQ(walk.unnamed(), "") << "controls without a name";
  EXPECT_EQ(walk.blank(), "") << "controls whose role says nothing of what they are";
}

// The same in the guide's home and a feature's page, and in the orb with an
// answer holding a code block and a table, and in its saved chats.
TEST_F(DesktopScreenReader, TheGuideAndTheOrbNameWhatAReaderReaches) {
  AppSettings& settings = AppSettings::shared();
  settings.setSaveHistory(true);
  test::ReplayServer server;
  server.route("POST", "/v1/chat/completions", test::Reply::eventStream(answerStream(kRichAnswer)));
  settings.setProvider(Provider::local);
  settings.setLocalServerURL(server.baseURL() + "/v1");
  settings.setLocalModel("llama3");

  Walk walk;
  FeatureGuideController& guide = FeatureGuideController::shared();
  guide.show();
  ASSERT_TRUE(waitUntil([&] { return guide.window() && guide.window()->isVisible(); }, 20s));
  walk.listen("guide, home");
  guide.show(std::string("snippets"));
  walk.listen("guide, snippets");
  guide.window()->close();

  OrbController& orb = OrbController::shared();
  orb.show(CapturedContext{});
  ASSERT_TRUE(waitUntil([&] { return orb.isVisible() && orb.session() != nullptr; }, 20s));
  walk.listen("orb");
  orb.session()->setDraft("Where is Ghent?");
  orb.session()->submitDraft();
  ASSERT_TRUE(waitUntil([&] { return !orb.session()->isRunning() && !orb.session()->turns().empty(); }, 20s));
  walk.listen("orb, answered");
  // The saved chats, as the title bar's button opens them.
  auto* view = dynamic_cast<OrbView*>(orb.panel()->contentView());
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(waitUntil([] { return !HistoryLibrary::shared().records().empty(); }, 20s));
  view->historyButton()->click();
  ASSERT_TRUE(waitUntil([&] { return view->historyList() != nullptr && view->historyList()->isVisible(); }, 20s));
  walk.listen("orb, saved chats");
  orb.close();

  EXPECT_EQ(walk.unnamed(), "") << "controls without a name";
  EXPECT_EQ(walk.blank(), "") << "controls whose role says nothing of what they are";
}

// The same of the app's other windows: the four quick panels (the sticky
// notes with a note, the search and the palette with results), Privacy &
// Legal on each of its documents, the meeting notes with a meeting, the
// canvas and the floating avatar.
TEST_F(DesktopScreenReader, EveryOtherWindowNamesWhatAReaderReaches) {
  AppSettings& settings = AppSettings::shared();
  settings.setClipboardHistory(true);
  ClipboardStore::shared().update(true);
  ASSERT_TRUE(waitUntil([] { return ClipboardStore::shared().isLoaded(); }, 20s));
  ClipboardStore::shared().setItems({{uuid::make(), "Ghent is in Belgium", dates::now(), std::nullopt}});
  Meeting meeting;
  meeting.id = uuid::make();
  meeting.title = "Planning in Ghent";
  meeting.app = "Zoom";
  meeting.startedAt = dates::now();
  meeting.endedAt = dates::now();
  meeting.segments = {{uuid::make(), Meeting::Speaker::you, 1.5, "We ship on Friday."}};
  meeting.summary = "## Summary\n\nShip on Friday.";
  MeetingStore::save(MeetingStore::directory(), meeting);
  ASSERT_TRUE(waitUntil([] { return StickyNoteStore::shared().isLoaded(); }, 20s));
  StickyNoteStore::shared().add("Call the bakery", StickyNote::Color::yellow);

  Walk walk;
  struct Panel {
    const char* name;
    std::function<void()> show;
    std::function<bool()> shown;
    std::function<void()> hide;
    const char* typed;  // typed into its field, for rows to show
  };
  const Panel panels[] = {
      {"sticky notes", [] { StickyNotesPanel::shared().show(std::nullopt, std::nullopt, false); },
       [] { return StickyNotesPanel::shared().isVisible(); }, [] { StickyNotesPanel::shared().close(); }, nullptr},
      // A note opened as a switch-access user opens it: by its card's action.
      {"sticky notes, a note opened by its card",
       [] {
         StickyNotesPanel::shared().show(std::nullopt, std::nullopt, false);
         ASSERT_TRUE(waitUntil([] { return StickyNotesPanel::shared().isVisible(); }, 20s));
         ASSERT_TRUE(accessibleAction(getpid(), "push button", "Yellow note: Call the bakery", "Press"));
       },
       [] { return StickyNotesPanel::shared().isVisible() && StickyNotesPanel::shared().view()->editor()->isVisible(); },
       [] { StickyNotesPanel::shared().close(); }, nullptr},
      {"search", [] { SearchPanel::shared().show(); }, [] { return SearchPanel::shared().isVisible(); },
       [] { SearchPanel::shared().hide(); }, "Ghent"},
      {"palette", [] { CommandPalette::shared().show(); }, [] { return CommandPalette::shared().isVisible(); },
       [] { CommandPalette::shared().hide(); }, "notes"},
      {"clipboard", [] { ClipboardPanel::shared().show(); }, [] { return ClipboardPanel::shared().isVisible(); },
       [] { ClipboardPanel::shared().hide(); }, nullptr},
  };
  for (const Panel& panel : panels) {
    SCOPED_TRACE(panel.name);
    ASSERT_NO_FATAL_FAILURE(panel.show());
    ASSERT_TRUE(waitUntil(panel.shown, 20s));
    walk.listen(panel.name);
    if (panel.typed != nullptr) {
      ASSERT_EQ(run({"xdotool", "type", "--delay", "20", panel.typed}).status, 0);
      walk.listen(std::string(panel.name) + ", \"" + panel.typed + "\" typed");
    }
    panel.hide();
    ASSERT_TRUE(waitUntil([&] { return !panel.shown(); }, 20s));
  }

  LegalWindowController& legal = LegalWindowController::shared();
  for (const LegalDocument document : legal_document::allCases) {
    legal.show(document);
    ASSERT_TRUE(waitUntil([&] { return legal.window() && legal.window()->isVisible(); }, 20s));
    walk.listen("legal, " + legal_document::title(document));
  }
  legal.window()->close();

  MeetingWindowController& meetings = MeetingWindowController::shared();
  meetings.show();
  ASSERT_TRUE(waitUntil([&] { return meetings.window() && meetings.window()->isVisible(); }, 20s));
  walk.listen("meeting notes");
  meetings.window()->close();

  CanvasController& canvas = CanvasController::shared();
  canvas.open("A draft about Ghent", std::nullopt);
  ASSERT_TRUE(waitUntil([&] { return canvas.window() && canvas.window()->isVisible(); }, 20s));
  walk.listen("canvas");
  canvas.window()->close();

  AvatarController::shared().setVisible(true);
  walk.listen("avatar");
  AvatarController::shared().setVisible(false);

  EXPECT_EQ(walk.unnamed(), "") << "controls without a name";
  EXPECT_EQ(walk.blank(), "") << "controls whose role says nothing of what they are";
}

}  // namespace VELMO_UNITY_ID
}  // namespace velmo::test::x11
