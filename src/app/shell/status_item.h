// StatusItem: the app's icon in the desktop's system tray and its menu.
// The menu is rebuilt each time it opens (and whenever the icon's state
// changes, so trays that show an exported copy of it stay current); it is
// first filled on the turn of the event loop after the icon's; a left click
// opens it too. The icon shows a symbol with a description as its
// tooltip.
//
// Without a tray host the icon cannot show: the app stays reachable through
// its shortcut and velmo:// links, and says so once in the log. A tray that
// comes up later takes the icon then. GUI thread.
#pragma once

#include <QColor>
#include <QIcon>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class QMenu;
class QSystemTrayIcon;

namespace velmo {

enum class Appearance;

class StatusItem : public QObject {
  Q_OBJECT

 public:
  // `fill` builds the menu's items into the (emptied) menu.
  explicit StatusItem(std::function<void(QMenu&)> fill, QObject* parent = nullptr);
  ~StatusItem() override;
  // The app's icon in its idle state, shown, its menu empty until its owner
  // sets the fill.
  static std::unique_ptr<StatusItem> standard();
  // For an icon shown before the menu's owner exists.
  void setFill(std::function<void(QMenu&)> fill) { fill_ = std::move(fill); }

  void setSymbol(const QString& symbol, const QString& description);
  const QString& symbol() const { return symbol_; }
  const QString& description() const { return description_; }

  QMenu& menu() const { return *menu_; }
  QSystemTrayIcon& trayIcon() const { return *tray_; }
  // Empties the menu and builds it again (when it is about to open).
  void rebuildMenu();
  // Builds the menu again soon, unless it is open then.
  void setNeedsRebuild();

  // The sides a tray may ask the icon for.
  static constexpr int kIconSides[] = {16, 22, 24, 32, 48, 64};
  // The tray icon of a symbol: drawn in the appearance's ink with a thin
  // paper outline, so that it reads on light and dark panels alike; each
  // size is drawn when it is first asked for.
  static QIcon icon(const QString& symbol, Appearance appearance);
  // The same in a given ink, outlined in a light or dark colour that stands
  // off it.
  static QIcon icon(const QString& symbol, const QColor& ink);
  // The ink of the tray icon: the colour the tray asks for when it states
  // one, else the ink of the desktop's own appearance. The app's theme
  // setting plays no part: it colours the app's windows, not the desktop's
  // panel.
  static QColor trayInk(std::optional<QColor> trayForeground, Appearance desktop);

 private:
  // Draws the icon in the ink of the tray's colour as last read.
  void refreshIcon();
  // Asks the tray for its colour again (X round trips).
  void readTrayColour();

  std::function<void(QMenu&)> fill_;
  std::unique_ptr<QMenu> menu_;
  std::unique_ptr<QSystemTrayIcon> tray_;
  QString symbol_;
  QString description_;
  bool rebuildQueued_ = false;
  std::optional<QColor> trayColour_;  // what the tray asks its icons to draw in
};

}  // namespace velmo
