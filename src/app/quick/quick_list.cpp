#include "app/quick/quick_list.h"

#include <QContextMenuEvent>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/look/fonts.h"
#include "app/look/painting.h"
#include "app/look/theme.h"
#include "app/quick/quick_panel.h"

namespace velmo {

QuickDivider::QuickDivider() { setFixedHeight(1); }

void QuickDivider::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Theme::ink.in(this, 0.25 * 0.4));
}

QuickHeader makeQuickHeader(const QString& placeholder, const QString& fieldName) {
  QuickHeader h;
  h.widget = new QWidget;
  auto* row = new QHBoxLayout(h.widget);
  row->setContentsMargins(16, 16, 16, 16);
  row->setSpacing(10);
  h.symbol = new QLabel;
  row->addWidget(h.symbol);
  h.field = new QLineEdit;
  h.field->setObjectName(fieldName);
  h.field->setFrame(false);
  h.field->setPlaceholderText(placeholder);
  // Readers hear the field by what it asks for, also once it holds text.
  h.field->setAccessibleName(placeholder);
  h.field->setFont(Fonts::system(18, QFont::Light));
  QuickPanel::clearBackground(h.field);
  row->addWidget(h.field, 1);
  return h;
}

QScrollArea* makeQuickList(QVBoxLayout*& rows) {
  auto* scroll = new QScrollArea;
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The keyboard stays in the panel's field, whose arrows move through the
  // rows: the list is no Tab stop of its own.
  scroll->setFocusPolicy(Qt::NoFocus);
  QuickPanel::clearBackground(scroll);
  QuickPanel::clearBackground(scroll->viewport());
  auto* list = new QWidget;
  QuickPanel::clearBackground(list);
  rows = new QVBoxLayout(list);
  rows->setContentsMargins(8, 8, 8, 8);
  rows->setSpacing(2);
  scroll->setWidget(list);
  return scroll;
}

QuickRow::QuickRow() = default;

void QuickRow::setSelected(bool selected) {
  if (selected_ == selected) return;
  selected_ = selected;
  update();
}

void QuickRow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (selected_) Paint::fillRounded(p, QRectF(rect()), kRadius, Theme::ink.in(this, 0.08));
  paintContent(p);
}

void QuickRow::enterEvent(QEnterEvent* event) {
  QWidget::enterEvent(event);
  if (hovered) hovered();
}

void QuickRow::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && clicked) clicked();
}

void QuickRow::contextMenuEvent(QContextMenuEvent* event) {
  if (menu) menu(event->globalPos());
}

}  // namespace velmo
