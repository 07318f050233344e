#include "app/settings/agent_settings.h"

#include <QDir>
#include <QFileDialog>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QPainter>
#include <QStandardPaths>
#include <QVBoxLayout>
#include <cmath>
#include <functional>

#include "app/automation/settings_rows.h"
#include "app/foundation/app_settings.h"
#include "app/foundation/qt_text.h"
#include "app/look/file_chooser.h"
#include "app/look/fonts.h"
#include "app/look/form_controls.h"
#include "app/look/handheld_toggle.h"
#include "app/look/key_button.h"
#include "app/look/symbol_icon.h"
#include "app/look/theme.h"
#include "app/search/memory_section.h"
#include "app/search/watched_folders_section.h"
#include "core/paths.h"
#include "platform/imap_inbox.h"
#include "platform/keychain_cache.h"

namespace velmo {

namespace {

// Runs an action when the watched field loses the keyboard.
class FocusOutAction : public QObject {
 public:
  FocusOutAction(QObject* parent, std::function<void()> action) : QObject(parent), action_(std::move(action)) {}

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::FocusOut) action_();
    return false;
  }

 private:
  std::function<void()> action_;
};

// The warning's triangle, in the signal colour beside its caption.
class SignalSymbol : public QWidget {
 public:
  explicit SignalSymbol(const QString& name) : name_(name.toStdString()) {
    const int side = int(std::ceil(SymbolIcon::boxSide(CaptionLabel::kFontSize)));
    setFixedSize(side, side);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    SymbolIcon::paint(p, rect(), name_, CaptionLabel::kFontSize, Theme::signal.in(this));
  }

 private:
  std::string name_;
};

// A switch whose label is a title above a caption (spacing 2).
struct CaptionedToggle {
  QWidget* row = nullptr;
  QWidget* labels = nullptr;
  HandheldToggle* toggle = nullptr;
  CaptionLabel* caption = nullptr;
};

CaptionedToggle captionedToggle(const QString& title, const QString& caption) {
  CaptionedToggle made;
  made.row = new QWidget;
  auto* layout = new QHBoxLayout(made.row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(HandheldToggle::kSpacing);
  auto* column = new QWidget;
  auto* lines = new QVBoxLayout(column);
  lines->setContentsMargins(0, 0, 0, 0);
  lines->setSpacing(2);
  auto* titleLabel = new QLabel(title);
  titleLabel->setFont(Fonts::system(13));
  titleLabel->setWordWrap(true);
  lines->addWidget(titleLabel);
  made.caption = new CaptionLabel(caption);
  made.caption->setWordWrap(true);
  lines->addWidget(made.caption);
  column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  layout->addWidget(column, 1);
  made.labels = column;
  made.toggle = new HandheldToggle;
  made.toggle->setAccessibleName(title);
  made.toggle->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  layout->addWidget(made.toggle, 0, Qt::AlignVCenter);
  return made;
}

// Labels and fields do not fade by themselves when disabled; the switches
// draw at this opacity, and these follow. A widget on the card's paper at an
// opacity is the widget with the paper laid over it at the rest of it: a
// veil above its children draws that, where an opacity effect would draw
// the widget into a picture of its own first at every paint of the page.
class FadeVeil : public QWidget {
 public:
  explicit FadeVeil(QWidget* faded) : QWidget(faded) {
    setObjectName(QStringLiteral("fadeVeil"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    faded->installEventFilter(this);
    setGeometry(faded->rect());
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
    return false;
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), Theme::paper.in(this, 1 - HandheldToggle::kDisabledOpacity));
  }
};

void fadeWhenDisabled(QWidget* widget, bool enabled) {
  QWidget* veil = widget->findChild<QWidget*>(QStringLiteral("fadeVeil"), Qt::FindDirectChildrenOnly);
  if (!veil) veil = new FadeVeil(widget);
  veil->raise();
  veil->setVisible(!enabled);
}

}  // namespace

// --- StartElidedLabel -----------------------------------------------------------

