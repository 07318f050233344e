#include "app/settings/plain_editor.h"

#include <QEvent>
#include <QTextDocument>
#include <QPainter>

#include "app/look/painting.h"
#include "app/look/theme.h"

namespace velmo {

PlainEditor::PlainEditor(const QFont& font, int minimumHeight, QWidget* parent) : QPlainTextEdit(parent) {
  setFont(font);
  setFrameShape(QFrame::NoFrame);
  setMinimumHeight(minimumHeight);
  document()->setDocumentMargin(6);
  // Tab and Shift+Tab walk the page: a tab typed into the user's text by a
  // walk through the form would be saved with it.
  setTabChangesFocus(true);
  // The well is painted behind the text; the editor's own background stays
  // out of the way.
  viewport()->setAutoFillBackground(false);
  setBackgroundVisible(false);
  recolor();
}

void PlainEditor::setTextIfChanged(const QString& text) {
  if (toPlainText() != text) setPlainText(text);
}

void PlainEditor::paintEvent(QPaintEvent* event) {
  {
    QPainter p(viewport());
    p.setRenderHint(QPainter::Antialiasing);
    Paint::fillRounded(p, QRectF(viewport()->rect()), 8, Theme::ink.in(this, 0.05));
  }
  QPlainTextEdit::paintEvent(event);
}

void PlainEditor::changeEvent(QEvent* event) {
  QPlainTextEdit::changeEvent(event);
  if (event->type() == QEvent::PaletteChange) recolor();
}

void PlainEditor::recolor() {
  QPalette p = palette();
  p.setColor(QPalette::Text, Theme::ink.in(this));
  p.setColor(QPalette::Base, Qt::transparent);
  if (p != palette()) setPalette(p);
}

}  // namespace velmo
