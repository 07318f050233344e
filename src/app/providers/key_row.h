// KeyRow: the rows of the provider settings where the user stores, replaces
// or removes an API key in the keyring, without a stored key ever being
// shown. With a key saved: "API key", "Saved in the keyring" and "Remove";
// in a keyring that stayed locked it says so and offers "Unlock". Without:
// a masked field with "Save", the link to the provider's key page and, for
// OpenRouter, "Import from OpenCode" when OpenCode keeps a key on this
// computer. Under the rows, the last save, removal, unlock or import that
// failed says so with the keyring's reason, until the next one succeeds.
//
// The rows go into a form section in the order of rows(); the key row shows
// and hides them itself. Keys are read and written through KeychainCache, so
// the GUI thread never waits for the keyring.
#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/keychain.h"

class QLabel;
class QWidget;

namespace velmo {

class CaptionLabel;
class KeyButton;
class LinkLabel;
class TextField;

class KeyRow : public QObject {
  Q_OBJECT

 public:
  struct Link {
    QString title;
    QString url;
  };

  static inline const QString saveFailed = QStringLiteral("Couldn't save the key to the keyring.");
  static inline const QString removeFailed = QStringLiteral("Couldn't remove the key from the keyring.");
  static inline const QString unlockFailed = QStringLiteral("Couldn't unlock the keyring.");
  static inline const QString importFailed = QStringLiteral("Couldn't import the key from OpenCode.");
  static inline const QString savedText = QStringLiteral("Saved in the keyring");
  static inline const QString lockedText = QStringLiteral("Saved in the keyring, which is locked");

  KeyRow(Keychain::Account account, QString placeholder, Link link, bool offersOpenCodeImport,
         std::function<void()> onSaved, QObject* parent = nullptr);
  ~KeyRow() override;

  // The rows to put into the section, in order.
  const std::vector<QWidget*>& rows() const { return rows_; }

  Keychain::Account account() const { return account_; }
  // An item exists for the account (a key from the environment does not count).
  bool isSaved() const { return saved_; }
  // The item is in a keyring that stayed locked: Velmo cannot read it.
  bool isLocked() const { return locked_; }
  const std::optional<QString>& message() const { return message_; }
  // OpenCode's file holds an OpenRouter key and this row offers the import
  // (as of the last look at the file, which is read in the background).
  bool isImportAvailable() const { return importAvailable_; }
  // Whether a look at OpenCode's file has come back since the row was made.
  bool hasLookedForImport() const { return importLooked_; }

  void save();
  void remove();
  void unlock();
  void importFromOpenCode();
  // Reads the saved state again, and looks at OpenCode's file again in the
  // background (importLooked() follows).
  void refresh();

  TextField* field() const { return field_; }
  KeyButton* saveButton() const { return saveButton_; }
  KeyButton* removeButton() const { return removeButton_; }
  KeyButton* unlockButton() const { return unlockButton_; }
  QLabel* savedLabel() const { return savedLabel_; }
  KeyButton* importButton() const { return importButton_; }
  LinkLabel* link() const { return link_; }
  CaptionLabel* messageLabel() const { return messageLabel_; }

 signals:
  // The saved state or the message changed.
  void changed();
  // A look at OpenCode's file came back.
  void importLooked();

 private:
  void show();
  // The outcome's line: a failure's sentence and the keyring's reason, or
  // none after a success; the row then shows the keyring as it is.
  void fail(const QString& sentence, const std::string& reason = {});
  void succeed();
  void importKey(const std::optional<std::string>& key);

  Keychain::Account account_;
  bool offersImport_;
  std::function<void()> onSaved_;
  bool saved_ = false;
  bool locked_ = false;
  bool importAvailable_ = false;
  bool importLooked_ = false;
  std::uint64_t importLooks_ = 0;
  bool busy_ = false;
  std::optional<QString> message_;

  std::vector<QWidget*> rows_;
  QWidget* savedRow_ = nullptr;
  QWidget* fieldRow_ = nullptr;
  QWidget* linkRow_ = nullptr;
  TextField* field_ = nullptr;
  KeyButton* saveButton_ = nullptr;
  KeyButton* removeButton_ = nullptr;
  KeyButton* unlockButton_ = nullptr;
  QLabel* savedLabel_ = nullptr;
  KeyButton* importButton_ = nullptr;
  LinkLabel* link_ = nullptr;
  CaptionLabel* messageLabel_ = nullptr;
};

}  // namespace velmo