StartElidedLabel::StartElidedLabel(QWidget* parent) : QLabel(parent) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void StartElidedLabel::setFullText(const QString& text) {
  full_ = text;
  setText(text);
  setToolTip(text);
  updateGeometry();
  update();
}

QString StartElidedLabel::shownText() const { return fontMetrics().elidedText(full_, Qt::ElideLeft, width()); }

QSize StartElidedLabel::minimumSizeHint() const { return {fontMetrics().horizontalAdvance(QStringLiteral("…")) * 4, QLabel::minimumSizeHint().height()}; }

QSize StartElidedLabel::sizeHint() const { return {fontMetrics().horizontalAdvance(full_), QLabel::sizeHint().height()}; }

void StartElidedLabel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setPen(palette().color(foregroundRole()));
  p.drawText(rect(), Qt::AlignVCenter | Qt::AlignLeft, shownText());
}

// --- AgentSettings --------------------------------------------------------------

AgentSettings::AgentSettings(QWidget* parent) : AgentSettings(Sources{}, parent) {}

AgentSettings::AgentSettings(Sources sources, QWidget* parent)
    : HandheldForm(parent),
      settings_(sources.settings ? *sources.settings : AppSettings::shared()),
      keychain_(sources.keychain ? *sources.keychain : KeychainCache::shared()),
      picturesFolder_(sources.picturesFolder.isEmpty() ? defaultPicturesFolder() : sources.picturesFolder) {
  buildTools(addSection());
  buildActions();
  buildPictures();

  watched_ = new WatchedFoldersSection(&settings_);
  addSection(watched_);
  memory_ = new MemorySection(nullptr, &settings_);
  addSection(memory_);
  skills_ = new SkillsSection(this, std::move(sources.skills));

  connect(&settings_, &AppSettings::toolsEnabledChanged, this, &AgentSettings::refresh);
  connect(&settings_, &AppSettings::autoApproveToolsChanged, this, &AgentSettings::refresh);
  connect(&settings_, &AppSettings::macActionsEnabledChanged, this, &AgentSettings::refresh);
  connect(&settings_, &AppSettings::mailEnabledChanged, this, &AgentSettings::refresh);
  connect(&settings_, &AppSettings::workingDirectoryChanged, this, &AgentSettings::refresh);
  // The keyring is never asked from here: the cache tells when it changed.
  connect(&keychain_, &KeychainCache::changed, this, &AgentSettings::refreshCaption);
  refresh();
  refreshCaption();
}

void AgentSettings::buildTools(HandheldFormSection* section) {
  tools_ = new HandheldToggle(QStringLiteral("Let the model use tools on this computer"));
  bindToggle(tools_, settings_, &AppSettings::toolsEnabled, &AppSettings::setToolsEnabled,
             &AppSettings::toolsEnabledChanged);
  section->addRow(tools_);
  section->addRow(new CaptionLabel(QStringLiteral("Tools: read_file, list_directory, view_image, write_file, "
                                                  "edit_file, bash. Writing files and running commands ask you "
                                                  "first.")));

  workingDirectory_ = new StartElidedLabel;
  workingDirectory_->setFont(Fonts::system(13));
  choose_ = new KeyButton(QStringLiteral("Choose…"));
  connect(choose_, &QAbstractButton::clicked, this, &AgentSettings::chooseDirectory);
  auto* content = new QWidget;
  auto* line = new QHBoxLayout(content);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(8);
  line->addWidget(workingDirectory_, 1, Qt::AlignVCenter);
  line->addWidget(choose_, 0, Qt::AlignVCenter);
  section->addRow(new HandheldLabeledRow(QStringLiteral("Working directory"), content));

  autoApprove_ = new HandheldToggle(QStringLiteral("Run writes and commands without asking"));
  bindToggle(autoApprove_, settings_, &AppSettings::autoApproveTools, &AppSettings::setAutoApproveTools,
             &AppSettings::autoApproveToolsChanged);
  section->addRow(autoApprove_);

  warning_ = new QWidget;
  auto* warningLine = new QHBoxLayout(warning_);
  warningLine->setContentsMargins(0, 0, 0, 0);
  warningLine->setSpacing(6);
  warningLine->addWidget(new SignalSymbol(QStringLiteral("exclamationmark.triangle")), 0, Qt::AlignTop);
  auto* warningText = new CaptionLabel(QStringLiteral("The model can change files and run any command as you. Only "
                                                      "use this with prompts you trust."),
                                       CaptionLabel::Tone::signal);
  warningText->setWordWrap(true);
  warningLine->addWidget(warningText, 1);
  section->addRow(warning_);
}

