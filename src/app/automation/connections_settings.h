// ConnectionsSettings: the Connections page. Its first section lists the
// user's MCP tool servers with their live status from MCPHub (a dot and a
// detail line), a switch per server, the editor sheet, "Add Server…" and the
// import of other apps' server lists; its second shows the snippet that
// registers the `velmo` command (with "--mcp") in other AI apps.
//
// Nothing here waits: starts and stops run in the hub, and a server's
// variables (or headers) are read and written through KeychainCache on its
// worker. The editor keeps the keyring field disabled until that read is
// back, so a Save can never replace values the user was not shown.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QWidget>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/automation/mcp_hub.h"
#include "app/look/handheld_form.h"
#include "core/mcp_config.h"

class QLabel;
class QPlainTextEdit;

namespace velmo {

class AppSettings;
class CaptionLabel;
class HandheldToggle;
class KeyButton;
class KeychainCache;
class LinkLabel;
class MenuPicker;
class SegmentedPicker;
class TextField;

namespace connections {

using Environment = std::map<std::string, std::string>;

// A server is remote when its address, without spaces and tabs at its ends,
// is not empty (the hub's rule).
bool isRemote(const MCPServerConfig& server);
// The second line of a server's row for its status (none: never touched).
QString detail(const MCPServerConfig& server, const std::optional<MCPHub::Status>& status,
               const std::vector<std::string>& toolNames);
// The dot's opacity of Theme::ink, or nothing for Theme::signal (failed).
std::optional<qreal> dotOpacity(const std::optional<MCPHub::Status>& status);
// Whether the editor's Save may be pressed for this definition.
bool canSave(const MCPServerConfig& server);
// The editor's text for stored values: NAME=value lines sorted by name.
QString environmentText(const Environment& environment);
// The values the editor's text gives (see the page for the rules).
Environment parseEnvironment(const QString& text);
// Whether a variable's or header's name reads like it holds a secret: a
// token, key, password, secret, credential, cookie or authorization.
bool looksSecret(const QString& name);
// The editor's text with the value of every secret-looking line replaced by
// kMask; other lines as they are.
QString maskedEnvironmentText(const QString& text);
inline const QString kMask = QStringLiteral("••••••••");
// The JSON that registers `command` with "--mcp" in another app; the path is
// written as a JSON string.
QString serverSnippet(const std::string& command);
// The `velmo` command beside the running app; "velmo" when the app's folder
// is unknown.
std::string commandPath();
// The line an import leaves.
QString importNote(const std::string& sourceName, int added);

}  // namespace connections

// The editor sheet of one server: a window-modal dialog of 520 × 500.
class ServerEditor : public QDialog {
  Q_OBJECT

 public:
  // `stored`: the server's values as read from the keyring, or nothing while
  // they are being read (setStoredEnvironment() delivers them).
  ServerEditor(MCPServerConfig server, std::optional<connections::Environment> stored, QWidget* parent = nullptr);

  // The keyring's values arrived: the field shows them and becomes usable.
  void setStoredEnvironment(const connections::Environment& environment);
  // The keyring could not be read: the field stays shut and says so, and
  // Save leaves the stored values as they are.
  void setEnvironmentUnreadable(const QString& sentence);
  // A failure to show under the form (the keyring refused a save).
  void showError(const QString& sentence);

  const MCPServerConfig& server() const { return server_; }
  // What Save hands on: the finished config.
  MCPServerConfig finishedConfig() const;

  QLabel* titleLabel() const { return title_; }
  TextField* nameField() const { return name_; }
  SegmentedPicker* runsPicker() const { return runs_; }
  TextField* addressField() const { return address_; }
  TextField* commandField() const { return command_; }
  TextField* argumentsField() const { return arguments_; }
  QLabel* environmentLabel() const { return environmentLabel_; }
  QPlainTextEdit* environmentEditor() const { return environment_; }
  // "Show Values" / "Hide Values": shown while the values hold a secret.
  LinkLabel* revealButton() const { return reveal_; }
  // Whether the values show as they are (and can be edited), or with the
  // secrets masked (read-only until revealed).
  bool environmentRevealed() const { return revealed_; }
  void setEnvironmentRevealed(bool revealed);
  // The values' text as Save takes it, secrets unmasked.
  QString environmentText() const;
  CaptionLabel* errorLabel() const { return error_; }
  KeyButton* deleteButton() const { return delete_; }
  KeyButton* cancelButton() const { return cancel_; }
  KeyButton* saveButton() const { return save_; }
  bool environmentLoaded() const { return loaded_; }

