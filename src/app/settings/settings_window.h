// The settings window: one window, "Velmo Settings", with a sidebar of the
// settings pages beside the selected page under its title and summary. The
// sidebar marks the pages that need the user (General while the chosen
// provider is not ready, Permissions while the app cannot read other apps)
// and checks them again every 2 seconds.
//
// Opening it at a page:
//
//   SettingsWindowController::shared().model().setSelected(SettingsPage::generalTitle);
//   SettingsWindowController::shared().show();
//
// The window is built on its first show and dropped when it closes; the next
// show builds it afresh, at the frame the last one had and on the page that
// was selected. Everything here runs on the GUI thread.
#pragma once

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <map>
#include <vector>

#include "app/look/accent_tinted.h"
#include "app/look/key_button.h"
#include "app/look/steady_text.h"
#include "app/settings/settings_page.h"

class QLabel;
class QVBoxLayout;

namespace velmo {

class AppSettings;

// The selected page, kept for the whole run.
class SettingsModel : public QObject {
  Q_OBJECT

 public:
  explicit SettingsModel(QObject* parent = nullptr);
  const QString& selected() const { return selected_; }
  void setSelected(const QString& title);

 signals:
  void selectedChanged(const QString& title);

 private:
  QString selected_;
};

// One sidebar row: the page's symbol and title, and a square mark while the
// page needs attention; the selected row is an ink key cap on its ledge.
class SidebarKey : public PressableButton {
  Q_OBJECT

 public:
  static constexpr int kHeight = 30;
  static constexpr int kLedge = 2;

  SidebarKey(const SettingsPage& page, QWidget* parent = nullptr);

  const QString& title() const { return title_; }
  bool isSelected() const { return selected_; }
  void setSelected(bool selected);
  bool needsAttention() const { return attention_; }
  void setNeedsAttention(bool attention);

 private:
  void paintRow(QPainter& p, const QRectF& r);

  QString title_;
  QString symbol_;
  bool selected_ = false;
  bool attention_ = false;
  // The title as drawn selected and not (in two weights).
  SteadyText titleText_[2];
};

// The window's content: sidebar, divider and page column.
class SettingsRoot : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kSidebarWidth = 200;
  static constexpr int kCheckIntervalMs = 2000;
  // The widest a page gets: on a wide window a row's label and its switch
  // stay within one glance. The page keeps to the column's leading edge.
  static constexpr int kPageMaximumWidth = 760;

  // Decides whether a page needs the user now.
  using AttentionCheck = std::function<bool()>;

  SettingsRoot(SettingsModel& model, AppSettings& settings, QWidget* parent = nullptr);
  ~SettingsRoot() override;

  // Recomputes the marks; the set is replaced only when it changed.
  void refreshAttention();
  // Gives the selected page's sidebar entry the keyboard, unless the
  // keyboard is in that page or on that entry already (also before the
  // window shows: its first key lands there).
  void focusSelectedPage();
  const QSet<QString>& needsAttention() const { return needsAttention_; }

  // The pages as the sidebar shows them, and the one shown now.
  const std::vector<SettingsPage>& pages() const { return pages_; }
  const SettingsPage& page() const;
  const std::vector<SidebarKey*>& sidebarKeys() const { return keys_; }
  // The current page's view (inside its AccentTinted wrapper).
  QWidget* pageView() const { return pageView_; }
  // Whether a page not shown now has a view ready for its next visit: the
  // view it had when it was left, if the user did nothing in it, else one
  // made afresh meanwhile.
  bool hasReadyPage(const QString& title) const;
  // The current page's heading: its title and, below, its summary.
  QLabel* heading() const { return heading_; }
  QLabel* summary() const { return summary_; }
  QTimer& attentionTimer() { return timer_; }
  // The slot for the small figure of the current avatar character beside
  // "Settings" (empty until the avatar's pixel art exists).
  QWidget* characterSlot() const { return characterSlot_; }

  // The check behind a page's mark; the built-in ones unless replaced (tests).
  static AttentionCheck attentionCheck(const QString& title, AppSettings& settings);
  void setAttentionCheck(const QString& title, AttentionCheck check);

 signals:
  void attentionChanged(const QSet<QString>& titles);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void showSelectedPage();
  void syncKeys();
  // A page's view in its frame, hidden in the page area.
  QWidget* buildPage(const SettingsPage& page);
  // Hides the pages left; keeps those the user did nothing in and makes the
  // others afresh.
  void finishLeaving();
  void buildFreshPage();
  bool inShownPage(QObject* watched) const;
  void noteInput(QObject* watched);
  // Set on a page's frame once the user has acted in it: its view state may
  // differ from a fresh page's.
  static constexpr const char* touchedProperty = "velmoTouched";
  static bool isTouched(const QWidget* frame);

  SettingsModel& model_;
  AppSettings& settings_;
  std::vector<SettingsPage> pages_;
  std::vector<SidebarKey*> keys_;
  std::map<QString, AttentionCheck> checks_;
  QSet<QString> needsAttention_;
  QTimer timer_;
  QWidget* sidebar_ = nullptr;
  QWidget* characterSlot_ = nullptr;
  QLabel* heading_ = nullptr;
  QLabel* summary_ = nullptr;
  // The page column: each page's frame fills it, the shown one on top.
  QWidget* pageArea_ = nullptr;
  QWidget* pageFrame_ = nullptr;
  QWidget* pageView_ = nullptr;
  QString shownTitle_;
  // Hidden frames whose view state is a fresh page's, by page title.
  std::map<QString, QPointer<QWidget>> ready_;
  struct Left {
    QString title;
    QPointer<QWidget> frame;
  };
  // The pages left, under the shown one until it has painted.
  std::vector<Left> leaving_;
  bool leavingQueued_ = false;
  // Titles of pages to make afresh.
  std::vector<QString> toBuild_;
};

class SettingsWindowController : public QObject {
  Q_OBJECT

 public:
  static constexpr int kWidth = 820;
  static constexpr int kHeight = 640;
  static constexpr int kMinimumHeight = 480;
  static inline const QString frameName = QStringLiteral("Settings");
  static inline const QString windowTitle = QStringLiteral("Velmo Settings");

  // The app's controller, made on first use and kept for the whole run.
  static SettingsWindowController& shared();

  explicit SettingsWindowController(AppSettings& settings, QObject* parent = nullptr);
  ~SettingsWindowController() override;

  SettingsModel& model() { return model_; }
  // The open window, or null.
  SettingsRoot* window() const { return window_; }

  // Builds the window when there is none, brings it to the front and gives
  // it the keyboard.
  void show();

 private:
  AppSettings& settings_;
  SettingsModel model_;
  QPointer<SettingsRoot> window_;
};

}  // namespace velmo