void AgentSettings::buildActions() {
  auto* section = addSection(QStringLiteral("Desktop actions"),
                             QStringLiteral("Velmo can draft emails (you send them), add, move and cancel events, "
                                            "find free time, add reminders and open apps or links. Each action that "
                                            "changes something waits for your OK."));
  actions_ = new HandheldToggle(QStringLiteral("Let Velmo act in your mail account, calendar and task lists"));
  bindToggle(actions_, settings_, &AppSettings::macActionsEnabled, &AppSettings::setMacActionsEnabled,
             &AppSettings::macActionsEnabledChanged);
  section->addRow(actions_);
  notes_ = new HandheldToggle(QStringLiteral("Search and create notes in Gnote"));
  bindToggle(notes_, settings_, &AppSettings::notesEnabled, &AppSettings::setNotesEnabled,
             &AppSettings::notesEnabledChanged);
  section->addRow(notes_);
  files_ = new HandheldToggle(QStringLiteral("Organise files: folders, moving, tags, the Trash"));
  bindToggle(files_, settings_, &AppSettings::fileActionsEnabled, &AppSettings::setFileActionsEnabled,
             &AppSettings::fileActionsEnabledChanged);
  section->addRow(files_);
  CaptionedToggle mail = captionedToggle(QStringLiteral("Read my mail inbox and draft replies"),
                                         QStringLiteral("Messages Velmo reads go to your AI provider."));
  mail_ = mail.toggle;
  mailLabels_ = mail.labels;
  bindToggle(mail_, settings_, &AppSettings::mailEnabled, &AppSettings::setMailEnabled,
             &AppSettings::mailEnabledChanged);
  section->addRow(mail.row);
  buildAccount(section);
}

