// ShortcutRecorder: the small control with which the user sets a new key
// combination for one shortcut by pressing it. It shows the shortcut's label
// ("Alt+Space"); a click starts recording, the next key with Ctrl, Alt or
// Super (or a function key alone) becomes the new combination, and Escape
// cancels. While it records, the global hotkeys are let go so that the
// combination being replaced, or any other one, reaches this window instead
// of firing; they are registered again when it stops.
//
// Use (the settings' shortcut list, the first-run setup):
//
//   auto* recorder = new ShortcutRecorder(shortcut, parent);
//   connect(recorder, &ShortcutRecorder::shortcutChanged, this, [&](const Shortcut& changed) {
//     // write `changed` into AppSettings::shortcuts (same id); the app then
//     // registers the new list, which the suspended centre keeps for later
//   });
//   // when the settings change elsewhere:
//   recorder->setShortcut(updated);
//
// The recorder does not look for clashes: a combination the desktop refuses
// shows up in the hotkey centre's failed() (and its log line) once the
// recorder has stopped and the centre registered the list again.
//
// One recorder records at a time: starting one stops any other. It stops
// when it is hidden (its window closed) or destroyed. GUI thread.
#pragma once

#include <QAbstractButton>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <optional>

#include "app/model/shortcut.h"

class QKeyEvent;
class QVariantAnimation;

namespace velmo {

class HotKeyCenter;

class ShortcutRecorder : public QAbstractButton {
  Q_OBJECT

 public:
  // The texts the recorder shows.
  static constexpr const char* placeholder = "Press keys…";
  static constexpr const char* modifierHint = "Add Ctrl, Alt or Super";
  static constexpr const char* unusableKeyHint = "Velmo can't use that key";
  static constexpr const char* recordingTip = "Press the new shortcut, or Esc to cancel";
  static constexpr const char* idleTip = "Click to record a new shortcut";

  // Sizes in points.
  static constexpr int minimumContentWidth = 110;
  static constexpr int horizontalPadding = 10;
  static constexpr int verticalPadding = 5;
  static constexpr int spacing = 6;
  static constexpr qreal radius = 7;
  static constexpr qreal fontSize = 13;

  // Which stored key code a pressed key is; nothing for a key the app
  // cannot use. The default reads the key's X11 key code.
  using KeyCodeOf = std::function<std::optional<std::uint32_t>(const QKeyEvent&)>;
  // The default: the stored code of the key with the event's X11 key code.
  static std::optional<std::uint32_t> keyCodeOfKey(const QKeyEvent& event);

  explicit ShortcutRecorder(Shortcut shortcut, QWidget* parent = nullptr);
  // On a given hotkey centre and key reader (tests).
  ShortcutRecorder(Shortcut shortcut, HotKeyCenter& centre, KeyCodeOf keyCodeOf, QWidget* parent = nullptr);
  ~ShortcutRecorder() override;

  const Shortcut& shortcut() const { return shortcut_; }
  // Shows another value (the settings changed); does not emit.
  void setShortcut(const Shortcut& shortcut);

  bool isRecording() const { return recording_; }
  // The hint shown in place of the placeholder while recording.
  const std::optional<QString>& hint() const { return hint_; }

  // Begins recording (stopping any other recorder first).
  void start();
  // Ends recording, also to cancel; nothing when not recording.
  void stop();

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

  // Draws the pulse of the recording symbol at rest (still pictures).
  void setPulseStill(bool still);

 signals:
  // A new combination was recorded: the shortcut with its new key code and
  // modifiers (same id and action).
  void shortcutChanged(const velmo::Shortcut& shortcut);
  void recordingChanged(bool recording);

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void keyDown(const QKeyEvent& event);
  void setHint(std::optional<QString> hint);
  QString shownText() const;
  QFont textFont() const;
  void updateTip();

  Shortcut shortcut_;
  HotKeyCenter& centre_;
  KeyCodeOf keyCodeOf_;
  bool recording_ = false;
  bool monitor_ = false;  // the app-wide key filter is installed
  std::optional<QString> hint_;
  QVariantAnimation* pulse_ = nullptr;
  qreal pulseOpacity_ = 1.0;
  bool pulseStill_ = false;

  static QPointer<ShortcutRecorder> current_;
};

}  // namespace velmo
