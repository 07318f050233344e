// The tray menu of the app delegate, built anew each time it opens, and the
// operations behind its items. The avatar's context menu is the same menu.
#include <QAction>
#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeySequence>
#include <QMenu>
#include <utility>

#include "app/foundation/app_settings.h"
#include "app/look/symbol_icon.h"
#include "app/shell/app_delegate.h"
#include "app/shell/status_item.h"

namespace velmo {

namespace {

// Characters a URL query keeps as they are; everything else is
// percent-encoded (a space as %20).
bool queryAllowed(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!$&'()*+,-./:;=?@_~").find(static_cast<char>(c)) != std::string_view::npos;
}

std::string queryEncoded(std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (queryAllowed(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

QAction* addItem(QMenu& menu, const QString& title, const char* symbol, std::function<void()> action) {
  QAction* item = menu.addAction(title);
  item->setIcon(SymbolIcon::icon(symbol, 13, menu.palette().color(QPalette::WindowText)));
  item->setIconVisibleInMenu(true);
  if (action) QObject::connect(item, &QAction::triggered, &menu, [action = std::move(action)] { action(); });
  return item;
}

}  // namespace

QMenu* AppDelegate::makeMenu() {
  auto* menu = new QMenu;
  fillMenu(*menu);
  return menu;
}

void AppDelegate::menuNeedsUpdate(QMenu& menu) {
  // The status item has just emptied the menu.
  fillMenu(menu);
}

void AppDelegate::fillMenu(QMenu& menu) {
  AppSettings& settings = *services_.settings;
  // The menu is filled as it opens, before it takes the pointer and the
  // keyboard: the app in front now is the one the user came from.
  menuFront_ = services_.frontmostApp ? services_.frontmostApp() : std::nullopt;
  QPointer<AppDelegate> self(this);
  auto call = [self](void (AppDelegate::*operation)()) {
    return [self, operation] {
      if (self) (self.data()->*operation)();
    };
  };

  QString openTitle = QStringLiteral("Open Velmo");
  if (const auto open = settings.openShortcut()) openTitle += QStringLiteral(" (%1)").arg(QString::fromStdString(open->label()));
  addItem(menu, openTitle, "sparkle", call(&AppDelegate::openOrb));
  menu.addSeparator();

  const bool recording = services_.isTakingMeetingNotes && services_.isTakingMeetingNotes();
  addItem(menu, recording ? QStringLiteral("Stop Meeting Notes") : QStringLiteral("Take Meeting Notes"),
          recording ? "stop.circle" : "waveform.badge.mic", call(&AppDelegate::toggleMeetingNotes));
  addItem(menu, QStringLiteral("Meeting Notes\u2026"), "list.bullet.rectangle", call(&AppDelegate::openMeetingNotes));
  addItem(menu, QStringLiteral("Search Everything\u2026"), "magnifyingglass", call(&AppDelegate::openSearch));
  addItem(menu, QStringLiteral("Command Palette\u2026"), "command", call(&AppDelegate::openPalette));
  const std::size_t notes = services_.stickyNotes ? services_.stickyNotes().size() : 0;
  addItem(menu,
          notes >= 1 ? QStringLiteral("Sticky Notes (%1)\u2026").arg(notes) : QStringLiteral("Sticky Notes\u2026"),
          "note.text", call(&AppDelegate::openStickyNotes));
  if (settings.clipboardHistory())
    addItem(menu, QStringLiteral("Clipboard History\u2026"), "doc.on.clipboard", call(&AppDelegate::openClipboard));
  menu.addSeparator();

  QAction* avatar = addItem(menu, QStringLiteral("Show Floating Avatar"), "face.smiling", call(&AppDelegate::toggleAvatar));
  avatar->setCheckable(true);
  avatar->setChecked(settings.showAvatar());
  QAction* sounds = addItem(menu, QStringLiteral("Play Sounds"), "speaker.wave.2", call(&AppDelegate::toggleSounds));
  sounds->setCheckable(true);
  sounds->setChecked(settings.soundsEnabled());
  menu.addSeparator();

  addItem(menu, QStringLiteral("Settings\u2026"), "gearshape", call(&AppDelegate::openSettings))
      ->setShortcut(QKeySequence(QStringLiteral("Ctrl+,")));
  if (services_.hasUpdater && services_.hasUpdater())
    addItem(menu, QStringLiteral("Check for Updates\u2026"), "arrow.triangle.2.circlepath",
            call(&AppDelegate::checkForUpdates));

  auto* help = new QMenu(QStringLiteral("Help"), &menu);
  help->menuAction()->setIcon(SymbolIcon::icon("questionmark.circle", 13, menu.palette().color(QPalette::WindowText)));
  help->menuAction()->setIconVisibleInMenu(true);
  addItem(*help, QStringLiteral("What Velmo Can Do\u2026"), "square.grid.2x2", call(&AppDelegate::openFeatureGuide));
  addItem(*help, QStringLiteral("Setup Guide\u2026"), "checklist", call(&AppDelegate::openSetupGuide));
  help->addSeparator();
  int tag = 0;
  for (LegalDocument document : legal_document::allCases) {
    QAction* item = addItem(*help, QString::fromStdString(legal_document::title(document)) + QStringLiteral("\u2026"),
                            legal_document::symbol(document).c_str(), nullptr);
    item->setData(tag);
    connect(item, &QAction::triggered, this, [this, item] { openLegal(item->data().toInt()); });
    ++tag;
  }
  help->addSeparator();
  addItem(*help, QStringLiteral("Report a Problem\u2026"), "envelope", call(&AppDelegate::reportProblem));
  menu.addMenu(help);
  menu.addSeparator();

  addItem(menu, QStringLiteral("Quit Velmo"), "power", [self] {
    if (self && self->services_.quit) self->services_.quit();
  })->setShortcut(QKeySequence(QStringLiteral("Ctrl+Q")));
}

void AppDelegate::openOrb() {
  QPointer<AppDelegate> self(this);
  auto show = [self](CapturedContext context) {
    if (!self) return;
    self->services_.showOrb(std::move(context), self->avatarAnchor(), false);
  };
  if (services_.captureContextOf) {
    services_.captureContextOf(std::exchange(menuFront_, std::nullopt), false, std::move(show));
  } else {
    services_.captureContext(false, std::move(show));
  }
}

void AppDelegate::toggleMeetingNotes() {
  if (services_.isTakingMeetingNotes()) {
    services_.stopMeetingNotes();
  } else {
    services_.startMeetingNotes();
  }
}

void AppDelegate::openMeetingNotes() { services_.showMeetingWindow(); }
void AppDelegate::openSearch() { services_.showSearch(); }
void AppDelegate::openPalette() { services_.showPalette(); }
void AppDelegate::openStickyNotes() { services_.showStickyNotes(std::nullopt, std::nullopt, false); }
void AppDelegate::openClipboard() { services_.showClipboard(); }
void AppDelegate::toggleAvatar() { services_.settings->setShowAvatar(!services_.settings->showAvatar()); }
void AppDelegate::toggleSounds() { services_.settings->setSoundsEnabled(!services_.settings->soundsEnabled()); }
void AppDelegate::openSettings() { services_.showSettings(); }

void AppDelegate::checkForUpdates() {
  if (services_.hasUpdater && services_.hasUpdater()) services_.checkForUpdates();
}

void AppDelegate::openFeatureGuide() { services_.showFeatureGuide(); }
void AppDelegate::openSetupGuide() { services_.showOnboarding(OnboardingStep::ready); }

void AppDelegate::openLegal(int tag) {
  const bool known = tag >= 0 && tag < static_cast<int>(legal_document::allCases.size());
  services_.showLegal(known ? legal_document::allCases[static_cast<std::size_t>(tag)] : LegalDocument::privacy);
}

std::string AppDelegate::problemReportURL(const std::string& version) {
  return std::string("mailto:") + supportAddress + "?subject=" + queryEncoded("Velmo " + version);
}

QString AppDelegate::problemReportFailureText() {
  return QStringLiteral("No mail app opened. Write to %1 about the problem.").arg(QLatin1String(supportAddress));
}

void AppDelegate::reportProblem() {
  QPointer<AppDelegate> self(this);
  services_.openURL(problemReportURL(QCoreApplication::applicationVersion().toStdString()),
                    [self](bool ok, const std::string&) {
                      // Without a mail app the address is what the user needs.
                      if (ok || !self) return;
                      self->toast(problemReportFailureText(), QStringLiteral("envelope"), false, 10.0,
                                  Toast::Action{QStringLiteral("Copy Address"), [] {
                                                  QGuiApplication::clipboard()->setText(QLatin1String(supportAddress));
                                                }});
                    });
}

}  // namespace velmo
