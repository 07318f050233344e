// ShortcutsSection: the General page's editor of the user's global keyboard
// shortcuts. One row per entry of AppSettings::shortcuts, in stored order:
// the key recorder, the action picker, a conflict mark and a remove button;
// then "Add Shortcut". Every change writes the whole list at once; the app
// registers the new list with the hotkey centre, this section never does.
//
// A conflict mark reads "In use by another app" when the hotkey centre could
// not register the row's shortcut, else "Used twice" when another row has
// the same keys (also when that row's grab is what refused this one).
// Neither blocks anything: the entry stays as it is.
#pragma once

#include <QString>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/look/handheld_form.h"
#include "app/model/shortcut.h"
#include "app/shell/shortcut_recorder.h"
#include "core/prompts.h"

namespace velmo {

class AppSettings;
class CaptionLabel;
class HotKeyCenter;
class KeyButton;
class MenuPicker;
class SymbolButton;

class ShortcutsSection : public HandheldFormSection {
  Q_OBJECT

 public:
  static inline const QString headerText = QStringLiteral("Keyboard shortcuts");
  static inline const QString footerText = QStringLiteral(
      "Click a shortcut, then press the keys you want. Tap an \u201cOpen Velmo\u201d shortcut to open or close Velmo, "
      "or hold it to dictate. A quick-action shortcut runs that action on your selected text.");
  static inline const QString emptyText =
      QStringLiteral("No shortcut: open Velmo from the avatar, the tray menu or a typed trigger.");
  static inline const QString inUseText = QStringLiteral("In use by another app");
  static inline const QString usedTwiceText = QStringLiteral("Used twice");
  static inline const QString addText = QStringLiteral("Add Shortcut");
  static inline const QString removeTip = QStringLiteral("Remove this shortcut");
  static constexpr int kRowSpacing = 10;

  // The picker's fixed entries, in their order; the saved text actions
  // follow them below a divider.
  static const std::vector<std::pair<QString, Shortcut::Action::Kind>>& fixedActions();

  // On the app's settings, hotkey centre and key reader unless given others.
  explicit ShortcutsSection(AppSettings* settings = nullptr, HotKeyCenter* hotKeys = nullptr,
                            ShortcutRecorder::KeyCodeOf keyCodeOf = {}, QWidget* parent = nullptr);

  // The mark of `shortcut` in `list`: "In use by another app" when its id
  // is in `failed` (unless another entry with its keys registered: then
  // that entry is what holds them), else "Used twice" when two or more
  // entries (it counts) have its key code and modifiers, else nothing.
  static std::optional<QString> conflict(const Shortcut& shortcut, const std::vector<Shortcut>& list,
                                         const std::set<std::string>& failed);
  // What "Add Shortcut" appends: Alt+Space to open Velmo; Super+Alt when
  // the list holds Alt+Space already; and, when the list is not empty and
  // there are saved text actions, key 1 for the first of them.
  static Shortcut nextShortcut(const std::vector<Shortcut>& list, const std::vector<SelectionAction>& actions);

  void addShortcut();
  // Removes every entry with this id.
  void removeShortcut(const std::string& id);

  // One per entry, in list order.
  struct Row {
    std::string id;
    QWidget* row;
    ShortcutRecorder* recorder;
    MenuPicker* action;
    QWidget* mark;            // hidden while there is no conflict
    CaptionLabel* markText;
    SymbolButton* remove;
  };
  const std::vector<Row>& rows() const { return rows_; }
  KeyButton* addButton() const { return add_; }
  CaptionLabel* emptyLabel() const { return empty_; }

 private:
  void refresh();
  void updateShortcut(const std::string& id, const Shortcut::Action& action);
  void storeKeys(const Shortcut& recorded);
  // The picker's entry of an action; -1 for a text action that is gone.
  int pickerIndex(const Shortcut::Action& action) const;

  AppSettings& settings_;
  HotKeyCenter& hotKeys_;
  ShortcutRecorder::KeyCodeOf keyCodeOf_;
  std::vector<Row> rows_;
  KeyButton* add_;
  CaptionLabel* empty_;
};

}  // namespace velmo
