#include "app/look/menu_style.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPainter>
#include <QStyleOptionMenuItem>

#include "app/look/symbol_icon.h"
#include "app/look/theme.h"

namespace velmo {

namespace {

// A check box item with a symbol: the items the platform style marks badly.
const QStyleOptionMenuItem* checkableWithSymbol(const QStyleOption* option) {
  const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
  if (item == nullptr || item->menuItemType != QStyleOptionMenuItem::Normal) return nullptr;
  if (item->checkType != QStyleOptionMenuItem::NonExclusive || item->icon.isNull()) return nullptr;
  return item;
}

constexpr const char* kDestructiveProperty = "velmoDestructive";

// The action a menu draws in `rect`, when the menu is one.
const QAction* actionDrawnIn(const QWidget* widget, const QRect& rect) {
  const auto* menu = qobject_cast<const QMenu*>(widget);
  return menu ? menu->actionAt(rect.center()) : nullptr;
}

}  // namespace

void MenuStyle::setDestructive(QAction* action) {
  if (action) action->setProperty(kDestructiveProperty, true);
}

bool MenuStyle::isDestructive(const QAction* action) {
  return action && action->property(kDestructiveProperty).toBool();
}

void MenuStyle::install() { QApplication::setStyle(new MenuStyle); }

MenuStyle::MenuStyle() = default;

QRect MenuStyle::checkRect(const QRect& item) {
  return QRect(item.right() + 1 - kCheckWidth, item.top(), kCheckWidth - 6, item.height());
}

void MenuStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                            const QWidget* widget) const {
  if (element != CE_MenuItem) {
    QProxyStyle::drawControl(element, option, painter, widget);
    return;
  }
  if (isDestructive(actionDrawnIn(widget, option->rect))) {
    if (const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option)) {
      // The title in the signal colour; a highlighted item keeps the
      // highlight's own text colour.
      QStyleOptionMenuItem destructive(*item);
      const QColor signal = Theme::signal.in(widget);
      for (QPalette::ColorRole role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText})
        destructive.palette.setColor(QPalette::Normal, role, signal);
      drawMenuItem(&destructive, painter, widget);
      return;
    }
  }
  drawMenuItem(option, painter, widget);
}

void MenuStyle::drawMenuItem(const QStyleOption* option, QPainter* painter, const QWidget* widget) const {
  const QStyleOptionMenuItem* item = checkableWithSymbol(option);
  if (item == nullptr) {
    QProxyStyle::drawControl(CE_MenuItem, option, painter, widget);
    return;
  }
  // The item as a plain one (no box behind its symbol), then the mark.
  QStyleOptionMenuItem plain(*item);
  plain.checkType = QStyleOptionMenuItem::NotCheckable;
  plain.checked = false;
  plain.state &= ~(State_On | State_Off);
  QProxyStyle::drawControl(CE_MenuItem, &plain, painter, widget);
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
