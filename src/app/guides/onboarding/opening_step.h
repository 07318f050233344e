// OpeningStep: how Velmo opens: the open shortcut's recorder and four
// switches (the typed trigger, dictation anywhere, the floating avatar and
// opening at login). The shortcut, the trigger, dictation and the avatar are
// settings written at once; the login switch writes the autostart entry off
// the GUI thread and then shows what the entry really is.
#pragma once

#include <QWidget>
#include <array>
#include <vector>

#include "app/model/dictation_key.h"
#include "app/model/shortcut.h"

namespace velmo {

class AppSettings;
class LoginItemWriter;
class OptionToggle;
class SetupStatus;
class ShortcutRecorder;

class OpeningStep : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kColumnWidth = 520;

  OpeningStep(SetupStatus& status, AppSettings& settings, QWidget* parent = nullptr);
  OpeningStep(SetupStatus& status, AppSettings& settings, LoginItemWriter* writer, QWidget* parent = nullptr);

  ShortcutRecorder* recorder() const { return recorder_; }
  // Trigger, dictation, avatar, login.
  const std::array<OptionToggle*, 4>& toggles() const { return toggles_; }

  // The open shortcut shown: the first `open` entry, else Alt+Space.
  static Shortcut openShortcut(const std::vector<Shortcut>& shortcuts);
  // The list with the open shortcut set: the first `open` entry replaced, or
  // the shortcut put in front when there is none.
  static std::vector<Shortcut> withOpenShortcut(std::vector<Shortcut> shortcuts, const Shortcut& shortcut);
  // The dictation key as running text names it: "right Alt", "right Super", "fn".
  static QString dictationKeyName(DictationKey key);
  static QString triggerTitle(const std::vector<std::string>& triggers);
  static QString triggerDetail(bool accessibility);
  static QString dictationTitle(DictationKey key);

 private:
  void refresh();

  SetupStatus& status_;
  AppSettings& settings_;
  LoginItemWriter* writer_;
  ShortcutRecorder* recorder_;
  std::array<OptionToggle*, 4> toggles_{};
};

}  // namespace velmo
