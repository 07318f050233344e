// AgentSettings: the Agent page. The tools with their working folder and
// approvals, the desktop actions with the mail account, calculations and
// pictures, then the watched folders, the memory and the skills list. Every
// control writes its setting at once; a control that only matters while
// another setting is on is disabled (never hidden) while it is off and keeps
// its value. Nothing here calls the keyring on the GUI thread: the picture
// caption follows the keyring cache, and the mail password is written by the
// cache's worker.
#pragma once

#include <QLabel>
#include <QPointer>
#include <QString>

#include "app/look/handheld_form.h"
#include "app/skills/skills_section.h"

class QFileDialog;

namespace velmo {

class AppSettings;
class CaptionLabel;
class HandheldToggle;
class KeyButton;
class KeychainCache;
class MemorySection;
class SegmentedPicker;
class TextField;
class WatchedFoldersSection;

// A one-line label that elides its text at the start when too narrow, so a
// long path keeps its last folders in view.
class StartElidedLabel : public QLabel {
  Q_OBJECT
 public:
  explicit StartElidedLabel(QWidget* parent = nullptr);
  void setFullText(const QString& text);
  QString fullText() const { return full_; }
  // The text as drawn at the current width.
  QString shownText() const;
  QSize minimumSizeHint() const override;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString full_;
};

// The mail account's stored keys, as the mail tools read them.
namespace mail_account {
inline constexpr const char* hostKey = "mailHost";
inline constexpr const char* portKey = "mailPort";
inline constexpr const char* userKey = "mailUser";
// The user's own address, when the user name is not it.
inline constexpr const char* addressKey = "mailAddress";
inline constexpr const char* securityKey = "mailSecurity";
// The "Security" values, in the picker's order: "SSL/TLS", "STARTTLS".
inline constexpr const char* tls = "tls";
inline constexpr const char* starttls = "starttls";
}  // namespace mail_account

class AgentSettings : public HandheldForm {
  Q_OBJECT

 public:
  struct Sources {
    SkillsSection::Sources skills;
    AppSettings* settings = nullptr;   // unset: the app's
    KeychainCache* keychain = nullptr;  // unset: the app's
    // The folder pictures are saved in; empty: the user's pictures folder's "Velmo".
    QString picturesFolder;
  };
  explicit AgentSettings(QWidget* parent = nullptr);
  explicit AgentSettings(Sources sources, QWidget* parent = nullptr);

  // The folder chooser behind "Choose…": Qt's own folder dialog, window-modal,
  // opening at the stored folder ("~" expanded); OK stores the absolute path.
  void chooseDirectory();
  QFileDialog* folderDialog() const;

  // The user's pictures folder's "Velmo" (XDG_PICTURES_DIR, else ~/Pictures).
  static QString defaultPicturesFolder();
  // The picture switch's caption for whether the keyring holds an OpenAI key.
  static QString picturesCaption(bool hasOpenAIKey, const QString& folder, const QString& home);

  HandheldToggle* toolsToggle() const { return tools_; }
  StartElidedLabel* workingDirectoryLabel() const { return workingDirectory_; }
  KeyButton* chooseButton() const { return choose_; }
  HandheldToggle* autoApproveToggle() const { return autoApprove_; }
  QWidget* warning() const { return warning_; }
  HandheldToggle* actionsToggle() const { return actions_; }
  HandheldToggle* notesToggle() const { return notes_; }
  HandheldToggle* filesToggle() const { return files_; }
  HandheldToggle* mailToggle() const { return mail_; }
  TextField* serverField() const { return server_; }
  TextField* portField() const { return port_; }
  SegmentedPicker* securityPicker() const { return security_; }
  TextField* userField() const { return user_; }
  TextField* addressField() const { return address_; }
  TextField* passwordField() const { return password_; }
  CaptionLabel* passwordNote() const { return passwordNote_; }
  QWidget* accountRows() const { return account_; }
  HandheldToggle* calculationsToggle() const { return calculations_; }
  HandheldToggle* imagesToggle() const { return images_; }
  CaptionLabel* imagesCaption() const { return imagesCaption_; }

  WatchedFoldersSection* watchedFolders() const { return watched_; }
  MemorySection* memory() const { return memory_; }
  SkillsSection* skills() const { return skills_; }

 private:
  void buildTools(HandheldFormSection* section);
  void buildActions();
  void buildAccount(HandheldFormSection* section);
  void buildPictures();
  void refresh();
  void refreshCaption();
  void readAccount();
  void savePassword();

  AppSettings& settings_;
  KeychainCache& keychain_;
  QString picturesFolder_;

  HandheldToggle* tools_ = nullptr;
  StartElidedLabel* workingDirectory_ = nullptr;
  KeyButton* choose_ = nullptr;
  HandheldToggle* autoApprove_ = nullptr;
  QWidget* warning_ = nullptr;
  HandheldToggle* actions_ = nullptr;
  HandheldToggle* notes_ = nullptr;
  HandheldToggle* files_ = nullptr;
  HandheldToggle* mail_ = nullptr;
  QWidget* mailLabels_ = nullptr;
  QWidget* account_ = nullptr;
  TextField* server_ = nullptr;
  TextField* port_ = nullptr;
  SegmentedPicker* security_ = nullptr;
  TextField* user_ = nullptr;
  TextField* address_ = nullptr;
  TextField* password_ = nullptr;
  CaptionLabel* passwordNote_ = nullptr;
  HandheldToggle* calculations_ = nullptr;
  HandheldToggle* images_ = nullptr;
  CaptionLabel* imagesCaption_ = nullptr;
  QPointer<QFileDialog> dialog_;

  WatchedFoldersSection* watched_ = nullptr;
  MemorySection* memory_ = nullptr;
  SkillsSection* skills_ = nullptr;
};

}  // namespace velmo
