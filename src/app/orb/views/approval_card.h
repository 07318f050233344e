// The blocks under a conversation:
//
// - ApprovalCard: a tool call waiting for the user's OK, with Deny and Allow
//   (Ctrl+Return); the run stays suspended until one is pressed.
// - AnswerFooter: what can be done with a finished answer: read it aloud,
//   open it in the canvas, copy it (Ctrl+Alt+C), replace the selection with
//   it (Ctrl+Shift+Return) or insert it into the app the orb came from
//   (Ctrl+Return).
//
// Their keys decide once per press: a press the X server repeats while the
// key is held never acts, and a block takes a press only once it has shown
// what it asks about for keyReadDelay, so a key pressed for one card (or
// pressed twice) does not act on the card or answer that replaces it. The
// card's buttons wait so for clicks too, and for Return and Space while
// Tab has given them the keyboard.
#pragma once

#include <QElapsedTimer>
#include <QWidget>
#include <chrono>

#include "app/orb/orb_session.h"

class QAbstractButton;
class QLabel;

namespace velmo {

class AppSettings;
class DottedRule;
class KeyButton;
class SpeakButton;

// How long a card or an answer's footer is on screen before its keys act:
// a press sooner than this after it came can't be an answer to it. As long
// as the desktop's usual double-click time, so a key pressed twice in a row
// acts once.
inline constexpr std::chrono::milliseconds keyReadDelay{400};

// The keys of a block: takes a shortcut's press only when it may act, and
// then clicks its button at once.
class DecidingKeys : public QObject {
 public:
  explicit DecidingKeys(QWidget* block);
  // Makes the button's shortcut, and the Return, Enter and Space that
  // press it while it has the keyboard, decide once per press.
  void add(QAbstractButton* button);
  // What the block shows changed: its keys wait for the reading time again.
  void restart() { shown_.start(); }
  // Whether the key's latest press (a Qt::Key), the one acting now, may act.
  bool takes(int key) const;
  // Whether a press made now would act: the block has been read.
  bool takesNow() const { return shown_.elapsed() >= keyReadDelay.count(); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* block_;
  QElapsedTimer shown_;
};

class ApprovalCard : public QWidget {
  Q_OBJECT

 public:
  ApprovalCard(OrbSession& session, AppSettings& settings, QWidget* parent = nullptr);

  // Shows the session's pending approval (nothing when none is pending).
  void follow();
  QString summaryText() const;
  QString folderText() const;
  // The folder line as it shows now (cut at its head when too long).
  QString shownFolderText() const;
  KeyButton& allowButton() const { return *allow_; }
  KeyButton& denyButton() const { return *deny_; }
  // Whether Ctrl+Return pressed (or a button clicked) now would answer the
  // call shown.
  bool takesKeys() const { return keys_->takesNow(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // The folder line, cut at its head to the width it has now.
  void elideFolder();

  OrbSession& session_;
  AppSettings& settings_;
  QLabel* summary_;
  QLabel* folder_;
  KeyButton* deny_;
  KeyButton* allow_;
  DecidingKeys* keys_;
  // The approval shown; its buttons answer only that one.
  std::string shownID_;
};

class AnswerFooter : public QWidget {
  Q_OBJECT

 public:
  AnswerFooter(OrbSession& session, QWidget* parent = nullptr);

  // "Paste the answer into <app> (Ctrl+Return)".
  static QString insertHelp(const CapturedContext& context);
  void follow();
  KeyButton& copyButton() const { return *copy_; }
  KeyButton& replaceButton() const { return *replace_; }
  KeyButton& insertButton() const { return *insert_; }
  KeyButton& canvasButton() const { return *canvas_; }
  // Whether Ctrl+Return pressed now would insert the answer shown.
  bool takesKeys() const { return keys_->takesNow(); }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  OrbSession& session_;
  DottedRule* rule_;
  QWidget* speakSlot_;
  SpeakButton* speak_ = nullptr;
  std::string speakTurn_;
  KeyButton* canvas_;
  KeyButton* copy_;
  KeyButton* replace_;
  KeyButton* insert_;
  DecidingKeys* keys_;
};

}  // namespace velmo
