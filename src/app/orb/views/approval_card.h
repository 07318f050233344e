// The blocks under a conversation:
//
// - ApprovalCard: a tool call waiting for the user's OK, with Deny and Allow
//   (Ctrl+Return); the run stays suspended until one is pressed.
// - AnswerFooter: what can be done with a finished answer: read it aloud,
//   open it in the canvas, copy it (Ctrl+Alt+C), replace the selection with
//   it (Ctrl+Shift+Return) or insert it into the app the orb came from
//   (Ctrl+Return).
#pragma once

#include <QWidget>

#include "app/orb/orb_session.h"

class QLabel;

namespace velmo {

class AppSettings;
class DottedRule;
class KeyButton;
class SpeakButton;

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
};

}  // namespace velmo
