#include "app/look/menu_style.h"

#include <QApplication>
#include <QPainter>
#include <QStyleOptionMenuItem>

#include "app/look/symbol_icon.h"

namespace velmo {

namespace {

// A check box item with a symbol: the items the platform style marks badly.
const QStyleOptionMenuItem* checkableWithSymbol(const QStyleOption* option) {
  const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
  if (item == nullptr || item->menuItemType != QStyleOptionMenuItem::Normal) return nullptr;
  if (item->checkType != QStyleOptionMenuItem::NonExclusive || item->icon.isNull()) return nullptr;
  return item;
}

}  // namespace

void MenuStyle::install() { QApplication::setStyle(new MenuStyle); }

MenuStyle::MenuStyle() = default;

QRect MenuStyle::checkRect(const QRect& item) {
  return QRect(item.right() + 1 - kCheckWidth, item.top(), kCheckWidth - 6, item.height());
}

void MenuStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                            const QWidget* widget) const {
  const QStyleOptionMenuItem* item = element == CE_MenuItem ? checkableWithSymbol(option) : nullptr;
  if (item == nullptr) {
    QProxyStyle::drawControl(element, option, painter, widget);
    return;
  }
  // The item as a plain one (no box behind its symbol), then the mark.
  QStyleOptionMenuItem plain(*item);
  plain.checkType = QStyleOptionMenuItem::NotCheckable;
  plain.checked = false;
  plain.state &= ~(State_On | State_Off);
  QProxyStyle::drawControl(element, &plain, painter, widget);
  if (!item->checked) return;
  const bool enabled = item->state & State_Enabled;
  const bool selected = enabled && (item->state & State_Selected);
  const QPalette::ColorGroup group = enabled ? QPalette::Normal : QPalette::Disabled;
  const QColor colour = item->palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text);
  const QRect box = checkRect(item->rect);
  const qreal side = SymbolIcon::boxSide(kCheckSize);
  const QRectF mark(box.center().x() + 1 - side / 2, box.center().y() + 1 - side / 2, side, side);
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  SymbolIcon::paint(*painter, mark, "checkmark", kCheckSize, colour, QFont::Bold);
  painter->restore();
}

QSize MenuStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                                  const QWidget* widget) const {
  QSize result = QProxyStyle::sizeFromContents(type, option, size, widget);
  if (type == CT_MenuItem && checkableWithSymbol(option) != nullptr) result.rwidth() += kCheckWidth;
  return result;
}

}  // namespace velmo
