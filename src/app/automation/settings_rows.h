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
// points of padding on a rounded rectangle of Theme::ink at `opacity`; Tab
// moves on to the next control rather than typing a tab.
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
// the mouse themselves. Its tooltip is the whole of any text it cuts short.
// A double click clicks it once.
class RowHeader : public QAbstractButton {
  Q_OBJECT
 public:
  explicit RowHeader(QWidget* parent = nullptr);
  // Adds a widget (or, with null, a flexible space).
  void add(QWidget* widget);
  // What readers say of the row: its record's name and caption.
  void describe(const QString& name, const QString& detail);
  QSize sizeHint() const override;
  // Whether the click being handed on now is the pointer's (not a key's).
  bool clickingByPointer() const { return pointerClick_; }

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  QHBoxLayout* layout_;
  bool pointerClick_ = false;
};

// Keeps the second click of a double click from a button: a double click
// acts once, as a single click does.
void clickOncePerDoubleClick(QAbstractButton* button);

// A name (13 pt medium) above a caption (secondary), `spacing` apart. The
// name, and a caption on one line, are cut with "…" where the row ends
// (the row's tooltip and readers have them whole); a wrapped caption is a
// CaptionLabel.
enum class CaptionStyle { line, monospacedLine, wrapped };
struct TitleColumn {
  QWidget* widget = nullptr;
  QLabel* title = nullptr;
  QLabel* caption = nullptr;
};
TitleColumn titleColumn(int spacing, CaptionStyle style = CaptionStyle::line);

}  // namespace velmo

namespace velmo {
class AppSettings;
// While the starter assistants were never stored they get new ids at each
// launch; a record that is about to name one stores the list first, so the
// id still names it after the next launch.
void storeStarterAssistants(AppSettings& settings);
}  // namespace velmo

namespace velmo {
class MenuPicker;
// The "Assistant" picker of a record: "Velmo" (no assistant), then each
// assistant by name; an id that names no assistant chooses nothing.
void showAssistants(MenuPicker* picker, const AppSettings& settings, const std::optional<std::string>& assistantID);
// The assistant the picker's entry stands for (nothing for "Velmo"); the
// starters are stored first, so the id still names one after a relaunch.
std::optional<std::string> assistantAt(AppSettings& settings, int index);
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

#include <functional>
#include <string>
#include <vector>

class QVariantAnimation;

namespace velmo {

// The record lists' edits and rows, shared by the Assistants, Projects and
// Routines pages. A record is anything with a string `id`.
namespace record_rows {

// Applies `edit` to the record with `id` in `list`; false when none has it.
template <class Record, class Edit>
bool editByID(std::vector<Record>& list, const std::string& id, Edit&& edit) {
  bool found = false;
  for (Record& record : list) {
    if (record.id != id) continue;
    edit(record);
    found = true;
  }
  return found;
}

// The open row after a click on the header of `id`: it closes when it was
// the open one, else it opens and the other closes.
inline std::optional<std::string> toggled(const std::optional<std::string>& open, const std::string& id) {
  if (open == id) return std::nullopt;
  return id;
}

}  // namespace record_rows

// The box a record row's inline editor stands in. It lays the editor out
// at the editor's whole height for its width and shows its top part,
// `fraction` of it (0: nothing, 1: all), the rest cut off at its edge: an
// editor easing open or closed is laid out once, its fields never squeezed.
class DisclosureFrame : public QWidget {
  Q_OBJECT
 public:
  // Takes the editor, which must not be in a layout.
  explicit DisclosureFrame(QWidget* editor, QWidget* parent = nullptr);
  QWidget* editor() const { return editor_; }
  qreal fraction() const { return fraction_; }
  void setFraction(qreal fraction);

 private:
  class Layout;
  QWidget* editor_;
  qreal fraction_ = 1;
};

// Opens and closes a record row's inline editor by easing how much of it
// shows over 0.2 s, at once under Reduce Motion or while the page is not on
// screen. It lives as a child of the editor, which starts closed (hidden),
// and shows it through a DisclosureFrame it makes: the frame, not the
// editor, goes where the editor is to stand.
class RowDisclosure : public QObject {
  Q_OBJECT
 public:
  static constexpr int durationMs = 200;

  // Takes an editor that is in no layout.
  explicit RowDisclosure(QWidget* editor);
  void setOpen(bool open);
  bool isOpen() const { return open_; }
  bool isMoving() const;
  DisclosureFrame* frame() const { return frame_; }

 private:
  void apply(qreal fraction);
  void settle();

  QWidget* editor_;
  DisclosureFrame* frame_;
  QVariantAnimation* animation_;
  bool open_ = false;
  qreal fraction_ = 0;
};

}  // namespace velmo
