// PermissionsSettings: the Permissions page. Linux has no per-app privacy
// grants, so the page shows what the desktop lets Velmo do: the accessibility
// bus (reading and typing into other apps), an X11 session (seeing other
// windows) and a microphone on the sound server. Each row says "Allowed" or
// what is missing and, where the desktop has a way to fix it, offers it. The
// three facts are read when the page is built and every 1.5 s while it shows.
//
// InfoRow: a symbol, title and detail row, for pages that explain something.
#pragma once

#include <QString>
#include <QTimer>
#include <QWidget>
#include <functional>

#include "app/foundation/permission_links.h"
#include "app/look/handheld_form.h"

class QLabel;

namespace velmo {

class AppSettings;
class CaptionLabel;
class KeyButton;

class InfoRow : public QWidget {
  Q_OBJECT

 public:
  InfoRow(const QString& symbol, const QString& title, const QString& detail, QWidget* parent = nullptr);
  QLabel* titleLabel() const { return title_; }
  CaptionLabel* detailLabel() const { return detail_; }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void recolor();

  QString symbol_;
  QLabel* icon_;
  QLabel* title_;
  CaptionLabel* detail_;
};

class PermissionRow : public QWidget {
  Q_OBJECT

 public:
  static inline const QString allowedText = QStringLiteral("Allowed");
  static inline const QString notAllowedText = QStringLiteral("Not allowed");

  // An empty action leaves its button out. `missingText` is the status word
  // while not granted.
  PermissionRow(const QString& title, const QString& detail, std::function<void()> request,
                std::function<void()> openSettings, const QString& missingText = notAllowedText,
                QWidget* parent = nullptr);

  bool granted() const { return granted_; }
  void setGranted(bool granted);
  void setDetail(const QString& detail);

  QLabel* titleLabel() const { return title_; }
  CaptionLabel* statusLabel() const { return status_; }
  CaptionLabel* detailLabel() const { return detail_; }
  // Null when the row has no such action.
  KeyButton* openSettingsButton() const { return openSettings_; }
  KeyButton* allowButton() const { return allow_; }

 private:
  class Dot;

  bool granted_ = true;
  QString missingText_;
  QLabel* title_;
  Dot* dot_;
  CaptionLabel* status_;
  CaptionLabel* detail_;
  KeyButton* openSettings_ = nullptr;
  KeyButton* allow_ = nullptr;
};

class PermissionsSettings : public HandheldForm {
  Q_OBJECT

 public:
  static constexpr int kRefreshMs = 1500;
  static inline const QString footerText = QStringLiteral(
      "Linux has no per-app permissions: Velmo reads other apps through the desktop's accessibility bus, sees "
      "windows in an X11 session and listens to the microphone your sound server offers.");
  static inline const QString waylandNote =
      QStringLiteral(" Wayland doesn't let apps see other windows: sign in to an X11 session for it.");

  // What the page reads and opens; standard() is the desktop's.
  struct Facts {
    std::function<bool(Permissions::Pane)> granted;
    std::function<void(Permissions::Pane)> open;
    static Facts standard();
  };

  explicit PermissionsSettings(QWidget* parent = nullptr);
  PermissionsSettings(Facts facts, AppSettings* settings, QWidget* parent = nullptr);

  PermissionRow* accessibilityRow() const { return accessibility_; }
  PermissionRow* screenRow() const { return screen_; }
  PermissionRow* microphoneRow() const { return microphone_; }
  HandheldFormSection* section() const { return section_; }
  QTimer& timer() { return timer_; }

  // Reads the three facts again.
  void refresh();
  static QString accessibilityDetail(const QString& trigger);

 signals:
  // A refresh found a fact other than before.
  void factsChanged();

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  Facts facts_;
  AppSettings& settings_;
  HandheldFormSection* section_;
  PermissionRow* accessibility_;
  PermissionRow* screen_;
  PermissionRow* microphone_;
  QTimer timer_;
};

}  // namespace velmo
