// Small pieces the settings pages of this folder share: trimming as the
// pages trim, labelled field rows, the tinted multi-line editors, the
// clickable header of a record row and its symbols.
#pragma once

#include <QAbstractButton>
#include <QLabel>
#include <QString>
#include <QWidget>
#include <optional>

class QPlainTextEdit;
class QHBoxLayout;

namespace velmo {

class CaptionLabel;

// Without spaces of every kind and tabs at its ends; line breaks stay.
QString trimSpaces(const QString& text);
// Without white space and line breaks at its ends.
QString trimAll(const QString& text);
// A label (13 pt) and a field that takes the rest of the width.
QWidget* fieldRow(const QString& label, QWidget* field);
// A label above its content, `spacing` apart.
QWidget* labelledColumn(const QString& label, QWidget* content, int spacing = 4);
// A wrapping 13-pt text in the secondary colour.
CaptionLabel* secondaryNote(const QString& text);
// A multi-line editor without its own frame, `height` points high, with 6
// points of padding on a rounded rectangle of Theme::ink at `opacity`.
void styleTextEditor(QPlainTextEdit* editor, const QFont& font, int height, qreal opacity);

// A label drawn on a rounded rectangle (radius 8) of Theme::ink at an
// opacity, with 8 points of padding.
class FilledLabel : public QLabel {
  Q_OBJECT
 public:
  explicit FilledLabel(qreal opacity, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  qreal opacity_;
};

// A symbol drawn in a fixed frame, in ink at an opacity (or the secondary
// colour), optionally turned by an angle.
class SymbolView : public QWidget {
  Q_OBJECT
 public:
  SymbolView(const QString& symbol, qreal size, int frameWidth, QWidget* parent = nullptr);
  void setSymbol(const QString& symbol);
  QString symbol() const { return symbol_; }
  // Nothing: the secondary colour.
  void setInkOpacity(std::optional<qreal> opacity);
  std::optional<qreal> inkOpacity() const { return opacity_; }
  void setRotation(qreal degrees);
  qreal rotation() const { return rotation_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString symbol_;
  qreal size_;
  int frameWidth_;
  std::optional<qreal> opacity_;
  qreal rotation_ = 0;
};

// The header of a record row: a borderless button whose whole rectangle
// takes clicks, holding a row of widgets (10 points apart) that do not take
// the mouse themselves.
class RowHeader : public QAbstractButton {
  Q_OBJECT
 public:
  explicit RowHeader(QWidget* parent = nullptr);
  // Adds a widget (or, with null, a flexible space).
  void add(QWidget* widget);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QHBoxLayout* layout_;
};

// A name (13 pt medium) above a caption line (secondary), `spacing` apart.
struct TitleColumn {
  QWidget* widget = nullptr;
  QLabel* title = nullptr;
  QLabel* caption = nullptr;
};
TitleColumn titleColumn(int spacing, bool monospacedCaption = false);

}  // namespace velmo

namespace velmo {
class AppSettings;
// While the starter assistants were never stored they get new ids at each
// launch; a record that is about to name one stores the list first, so the
// id still names it after the next launch.
void storeStarterAssistants(AppSettings& settings);
}  // namespace velmo

namespace velmo {
// The path with the home folder written as "~" (the folder itself, or a
// path inside it); other paths as they are.
QString tildePath(const QString& path, const QString& home);
// A one-line label that elides its text in the middle when too narrow.
class MiddleElidedLabel : public QLabel {
  Q_OBJECT
 public:
  explicit MiddleElidedLabel(const QString& text, QWidget* parent = nullptr);
  QString fullText() const { return full_; }
  QSize minimumSizeHint() const override;
  QSize sizeHint() const override;
 protected:
  void paintEvent(QPaintEvent* event) override;
 private:
  QString full_;
};
}  // namespace velmo
