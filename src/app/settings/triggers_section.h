// TriggersSection: the General page's editor of the typed triggers, the
// short texts that open Velmo when typed in any text field. A switch turns
// them on and off (AppSettings::atAtTrigger); while it is on, one row per
// entry of AppSettings::triggers, by position, then "Add Trigger". Entries
// are stored exactly as typed at every keystroke; one shorter than two
// characters is kept but marked, as the trigger monitor never fires it.
#pragma once

#include <QString>
#include <string>
#include <vector>

#include "app/look/handheld_form.h"

namespace velmo {

class AppSettings;
class CaptionLabel;
class HandheldToggle;
class KeyButton;
class SymbolButton;
class TextField;

class TriggersSection : public HandheldFormSection {
  Q_OBJECT

 public:
  static inline const QString headerText = QStringLiteral("Typed triggers");
  static inline const QString switchText = QStringLiteral("Open Velmo by typing a trigger in any text field");
  static inline const QString fieldLabel = QStringLiteral("Trigger");
  static inline const QString placeholder = QStringLiteral("e.g. ;;");
  static inline const QString tooShortText = QStringLiteral("Use at least 2 characters");
  static inline const QString removeTip = QStringLiteral("Remove this trigger");
  static inline const QString addText = QStringLiteral("Add Trigger");
  static inline const QString footerText = QStringLiteral(
      "Type a trigger anywhere you write and Velmo opens right there; the trigger itself is removed. Note that ** "
      "also starts bold text in Markdown apps, so add another trigger, such as ;;, if that gets in the way.");
  static constexpr int kFieldMaximumWidth = 140;

  // On the app's settings unless given others.
  explicit TriggersSection(AppSettings* settings = nullptr, QWidget* parent = nullptr);

  // Whether an entry is marked: fewer than two characters as people count
  // them (an accented letter or an emoji is one).
  static bool isTooShort(const std::string& trigger);
  // The list after "Add Trigger": ";;" appended, or an empty entry when
  // ";;" is there already.
  static std::vector<std::string> withAddedTrigger(std::vector<std::string> list);

  void addTrigger();
  void removeTrigger(std::size_t index);
  // Replaces the entry at `index`; a write for a position that is no longer
  // in the list is dropped.
  void setTrigger(std::size_t index, const std::string& text);

  // One per entry, in list order.
  struct Row {
    QWidget* row;
    TextField* field;
    CaptionLabel* message;  // hidden while the entry is long enough
    SymbolButton* remove;
  };
  const std::vector<Row>& rows() const { return rows_; }
  HandheldToggle* toggle() const { return toggle_; }
  KeyButton* addButton() const { return add_; }

 private:
  void refresh();

  AppSettings& settings_;
  HandheldToggle* toggle_;
  std::vector<Row> rows_;
  QWidget* addRow_;
  KeyButton* add_;
};

}  // namespace velmo
