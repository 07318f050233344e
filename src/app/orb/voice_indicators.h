// The orb's small views that show that something is happening and let the
// user act on speech:
//
// - ActivityRule: the 2-point line under the prompt field: orange while the
//   orb listens, a running dash while it works, nothing otherwise.
// - ThinkingDots: three small squares that fill up in turn while an answer
//   has not begun.
// - VoiceActivity: what takes the place of the prompt text while dictating:
//   a breathing light, "Listening" (or the transcription's note), live level
//   bars (an idle wave while transcribing) and the time recorded.
// - ConversationStrip: the strip of a hands-free spoken conversation, with
//   its status and an End button; a click on it interrupts the reading.
// - SpeakButton: the footer's read-aloud button, which turns into a
//   "Reading aloud" pill with live level bars while its turn is read.
// - BetterVoiceTip: a one-time tip that an OpenAI voice sounds more natural.
//
// They draw what they are given and the published state of the recorder and
// the read-aloud player; they change nothing but through the calls named on
// each. Every text is plain text. GUI thread only.
#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QWidget>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/look/motion.h"

class QGraphicsOpacityEffect;
class QLabel;
class QTimer;
class QVariantAnimation;

namespace velmo {

class KeyButton;
class LevelBars;
class PressableButton;
class SignalLight;
class SpeechPlayer;
class VoiceRecorder;

class ActivityRule : public QWidget {
  Q_OBJECT

 public:
  enum class State { idle, focused, listening, working };
  static constexpr int kHeight = 2;
  static constexpr int kCellPitch = 6;
  static constexpr int kCellWidth = 4;
  static constexpr int kFrameMs = 1000 / 15;

  explicit ActivityRule(State state = State::idle, QWidget* parent = nullptr);
  State state() const { return state_; }
  // Fades to the new state over 0.2 seconds.
  void setState(State state);

  // The cells of the working comet drawn on a rule `width` points wide at
  // `time` (seconds since 1 January 2001), left to right.
  static std::vector<int> cometCells(qreal width, double time);
  void setClock(std::function<double()> clock) { clock_ = std::move(clock); }

  QSize sizeHint() const override { return {100, kHeight}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void followState();

  State state_;
  State fading_;  // the state fading out
  AnimatedValue fade_{this, 1};
  QTimer* frames_ = nullptr;
  std::function<double()> clock_;
};

class ThinkingDots : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kSide = 4;
  static constexpr int kSpacing = 3;
  static constexpr int kFrameMs = 1000 / 3;

  explicit ThinkingDots(QWidget* parent = nullptr);
  // How many squares are dark at `time`: 0, 1, 2, 3, then again.
  static int step(double time);
  void setClock(std::function<double()> clock) { clock_ = std::move(clock); }

  QSize sizeHint() const override { return {3 * kSide + 2 * kSpacing, kSide}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QTimer* frames_ = nullptr;
  std::function<double()> clock_;
};

class VoiceActivity : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kBars = 28;
  static constexpr qreal kBarHeight = 22;

  // `previewLevels`: the bars' first history (none: 28 zeros).
  VoiceActivity(VoiceRecorder& recorder, std::optional<std::string> transcribingNote = std::nullopt,
                std::optional<std::vector<double>> previewLevels = std::nullopt, QWidget* parent = nullptr);

  // While transcribing: the note shown instead of "Listening" (none: listening).
  void setTranscribingNote(std::optional<std::string> note);
  const std::optional<std::string>& transcribingNote() const { return note_; }
  // The shown texts (for tests and still pictures).
  QString text() const;
  QString elapsedShown() const;
  LevelBars& bars() const { return *bars_; }
  // "0:07", "1:23": minutes and seconds, never below zero.
  static QString elapsedText(double seconds);
  // Uses this time instead of the clock for the elapsed time (still pictures).
  void setNow(std::function<std::chrono::steady_clock::time_point()> now) { now_ = std::move(now); }

 protected:
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void follow();
  void updateElapsed();

  VoiceRecorder& recorder_;
  std::optional<std::string> note_;
  SignalLight* light_;
  QLabel* label_;
  LevelBars* bars_;
  QLabel* elapsed_;
  QTimer* ticker_;
  QGraphicsOpacityEffect* lightOpacity_;
  QVariantAnimation* breathing_ = nullptr;
  std::function<std::chrono::steady_clock::time_point()> now_;
};

class ConversationStrip : public QWidget {
  Q_OBJECT

 public:
  explicit ConversationStrip(SpeechPlayer& speech, QWidget* parent = nullptr);

  // The conversation's state, from the orb session.
  void setSessionState(bool listening, bool transcribing, bool running);
  // The status text, first match wins.
  static QString statusText(bool listening, bool transcribing, bool running, bool speaking);
  QString status() const;
  KeyButton& endButton() const { return *end_; }

  QSize sizeHint() const override;

 signals:
  // The End button: the session ends the conversation.
  void endRequested();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void follow();

  SpeechPlayer& speech_;
  bool listening_ = false;
  bool transcribing_ = false;
  bool running_ = false;
  QLabel* title_;
  QLabel* status_;
  KeyButton* end_;
};

class SpeakButton : public QAbstractButton {
  Q_OBJECT

 public:
  static constexpr qreal kFace = 28;
  static constexpr qreal kLedge = 3;
  static constexpr int kBars = 12;
  static constexpr qreal kBarHeight = 14;

  // `action` is what a click does (the footer toggles reading of its turn).
  SpeakButton(std::string turnID, std::function<void()> action, SpeechPlayer& speech, QWidget* parent = nullptr);

  bool isSpeaking() const;
  QString label() const;  // "Preparing voice", "Reading aloud", or empty for the face
  LevelBars* bars() const { return bars_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void follow();
  QRectF pillRect() const;

  std::string turnID_;
  SpeechPlayer& speech_;
  LevelBars* bars_ = nullptr;
  AnimatedValue press_{this, 0};
  AnimatedValue appear_{this, 1};
  bool wasSpeaking_ = false;
};

class BetterVoiceTip : public QWidget {
  Q_OBJECT

 public:
  explicit BetterVoiceTip(SpeechPlayer& speech, QWidget* parent = nullptr);

  // Where the tip leads: the Voice settings, where an OpenAI voice is
  // chosen. Without it there is nothing to lead to and the tip stays hidden.
  void setOpenVoiceSettings(std::function<void()> open);
  // The opener every tip starts with (the app sets it at launch).
  static void setDefaultOpener(std::function<void()> open);
  // "Sound more natural: read <language> aloud with an OpenAI voice."
  static QString message(const QString& language);
  QString text() const;
  KeyButton& settingsButton() const { return *open_; }
  PressableButton& dismissButton() const { return *dismiss_; }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void follow();
  void recolor();

  SpeechPlayer& speech_;
  std::function<void()> openSettings_;
  QLabel* symbol_;
  QLabel* label_;
  KeyButton* open_;
  PressableButton* dismiss_;
};

}  // namespace velmo
