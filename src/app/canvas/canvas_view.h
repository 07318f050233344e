// CanvasView: the canvas window's content. A header with the word count and
// the keys "Undo Revision", "Save…", "Copy" and "Insert in <app>", the
// document in a plain-text editor (monospaced when it reads as code), the last
// error, and at the bottom the request field with its send key (or "Stop"
// while the model rewrites the document).
//
// It draws a CanvasModel and calls its operations; it holds no document of
// its own. While a revision streams, the editor shows the growing text at
// most about thirty times a second.
//
// Every change of the document that comes from the model (a revision as it
// streams in and ends, an undone revision, a new document) is a step of the
// editor's own undo history, so Ctrl+Z brings back the text as it was before
// it, the user's typing since the revision included. A revision that is
// stopped or fails takes its own step back.
#pragma once

#include <QString>
#include <QWidget>
#include <cstdint>
#include <optional>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QTimer;

namespace velmo {

class AppSettings;
class CanvasModel;
class IconKeyButton;
class KeyButton;

class CanvasView : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kHeaderHeight = 44;
  static constexpr int kHeaderPadding = 16;
  static constexpr int kHeaderSpacing = 8;
  static constexpr int kEditorHorizontalPadding = 20;
  static constexpr int kEditorVerticalPadding = 8;
  static constexpr qreal kCodeSize = 13;
  static constexpr qreal kProseSize = 15;
  static constexpr qreal kRequestSize = 14;
  static constexpr qreal kBarRadius = 14;
  static constexpr qreal kBarOpacity = 0.05;
  static constexpr int kBarPadding = 14;
  static constexpr int kBarInnerVertical = 10;
  static constexpr int kBarSpacing = 10;

  CanvasView(CanvasModel& model, AppSettings& settings, QWidget* parent = nullptr);
  ~CanvasView() override;

  QPlainTextEdit* editor() const { return editor_; }
  QLineEdit* requestField() const { return request_; }
  QLabel* wordCountLabel() const { return words_; }
  QWidget* errorRow() const { return errorRow_; }
  QString errorText() const;
  KeyButton* undoKey() const { return undo_; }
  KeyButton* saveKey() const { return save_; }
  KeyButton* copyKey() const { return copy_; }
  KeyButton* insertKey() const { return insert_; }
  KeyButton* stopKey() const { return stop_; }
  IconKeyButton* sendKey() const { return send_; }
  // Gives the document the keyboard, its caret at the start (the request
  // field while a revision holds the document), also before the window
  // shows: the window's first key lands there.
  void focusDocument();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void showText();
  void showFont();
  // Puts the model's text in the editor as one undoable step (see above).
  void replaceText(const QString& text);
  void follow();
  void recolor();

  CanvasModel& model_;
  AppSettings& settings_;
  QLabel* words_ = nullptr;
  KeyButton* undo_ = nullptr;
  KeyButton* save_ = nullptr;
  KeyButton* copy_ = nullptr;
  KeyButton* insert_ = nullptr;
  QPlainTextEdit* editor_ = nullptr;
  QWidget* errorRow_ = nullptr;
  QLabel* error_ = nullptr;
  QWidget* bar_ = nullptr;
  QLineEdit* request_ = nullptr;
  KeyButton* stop_ = nullptr;
  IconKeyButton* send_ = nullptr;
  QTimer* refresh_ = nullptr;
  bool applying_ = false;
  // The model is told of the user's key (see setTypedText).
  bool typing_ = false;
  class TextFacts;
  TextFacts* facts_ = nullptr;
  // The editor's last step while it is a revision's, which the revision's
  // later pieces join: the revision and the text before it.
  struct RevisionStep {
    std::uint64_t revision = 0;
    QString before;
  };
  std::optional<RevisionStep> step_;
};

}  // namespace velmo
