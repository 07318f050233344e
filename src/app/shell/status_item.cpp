#include "app/shell/status_item.h"

#include <QCursor>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QTimer>

#include "app/look/accessible_lists.h"
#include "app/look/appearance.h"
#include "app/look/symbol_icon.h"
#include "app/look/theme.h"
#include "core/log.h"
#include "platform/panel_window.h"

namespace velmo {

StatusItem::StatusItem(std::function<void(QMenu&)> fill, bool trayAvailable, QObject* parent)
    : QObject(parent), fill_(std::move(fill)), menu_(std::make_unique<QMenu>()), tray_(std::make_unique<QSystemTrayIcon>()) {
  menu_->setObjectName(QStringLiteral("velmoStatusMenu"));
  menu_->setAccessibleName(QStringLiteral("Velmo"));
  // Readers find the open menu under the app, as they do other apps' menus.
  AccessibleMenus::install();
  connect(menu_.get(), &QMenu::aboutToShow, this, &StatusItem::rebuildMenu);
  tray_->setContextMenu(menu_.get());
  // A click opens the menu, as a right click does.
  connect(tray_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::Trigger && !menu_->isVisible()) menu_->popup(QCursor::pos());
  });
  connect(&AppearanceCenter::shared(), &AppearanceCenter::desktopAppearanceChanged, this, &StatusItem::refreshIcon);
  rebuildMenu();
  if (!trayAvailable)
    logLine("there is no system tray here; Velmo stays reachable through its shortcut and velmo:// links");
}

StatusItem::~StatusItem() {
  // The icon lets go of the menu before the menu goes.
  tray_->setContextMenu(nullptr);
}

void StatusItem::setSymbol(const QString& symbol, const QString& description) {
  const bool first = symbol_.isEmpty();
  if (symbol == symbol_ && description == description_) return;
  symbol_ = symbol;
  description_ = description;
  refreshIcon();
  tray_->setToolTip(description_);
  if (first) {
    tray_->show();
  } else {
    setNeedsRebuild();
  }
}

void StatusItem::rebuildMenu() {
  menu_->clear();
  // Submenus are children of the menu, not its actions: they go too.
  for (QMenu* submenu : menu_->findChildren<QMenu*>(QString(), Qt::FindDirectChildrenOnly)) delete submenu;
  if (fill_) fill_(*menu_);
}

void StatusItem::setNeedsRebuild() {
  // From the event loop: the change may come from one of the menu's own
  // items, which must not be deleted while it reports its click.
  if (rebuildQueued_) return;
  rebuildQueued_ = true;
  QTimer::singleShot(0, this, [this] {
    rebuildQueued_ = false;
    if (!menu_->isVisible()) rebuildMenu();
  });
}

void StatusItem::refreshIcon() {
  if (symbol_.isEmpty()) return;
  std::optional<QColor> asked;
  if (const auto rgb = PanelWindow::trayForeground()) asked = QColor::fromRgba64((*rgb)[0], (*rgb)[1], (*rgb)[2]);
  tray_->setIcon(icon(symbol_, trayInk(asked, AppearanceCenter::shared().desktopAppearance())));
}

QColor StatusItem::trayInk(std::optional<QColor> trayForeground, Appearance desktop) {
  if (trayForeground && trayForeground->isValid()) return *trayForeground;
  return Theme::ink.resolved(desktop);
}

QIcon StatusItem::icon(const QString& symbol, Appearance appearance) {
  return icon(symbol, Theme::ink.resolved(appearance));
}

QIcon StatusItem::icon(const QString& symbol, const QColor& ink) {
  const std::string name = symbol.toStdString();
  // The outline is the paper of the appearance whose ink is as light or as
  // dark as this one.
  const QColor paper = Theme::paper.resolved(ink.lightnessF() < 0.5 ? Appearance::light : Appearance::dark);
  QIcon result;
  for (int side : {16, 22, 24, 32, 48, 64}) {
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    const qreal size = side / 1.25;  // the symbol's box fills most of the icon
    const QRectF box(0, 0, side, side);
    const qreal outline = std::max<qreal>(1.0, side / 22.0);
    for (int dx = -1; dx <= 1; ++dx)
      for (int dy = -1; dy <= 1; ++dy)
        if (dx != 0 || dy != 0) SymbolIcon::paint(p, box.translated(dx * outline, dy * outline), name, size, paper,
                                                  QFont::Bold);
    SymbolIcon::paint(p, box, name, size, ink, QFont::Bold);
    p.end();
    result.addPixmap(pixmap);
  }
  return result;
}

}  // namespace velmo
