#include "app/providers/key_row.h"

#include <QPointer>
#include <QWidget>

#include "app/foundation/async_wait.h"
#include "app/look/form_controls.h"
#include "app/look/key_button.h"
#include "app/providers/provider_access.h"
#include "app/foundation/desktop_links.h"
#include "core/text.h"
#include "platform/keychain_cache.h"

namespace velmo {

KeyRow::KeyRow(Keychain::Account account, QString placeholder, Link link, bool offersOpenCodeImport,
               std::function<void()> onSaved, QObject* parent)
    : QObject(parent), account_(account), offersImport_(offersOpenCodeImport), onSaved_(std::move(onSaved)) {
  // Saved: the item exists; nothing of it is shown. In a locked keyring it
  // says so and offers to unlock it.
  removeButton_ = new KeyButton(QStringLiteral("Remove"));
  unlockButton_ = new KeyButton(QStringLiteral("Unlock"));
  unlockButton_->setToolTip(QStringLiteral("Asks the keyring to unlock, so Velmo can read the key."));
  savedLabel_ = secondaryText(savedText);
  savedRow_ = hbox({formLabel(QStringLiteral("API key")), nullptr, savedLabel_, unlockButton_, removeButton_}, 12);
  connect(removeButton_, &QAbstractButton::clicked, this, &KeyRow::remove);
  connect(unlockButton_, &QAbstractButton::clicked, this, &KeyRow::unlock);

  // Not saved: a masked field and its Save key.
  field_ = new TextField(placeholder);
  field_->setSecure(true);
  field_->setAccessibleName(QStringLiteral("API key"));
  field_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  saveButton_ = new KeyButton(QStringLiteral("Save"));
  fieldRow_ = hbox({formLabel(QStringLiteral("API key")), field_, saveButton_}, 12);
  connect(saveButton_, &QAbstractButton::clicked, this, &KeyRow::save);
  connect(field_, &QLineEdit::returnPressed, this, [this] {
    if (saveButton_->isEnabled()) save();
  });
  connect(field_, &QLineEdit::textChanged, this, [this] { show(); });

  link_ = new LinkLabel(link.title);
  const std::string url = link.url.toStdString();
  connect(link_, &QAbstractButton::clicked, this, [url] { openWithDesktop(url); });
  importButton_ = new KeyButton(QStringLiteral("Import from OpenCode"));
  importButton_->setToolTip(
      QStringLiteral("Copies the OpenRouter key OpenCode saved on this computer into Velmo's keyring item."));
  connect(importButton_, &QAbstractButton::clicked, this, &KeyRow::importFromOpenCode);
  linkRow_ = hbox({link_, nullptr, importButton_}, 8);

  messageLabel_ = new CaptionLabel(QString(), CaptionLabel::Tone::signal);

  rows_ = {savedRow_, fieldRow_, linkRow_, messageLabel_};

  connect(&KeychainCache::shared(), &KeychainCache::changed, this, &KeyRow::refresh);
  refresh();
}

KeyRow::~KeyRow() = default;

void KeyRow::refresh() {
  const KeychainCache& keys = KeychainCache::shared();
  const bool locked = keys.isLocked(account_);
  const bool saved = locked || keys.has(account_);
  const bool changedState = saved != saved_ || locked != locked_;
  saved_ = saved;
  locked_ = locked;
  show();
  if (changedState) emit changed();
  if (!offersImport_) return;
  // OpenCode's file is read again each time, so a key it saved meanwhile
  // shows up; off the GUI thread, as it is another program's file (it may be
  // on a slow disk, or not a file at all). The newest look wins.
  const std::uint64_t look = ++importLooks_;
  QPointer<KeyRow> self(this);
  runDetached([self, look, file = OpenCodeImport::authFile()] {
    const bool available = OpenCodeImport::openRouterKey(file).has_value();
    postToGui([self, look, available] {
      if (!self || look != self->importLooks_) return;
      self->importAvailable_ = available;
      self->importLooked_ = true;
      self->show();
      emit self->importLooked();
    });
  });
}

void KeyRow::show() {
  savedRow_->setVisible(saved_);
  fieldRow_->setVisible(!saved_);
  linkRow_->setVisible(!saved_);
  importButton_->setVisible(importAvailable_);
  savedLabel_->setText(locked_ ? lockedText : savedText);
  unlockButton_->setVisible(locked_);
  const bool typed = !text::trimHorizontal(field_->text().toStdString()).empty();
  saveButton_->setEnabled(typed && !busy_);
  importButton_->setEnabled(!busy_);
  removeButton_->setEnabled(!busy_);
  unlockButton_->setEnabled(!busy_);
  messageLabel_->setText(message_.value_or(QString()));
  messageLabel_->setVisible(message_.has_value());
}

void KeyRow::fail(const QString& sentence, const std::string& reason) {
  message_ = reason.empty() ? sentence : sentence + QStringLiteral(" ") + QString::fromStdString(reason);
  refresh();
  emit changed();
}

void KeyRow::succeed() {
  message_.reset();
  refresh();
  emit changed();
}

void KeyRow::save() {
  if (busy_ || text::trimHorizontal(field_->text().toStdString()).empty()) return;
  busy_ = true;
  show();
  QPointer<KeyRow> self(this);
  KeychainCache::shared().set(field_->text().toStdString(), account_, [self](KeychainResult result) {
    if (!self) return;
    self->busy_ = false;
    if (!result) {
      // The typed key stays in the field for another try.
      self->fail(saveFailed, result.message);
      return;
    }
    self->field_->clear();
    self->succeed();
    if (self->onSaved_) self->onSaved_();
  });
}

void KeyRow::remove() {
  if (busy_) return;
  busy_ = true;
  show();
  QPointer<KeyRow> self(this);
  KeychainCache::shared().remove(account_, [self](KeychainResult result) {
    if (!self) return;
    self->busy_ = false;
    // A removal that failed leaves the row as the keyring is: the key stored.
    if (!result) {
      self->fail(removeFailed, result.message);
      return;
    }
    self->succeed();
  });
}

void KeyRow::unlock() {
  if (busy_) return;
  busy_ = true;
  show();
  QPointer<KeyRow> self(this);
  KeychainCache::shared().unlock([self](bool) {
    if (!self) return;
    self->busy_ = false;
    if (KeychainCache::shared().isLocked(self->account_)) {
      self->fail(unlockFailed);
      return;
    }
    self->succeed();
    if (self->saved_ && self->onSaved_) self->onSaved_();
  });
}

void KeyRow::importFromOpenCode() {
  if (busy_) return;
  busy_ = true;
  show();
  QPointer<KeyRow> self(this);
  runDetached([self, file = OpenCodeImport::authFile()] {
    std::optional<std::string> key = OpenCodeImport::openRouterKey(file);
    postToGui([self, key = std::move(key)] {
      if (self) self->importKey(key);
    });
  });
}

void KeyRow::importKey(const std::optional<std::string>& key) {
  if (!key) {
    busy_ = false;
    ++importLooks_;  // a look still under way is older than this one
    importAvailable_ = false;
    fail(importFailed);
    return;
  }
  QPointer<KeyRow> self(this);
  // Always the OpenRouter item, whichever account this row manages.
  KeychainCache::shared().set(*key, Keychain::Account::openRouter, [self](KeychainResult result) {
    if (!self) return;
    self->busy_ = false;
    if (!result) {
      self->fail(importFailed, result.message);
      return;
    }
    self->succeed();
    if (self->onSaved_) self->onSaved_();
  });
}

}  // namespace velmo