void AgentSettings::buildAccount(HandheldFormSection* section) {
  UserDefaults& defaults = settings_.defaults();
  account_ = new QWidget;
  auto* column = new QVBoxLayout(account_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);

  auto textBinding = [&defaults](TextField* field, const char* key) {
    field->setText(q(defaults.string(key).value_or("")));
    QObject::connect(field, &QLineEdit::textEdited, field, [&defaults, key](const QString& text) {
      const std::string value = text.trimmed().toStdString();
      if (value.empty())
        defaults.remove(key);
      else
        defaults.set(key, value);
    });
  };

  server_ = new TextField(QStringLiteral("imap.example.com"));
  textBinding(server_, mail_account::hostKey);
  column->addWidget(fieldRow(QStringLiteral("Server"), server_));

  port_ = new TextField(QStringLiteral("993"));
  port_->setValidator(new QIntValidator(1, 65535, port_));
  if (const std::int64_t port = defaults.integer(mail_account::portKey); port > 0 && port < 65536)
    port_->setText(QString::number(port));
  // Read as the validator lets it through: in the locale's digits, a group
  // separator allowed ("9,930" in en_US, "9.930" in de_DE is 9930).
  connect(port_, &QLineEdit::textEdited, this, [&defaults, locale = port_->validator()->locale()](const QString& text) {
    bool ok = false;
    const int port = locale.toInt(text, &ok);
    if (ok && port > 0 && port < 65536)
      defaults.set(mail_account::portKey, port);
    else if (text.isEmpty())
      defaults.remove(mail_account::portKey);
  });
  // A port the field lets through on the way to another ("0", "70000") is
  // never stored: left with one, the field shows the stored port again, so
  // what it shows is what is used.
  port_->installEventFilter(new FocusOutAction(port_, [this, &defaults] {
    const std::int64_t port = defaults.integer(mail_account::portKey);
    port_->setText(port > 0 && port < 65536 ? QString::number(port) : QString());
  }));
  column->addWidget(fieldRow(QStringLiteral("Port"), port_));

  security_ = new SegmentedPicker({QStringLiteral("SSL/TLS"), QStringLiteral("STARTTLS")});
  const std::string security = defaults.string(mail_account::securityKey).value_or(mail_account::tls);
  // Another stored value (a plain connection to this computer) stays until
  // the user picks one of the two.
  security_->setCurrentIndex(security == mail_account::tls ? 0 : security == mail_account::starttls ? 1 : -1);
  connect(security_, &SegmentedPicker::activated, this, [&defaults](int index) {
    defaults.set(mail_account::securityKey, index == 1 ? mail_account::starttls : mail_account::tls);
  });
  column->addWidget(fieldRow(QStringLiteral("Security"), security_));

  user_ = new TextField(QStringLiteral("me@example.com"));
  textBinding(user_, mail_account::userKey);
  column->addWidget(fieldRow(QStringLiteral("User"), user_));

  // Left out of the copies of a reply to all; a user name that is an address
  // counts as this when the field is empty.
  address_ = new TextField(QStringLiteral("Your address, if the user isn't"));
  textBinding(address_, mail_account::addressKey);
  column->addWidget(fieldRow(QStringLiteral("Address"), address_));

  password_ = new TextField;
  password_->setSecure(true);
  connect(password_, &QLineEdit::returnPressed, this, &AgentSettings::savePassword);
  connect(password_, &QLineEdit::editingFinished, this, &AgentSettings::savePassword);
  column->addWidget(fieldRow(QStringLiteral("Password"), password_));
  passwordNote_ = new CaptionLabel;
  passwordNote_->setWordWrap(true);
  passwordNote_->hide();
  column->addWidget(passwordNote_);

  // The fields start in one column.
  int labelWidth = 0;
  const QList<QWidget*> rows = {server_->parentWidget(), port_->parentWidget(), security_->parentWidget(),
                                user_->parentWidget(), address_->parentWidget(), password_->parentWidget()};
  for (QWidget* row : rows)
    if (auto* label = row->findChild<QLabel*>(QString(), Qt::FindDirectChildrenOnly))
      labelWidth = std::max(labelWidth, label->sizeHint().width());
  for (QWidget* row : rows)
    if (auto* label = row->findChild<QLabel*>(QString(), Qt::FindDirectChildrenOnly)) label->setFixedWidth(labelWidth);

  // Whether a password is stored for the account as it stands: the field
  // never shows it, only says it is there.
  connect(server_, &QLineEdit::editingFinished, this, &AgentSettings::readAccount);
  connect(user_, &QLineEdit::editingFinished, this, &AgentSettings::readAccount);
  readAccount();
  section->addRow(account_);
}

void AgentSettings::buildPictures() {
  auto* section = addSection(QStringLiteral("Calculations and pictures"),
                             QStringLiteral("Python runs in a sandbox on this computer with no internet and no "
                                            "access to your files. Pictures are made by OpenAI: the description, and "
                                            "any picture you ask to edit, go to OpenAI."));
  calculations_ = new HandheldToggle(QStringLiteral("Calculate with Python and draw charts"));
  bindToggle(calculations_, settings_, &AppSettings::calculationsEnabled, &AppSettings::setCalculationsEnabled,
             &AppSettings::calculationsEnabledChanged);
  section->addRow(calculations_);
  CaptionedToggle images = captionedToggle(QStringLiteral("Create and edit pictures"), QString());
  images_ = images.toggle;
  imagesCaption_ = images.caption;
  bindToggle(images_, settings_, &AppSettings::imagesEnabled, &AppSettings::setImagesEnabled,
             &AppSettings::imagesEnabledChanged);
  section->addRow(images.row);
}