 signals:
  // Save: the config and, once the keyring was read, the values to store
  // (nothing: leave the keyring as it is).
  void saveRequested(const MCPServerConfig& config, const std::optional<connections::Environment>& environment);
  void deleteRequested();
  void cancelRequested();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void reject() override;

 private:
  void refresh();
  void save();

  void showEnvironment();
  void followSecrets();

  MCPServerConfig server_;
  bool loaded_ = false;
  bool revealed_ = true;
  // The values while they show masked.
  QString hiddenText_;
  QLabel* title_ = nullptr;
  TextField* name_ = nullptr;
  SegmentedPicker* runs_ = nullptr;
  QWidget* addressRow_ = nullptr;
  TextField* address_ = nullptr;
  QWidget* commandRow_ = nullptr;
  TextField* command_ = nullptr;
  QWidget* argumentsRow_ = nullptr;
  TextField* arguments_ = nullptr;
  QLabel* environmentLabel_ = nullptr;
  QPlainTextEdit* environment_ = nullptr;
  LinkLabel* reveal_ = nullptr;
  CaptionLabel* error_ = nullptr;
  KeyButton* delete_ = nullptr;
  KeyButton* cancel_ = nullptr;
  KeyButton* save_ = nullptr;
};

class ConnectionsSettings : public HandheldForm {
  Q_OBJECT

 public:
  struct Sources {
    AppSettings* settings = nullptr;
    MCPHub* hub = nullptr;
    KeychainCache* keychain = nullptr;
    // The command named in the snippet; empty: commandPath().
    std::string command;
    // The import's sources; unset: MCPHub::available() at each refresh.
    std::function<std::vector<MCPHub::Source>()> available;
  };

  explicit ConnectionsSettings(QWidget* parent = nullptr);
  explicit ConnectionsSettings(Sources sources, QWidget* parent = nullptr);

  struct ServerRow {
    std::string id;
    QWidget* row = nullptr;
    QWidget* dot = nullptr;
    QLabel* name = nullptr;
    CaptionLabel* detail = nullptr;
    KeyButton* edit = nullptr;
    HandheldToggle* enabled = nullptr;
    // What the row was last told.
    std::string shownName;
    std::optional<MCPServerConfig> shownServer;
    std::optional<MCPHub::Status> shownStatus;
  };
  const std::vector<ServerRow>& serverRows() const { return rows_; }
  HandheldFormSection* serversSection() const { return servers_; }
  HandheldFormSection* snippetSection() const { return snippet_; }
  QLabel* emptyNote() const { return empty_; }
  KeyButton* addButton() const { return add_; }
  MenuPicker* importMenu() const { return import_; }
  CaptionLabel* importNoteLabel() const { return importNote_; }
  QLabel* snippetLabel() const { return snippetText_; }
  KeyButton* copyButton() const { return copy_; }
  // The open editor, if any.
  ServerEditor* editor() const { return editor_; }

  // "Edit" on a row, and "Add Server…".
  void edit(const MCPServerConfig& server);
  void addServer();
  // Imports from the i-th entry of the import menu's sources.
  void importFrom(int index);

 signals:
  // An import finished and the note shows its outcome.
  void importFinished();

 private:
  void refresh();
  // Tells each row its server and status where they changed.
  void refreshStatus();
  // The same for the row of one server.
  void refreshStatusOf(const std::string& id);
  void refreshRow(std::size_t index);
  // A server's row, not yet among the section's rows.
  ServerRow makeServerRow(const MCPServerConfig& server);
  void setEnabled(const std::string& id, bool on);
  void save(const MCPServerConfig& config, const std::optional<connections::Environment>& environment);
  void remove(const MCPServerConfig& config);
  void closeEditor();

  AppSettings& settings_;
  MCPHub& hub_;
  KeychainCache& keychain_;
  std::string command_;
  std::function<std::vector<MCPHub::Source>()> available_;
  std::vector<MCPHub::Source> sources_;
  HandheldFormSection* servers_ = nullptr;
  HandheldFormSection* snippet_ = nullptr;
  QLabel* empty_ = nullptr;
  std::vector<ServerRow> rows_;
  QWidget* actions_ = nullptr;
  KeyButton* add_ = nullptr;
  MenuPicker* import_ = nullptr;
  CaptionLabel* importNote_ = nullptr;
  QLabel* snippetText_ = nullptr;
  KeyButton* copy_ = nullptr;
  QPointer<ServerEditor> editor_;
};

}  // namespace velmo
