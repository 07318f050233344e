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
  // Saved: the item exists; nothing of it is shown.
  removeButton_ = new KeyButton(QStringLiteral("Remove"));
  savedRow_ = hbox({formLabel(QStringLiteral("API key")), nullptr,
                    secondaryText(QStringLiteral("Saved in the keyring")), removeButton_},
                   12);
  connect(removeButton_, &QAbstractButton::clicked, this, &KeyRow::remove);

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
  const bool saved = KeychainCache::shared().has(account_);
  const bool changedState = saved != saved_;
  saved_ = saved;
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
  const bool typed = !text::trimHorizontal(field_->text().toStdString()).empty();
  saveButton_->setEnabled(typed && !busy_);
  importButton_->setEnabled(!busy_);
  removeButton_->setEnabled(!busy_);
  messageLabel_->setText(message_.value_or(QString()));
  messageLabel_->setVisible(message_.has_value());
}

void KeyRow::fail(const QString& sentence) {
  message_ = sentence;
  show();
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
      QString sentence = saveFailed;
      if (result.message == noKeyringMessage) sentence += QStringLiteral(" ") + QString::fromStdString(result.message);
      self->fail(sentence);
      return;
    }
    self->field_->clear();
    self->saved_ = true;
    self->show();
    emit self->changed();
    if (self->onSaved_) self->onSaved_();
  });
}

void KeyRow::remove() {
  if (busy_) return;
  busy_ = true;
  show();
  QPointer<KeyRow> self(this);
  KeychainCache::shared().remove(account_, [self](KeychainResult) {
    if (!self) return;
    self->busy_ = false;
    self->refresh();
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
      self->fail(importFailed);
      return;
    }
    self->refresh();
    self->saved_ = self->account_ == Keychain::Account::openRouter || self->saved_;
    self->show();
    emit self->changed();
    if (self->onSaved_) self->onSaved_();
  });
}

}  // namespace velmo