QString AgentSettings::defaultPicturesFolder() {
  QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
  if (pictures.isEmpty()) pictures = QDir::homePath() + QStringLiteral("/Pictures");
  return pictures + QStringLiteral("/Velmo");
}

QString AgentSettings::picturesCaption(bool hasOpenAIKey, const QString& folder, const QString& home) {
  if (!hasOpenAIKey)
    return QStringLiteral("Needs an OpenAI API key (Settings → General), whichever provider answers.");
  return QStringLiteral("With OpenAI's image model. Saved in %1.").arg(tildePath(folder, home));
}

void AgentSettings::refresh() {
  workingDirectory_->setFullText(q(settings_.workingDirectory()));
  autoApprove_->setEnabled(settings_.toolsEnabled());
  warning_->setVisible(settings_.autoApproveTools());
  const bool actions = settings_.macActionsEnabled();
  notes_->setEnabled(actions);
  files_->setEnabled(actions);
  mail_->parentWidget()->setEnabled(actions);
  fadeWhenDisabled(mailLabels_, actions);
  const bool account = actions && settings_.mailEnabled();
  account_->setEnabled(account);
  fadeWhenDisabled(account_, account);
}

void AgentSettings::refreshCaption() {
  // Only the keyring's item counts (OPENAI_API_KEY alone does not); until the
  // cache has read the keyring there is no item to speak of.
  const bool stored = keychain_.isLoaded() && keychain_.has(Keychain::Account::openAI);
  imagesCaption_->setText(picturesCaption(stored, picturesFolder_, QDir::homePath()));
}

void AgentSettings::readAccount() {
  MailAccount account;
  account.host = server_->text().trimmed().toStdString();
  account.user = user_->text().trimmed().toStdString();
  if (account.host.empty() || account.user.empty()) {
    password_->setPlaceholderText(QString());
    return;
  }
  QPointer<AgentSettings> self = this;
  const QString host = server_->text(), user = user_->text();
  keychain_.hasItem(account.keyringAccount(), [self, host, user](bool stored) {
    // Only for the account still typed in.
    if (!self || self->server_->text() != host || self->user_->text() != user) return;
    self->password_->setPlaceholderText(stored ? QStringLiteral("Saved in the keyring") : QString());
  });
}

void AgentSettings::savePassword() {
  const std::string password = password_->text().toStdString();
  // An empty field means "leave it": nothing is deleted.
  if (password.empty()) return;
  MailAccount account;
  account.host = server_->text().trimmed().toStdString();
  account.user = user_->text().trimmed().toStdString();
  if (account.host.empty() || account.user.empty()) {
    passwordNote_->setTone(CaptionLabel::Tone::signal);
    passwordNote_->setText(QStringLiteral("Fill in the server and user first."));
    passwordNote_->show();
    return;
  }
  // Return and the focus leaving both end the editing: one save.
  password_->clear();
  passwordNote_->hide();
  QPointer<AgentSettings> self = this;
  keychain_.setItem(account.keyringAccount(), password, [self](KeychainResult result) {
    if (!self) return;
    if (result) {
      self->password_->setPlaceholderText(QStringLiteral("Saved in the keyring"));
      return;
    }
    self->passwordNote_->setTone(CaptionLabel::Tone::signal);
    self->passwordNote_->setText(QString::fromStdString(result.message));
    self->passwordNote_->show();
  });
}

QFileDialog* AgentSettings::folderDialog() const { return dialog_.data(); }

void AgentSettings::chooseDirectory() {
  if (dialog_) return;
  dialog_ = FileChooser::make(this, QFileDialog::Directory, [this](const QStringList& chosen) {
    if (chosen.isEmpty()) return;
    settings_.setWorkingDirectory(QDir(chosen.first()).absolutePath().toStdString());
  });
  dialog_->setDirectory(q(paths::expandTilde(settings_.workingDirectory())));
  dialog_->open();
}

}  // namespace velmo
