// MenuStyle: the app's menus (the tray menu, the orb's add menu, pickers)
// show a checked item with a check mark at the item's trailing end. The
// platform style marks a checked item that has a symbol only with a faint
// sunken box behind the symbol, which reads as no mark at all. An item that
// deletes something is drawn as destructive: its title in the theme's signal
// colour.
//
//   MenuStyle::install();   // once, right after the application object
//   MenuStyle::setDestructive(menu.addAction("Delete", ...));
#pragma once

#include <QProxyStyle>

class QAction;

namespace velmo {

class MenuStyle : public QProxyStyle {
  Q_OBJECT

 public:
  // The room the check mark takes at the end of a checkable item.
  static constexpr int kCheckWidth = 24;
  static constexpr qreal kCheckSize = 13;

  // Makes it the application's style, over the platform's.
  static void install();

  MenuStyle();

  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget = nullptr) const override;
  QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                         const QWidget* widget = nullptr) const override;

  // Where the check mark of an item drawn in `item` goes.
  static QRect checkRect(const QRect& item);

  // Marks a menu item as destructive (null: nothing).
  static void setDestructive(QAction* action);
  static bool isDestructive(const QAction* action);

 private:
  void drawMenuItem(const QStyleOption* option, QPainter* painter, const QWidget* widget) const;
};

}  // namespace velmo
