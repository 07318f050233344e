#include "app/automation/connections_settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>

#include "app/automation/settings_rows.h"
#include "app/foundation/app_settings.h"
#include "app/look/elided_label.h"
#include "app/look/fonts.h"
#include "app/look/form_controls.h"
#include "app/look/handheld_toggle.h"
#include "app/look/key_button.h"
#include "app/look/keyed_rows.h"
#include "app/look/steady_label.h"
#include "app/look/steady_scroll_bar.h"
#include "app/look/theme.h"
#include "core/json.h"
#include "core/uuid.h"
#include "platform/keychain_cache.h"
#include "platform/pasteboard.h"

namespace velmo {

namespace connections {

bool isRemote(const MCPServerConfig& server) {
  return !trimSpaces(QString::fromStdString(server.url)).isEmpty();
}

QString detail(const MCPServerConfig& server, const std::optional<MCPHub::Status>& status,
               const std::vector<std::string>& toolNames) {
  using Kind = MCPHub::Status::Kind;
  if (status && status->kind == Kind::ready) {
    // A server of resources or prompts alone is connected all the same.
    if (status->tools == 0) return QStringLiteral("Ready, no tools");
    if (status->leftOut > 0) {
      const QString which = status->leftOut >= status->tools
                                ? QStringLiteral("none of its %1 tools go").arg(status->tools)
                                : QStringLiteral("%1 of its %2 tools don't go").arg(status->leftOut).arg(status->tools);
      return QStringLiteral("Too many tools in all: ") + which +
             QStringLiteral(" to the AI. Switch off the servers you don't need.");
    }
    QStringList names;
    for (std::size_t i = 0; i < toolNames.size() && i < 5; ++i) names << QString::fromStdString(toolNames[i]);
    return QString::number(status->tools) + QStringLiteral(" tools: ") + names.join(QStringLiteral(", ")) +
           (status->tools >= 6 ? QStringLiteral("…") : QString());
  }
  if (status && status->kind == Kind::failed) return QString::fromStdString(status->message);
  if (status && status->kind == Kind::starting) return QStringLiteral("Starting…");
  QString base;
  if (isRemote(server)) {
    base = QString::fromStdString(server.url);
  } else {
    QStringList parts{QString::fromStdString(server.command)};
    for (const std::string& argument : server.arguments) parts << QString::fromStdString(argument);
    base = parts.join(QLatin1Char(' '));
  }
  return server.enabled ? base + QStringLiteral(" · starts with the next question") : base;
}

std::optional<qreal> dotOpacity(const std::optional<MCPHub::Status>& status) {
  using Kind = MCPHub::Status::Kind;
  if (!status) return 0.12;
  switch (status->kind) {
    case Kind::off:
      return 0.12;
    case Kind::starting:
      return 0.3;
    case Kind::ready:
      return 0.75;
    case Kind::failed:
      return std::nullopt;
  }
  return 0.12;
}

bool canSave(const MCPServerConfig& server) {
  if (server.name.empty()) return false;
  if (isRemote(server)) {
    const QUrl url(QString::fromStdString(server.url), QUrl::StrictMode);
    return url.isValid() && !url.host().isEmpty();
  }
  return !server.command.empty();
}

QString environmentText(const Environment& environment) {
  // std::map is already in ascending order of the names.
  QStringList lines;
  for (const auto& [name, value] : environment)
    lines << QString::fromStdString(name) + QLatin1Char('=') + QString::fromStdString(value);
  return lines.join(QLatin1Char('\n'));
}

Environment parseEnvironment(const QString& text) {
  static const QRegularExpression lineBreak(QStringLiteral("\r\n|\r|\n|\u2028|\u2029"));
  Environment result;
  for (const QString& line : text.split(lineBreak, Qt::SkipEmptyParts)) {
    // An "=" at the very start is passed over: the name needs a character.
    const qsizetype cut = line.indexOf(QLatin1Char('='), 1);
    if (cut < 0 || cut + 1 >= line.size()) continue;
    const QString name = trimSpaces(line.left(cut));
    const QString value = trimSpaces(line.mid(cut + 1));
    if (name.isEmpty()) continue;
    result[name.toStdString()] = value.toStdString();
  }
  return result;
}

bool looksSecret(const QString& name) {
  static const QRegularExpression secret(
      QStringLiteral("token|key|secret|passw|pwd|credential|cookie|auth|session|bearer|private"),
      QRegularExpression::CaseInsensitiveOption);
  return secret.match(name).hasMatch();
}

QString maskedEnvironmentText(const QString& text) {
  QStringList lines = text.split(QLatin1Char('\n'));
  for (QString& line : lines) {
    // The same cut as parseEnvironment: the first "=" after the first character.
    const qsizetype cut = line.indexOf(QLatin1Char('='), 1);
    if (cut < 0) continue;
    if (trimSpaces(line.mid(cut + 1)).isEmpty() || !looksSecret(line.left(cut))) continue;
    line = line.left(cut + 1) + kMask;
  }
  return lines.join(QLatin1Char('\n'));
}

QString serverSnippet(const std::string& command) {
  // The path goes in as a JSON string: a quote or a backslash in it would
  // otherwise break the other app's settings file.
  const std::string path = JSON(command).encodedString();
  return QStringLiteral("{\n  \"mcpServers\": {\n    \"velmo\": { \"command\": ") + QString::fromStdString(path) +
         QStringLiteral(", \"args\": [\"--mcp\"] }\n  }\n}");
}

std::string commandPath() {
  const QString folder = QCoreApplication::applicationDirPath();
  if (folder.isEmpty()) return "velmo";
  return QDir(folder).filePath(QStringLiteral("velmo")).toStdString();
}

QString importNote(const std::string& sourceName, int added) {
  const QString name = QString::fromStdString(sourceName);
  if (added > 0) return QStringLiteral("Added ") + QString::number(added) + QStringLiteral(" from ") + name + '.';
  return QStringLiteral("Nothing new in ") + name + '.';
}

}  // namespace connections

namespace {

// The coloured circle before a server's name.
class StatusDot : public QWidget {
 public:
  StatusDot() { setFixedSize(8, 8); }
  void setOpacity(std::optional<qreal> opacity) {
    opacity_ = opacity;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(opacity_ ? Theme::ink.in(this, *opacity_) : Theme::signal.in(this));
    p.drawEllipse(QRectF(rect()));
  }

 private:
  std::optional<qreal> opacity_ = 0.12;
};

}  // namespace

// --- Editor -------------------------------------------------------------------------

ServerEditor::ServerEditor(MCPServerConfig server, std::optional<connections::Environment> stored, QWidget* parent)
    : QDialog(parent), server_(std::move(server)) {
  setWindowModality(Qt::WindowModal);
  setFixedSize(520, 500);
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Theme::paper.in(parent ? parent : this));
  setPalette(pal);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 20, 20, 20);
  column->setSpacing(14);

  // A long server name is cut with "…" at the sheet's edge, whole in the
  // tooltip and for readers.
  title_ = new ElidedLabel;
  title_->setFont(Fonts::system(20, QFont::Light));
  column->addWidget(title_);

  auto* form = new HandheldFormSection;
  name_ = new TextField(QStringLiteral("GitHub"));
  name_->setText(QString::fromStdString(server_.name));
  connect(name_, &QLineEdit::textEdited, this, [this](const QString& text) {
    server_.name = text.toStdString();
    refresh();
  });
  form->addRow(fieldRow(QStringLiteral("Name"), name_));

  runs_ = new SegmentedPicker({QStringLiteral("On this computer"), QStringLiteral("At an address")});
  connect(runs_, &SegmentedPicker::activated, this, [this](int index) {
    if (index == 1) {
      if (server_.url.empty()) server_.url = "https://";
    } else {
      server_.url.clear();
    }
    address_->setText(QString::fromStdString(server_.url));
    refresh();
  });
  form->addRow(fieldRow(QStringLiteral("Runs"), runs_));

  address_ = new TextField(QStringLiteral("https://example.com/mcp"));
  address_->setText(QString::fromStdString(server_.url));
  connect(address_, &QLineEdit::textEdited, this, [this](const QString& text) {
    server_.url = text.toStdString();
    refresh();
  });
  addressRow_ = fieldRow(QStringLiteral("Address"), address_);
  form->addRow(addressRow_);

  command_ = new TextField(QStringLiteral("npx"));
  command_->setText(QString::fromStdString(server_.command));
  connect(command_, &QLineEdit::textEdited, this, [this](const QString& text) {
    server_.command = text.toStdString();
    refresh();
  });
  commandRow_ = fieldRow(QStringLiteral("Command"), command_);
  form->addRow(commandRow_);

  arguments_ = new TextField(QStringLiteral("-y @modelcontextprotocol/server-github"));
  arguments_->setText(QString::fromStdString(MCPServerConfig::joinArguments(server_.arguments)));
  argumentsRow_ = fieldRow(QStringLiteral("Arguments"), arguments_);
  form->addRow(argumentsRow_);

  auto* environmentBox = new QWidget;
  auto* environmentColumn = new QVBoxLayout(environmentBox);
  environmentColumn->setContentsMargins(0, 0, 0, 0);
  environmentColumn->setSpacing(4);
  environmentLabel_ = formLabel(QString());
  // Tokens and passwords show masked until asked for; the stored values stay
  // as they are either way.
  reveal_ = new LinkLabel(QStringLiteral("Show Values"));
  reveal_->hide();
  connect(reveal_, &QAbstractButton::clicked, this, [this] { setEnvironmentRevealed(!revealed_); });
  environmentColumn->addWidget(hbox({environmentLabel_, nullptr, reveal_}));
  environment_ = new QPlainTextEdit;
  styleTextEditor(environment_, Fonts::monospaced(12), 70, 0.04);
  environmentColumn->addWidget(environment_);
  // A secret typed in can be hidden again.
  connect(environment_, &QPlainTextEdit::textChanged, this, [this] {
    if (revealed_) followSecrets();
  });
  environmentColumn->addWidget(new CaptionLabel(
      QStringLiteral("Kept in the keyring, e.g. GITHUB_PERSONAL_ACCESS_TOKEN=… or Authorization=Bearer ….")));
  form->addRow(environmentBox);
  column->addWidget(form);

  error_ = new CaptionLabel(QString(), CaptionLabel::Tone::signal);
  error_->hide();
  column->addWidget(error_);
  column->addStretch(1);

  delete_ = new KeyButton(QStringLiteral("Delete"));
  delete_->setDestructive(true);
  connect(delete_, &QAbstractButton::clicked, this, [this] { emit deleteRequested(); });
  cancel_ = new KeyButton(QStringLiteral("Cancel"));
  connect(cancel_, &QAbstractButton::clicked, this, [this] { emit cancelRequested(); });
  save_ = new KeyButton(QStringLiteral("Save"), /*prominent=*/true);
  connect(save_, &QAbstractButton::clicked, this, &ServerEditor::save);
  column->addWidget(hbox({delete_, nullptr, cancel_, save_}));

  if (stored) {
    setStoredEnvironment(*stored);
  } else {
    // Until the entry is read the field stays shut, so what Save writes can
    // only be what the user saw.
    environment_->setEnabled(false);
    environment_->setPlaceholderText(QStringLiteral("Reading the keyring…"));
  }
  refresh();
}

void ServerEditor::setStoredEnvironment(const connections::Environment& environment) {
  loaded_ = true;
  environment_->setPlaceholderText(QString());
  environment_->setEnabled(true);
  hiddenText_ = connections::environmentText(environment);
  revealed_ = connections::maskedEnvironmentText(hiddenText_) == hiddenText_;
  showEnvironment();
}

void ServerEditor::setEnvironmentRevealed(bool revealed) {
  if (!loaded_ || revealed == revealed_) return;
  if (revealed) {
    revealed_ = true;
  } else {
    hiddenText_ = environment_->toPlainText();
    // Nothing secret in it: there is nothing to hide.
    revealed_ = connections::maskedEnvironmentText(hiddenText_) == hiddenText_;
  }
  showEnvironment();
}

void ServerEditor::showEnvironment() {
  const QString shown = revealed_ ? hiddenText_ : connections::maskedEnvironmentText(hiddenText_);
  if (environment_->toPlainText() != shown) environment_->setPlainText(shown);
  // Masked values are read-only: an edit there would store the mask.
  environment_->setReadOnly(!revealed_);
  followSecrets();
}

void ServerEditor::followSecrets() {
  const QString shown = environment_->toPlainText();
  const bool secret = loaded_ && (!revealed_ || connections::maskedEnvironmentText(shown) != shown);
  reveal_->setText(revealed_ ? QStringLiteral("Hide Values") : QStringLiteral("Show Values"));
  reveal_->setAccessibleName(reveal_->text());
  reveal_->setVisible(secret);
  reveal_->updateGeometry();
}

QString ServerEditor::environmentText() const { return revealed_ ? environment_->toPlainText() : hiddenText_; }

void ServerEditor::setEnvironmentUnreadable(const QString& sentence) {
  loaded_ = false;
  revealed_ = true;
  hiddenText_.clear();
  environment_->clear();
  environment_->setReadOnly(false);
  environment_->setEnabled(false);
  reveal_->hide();
  environment_->setPlaceholderText(sentence + QStringLiteral(" Saving keeps the values stored there."));
}

void ServerEditor::showError(const QString& sentence) {
  error_->setText(sentence);
  error_->setVisible(!sentence.isEmpty());
}

MCPServerConfig ServerEditor::finishedConfig() const {
  MCPServerConfig config = server_;
  config.arguments = MCPServerConfig::splitArguments(arguments_->text().toStdString());
  return config;
}

void ServerEditor::refresh() {
  const bool remote = connections::isRemote(server_);
  title_->setText(server_.name.empty() ? QStringLiteral("New Tool Server") : QString::fromStdString(server_.name));
  runs_->setCurrentIndex(remote ? 1 : 0);
  addressRow_->setVisible(remote);
  commandRow_->setVisible(!remote);
  argumentsRow_->setVisible(!remote);
  environmentLabel_->setText(remote ? QStringLiteral("Headers (one per line, Name=value)")
                                    : QStringLiteral("Environment (one per line, NAME=value)"));
  // Readers name the sheet by its title and the values' editor by its label.
  setAccessibleName(title_->text());
  environment_->setAccessibleName(environmentLabel_->text());
  save_->setEnabled(connections::canSave(server_));
}

void ServerEditor::save() {
  if (!save_->isEnabled()) return;
  std::optional<connections::Environment> values;
  if (loaded_) values = connections::parseEnvironment(environmentText());
  emit saveRequested(finishedConfig(), values);
}

void ServerEditor::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    save();
    return;
  }
  QDialog::keyPressEvent(event);
}

void ServerEditor::reject() { emit cancelRequested(); }

// --- Page ---------------------------------------------------------------------------

ConnectionsSettings::ConnectionsSettings(QWidget* parent) : ConnectionsSettings(Sources{}, parent) {}

ConnectionsSettings::ConnectionsSettings(Sources sources, QWidget* parent)
    : HandheldForm(parent),
      settings_(sources.settings ? *sources.settings : AppSettings::shared()),
      hub_(sources.hub ? *sources.hub : MCPHub::shared()),
      keychain_(sources.keychain ? *sources.keychain : KeychainCache::shared()),
      command_(sources.command.empty() ? connections::commandPath() : sources.command),
      available_(sources.available ? sources.available : [] { return MCPHub::available(); }) {
  servers_ = addSection(
      QStringLiteral("Tool servers (MCP)"),
      QStringLiteral("The AI can use these servers' tools in answers. Tools that may change something ask you "
                     "first. What a tool reads or returns goes to your AI provider. Settings like tokens are kept "
                     "in the keyring."));
  empty_ = secondaryNote(QStringLiteral(
      "No tool servers yet. Servers connect Velmo's AI to GitHub, Notion, Linear, Slack, databases and more. Most "
      "are a command like “npx -y @modelcontextprotocol/server-github”."));
  servers_->addRow(empty_);

  add_ = new KeyButton(QStringLiteral("Add Server…"));
  connect(add_, &QAbstractButton::clicked, this, &ConnectionsSettings::addServer);
  import_ = new MenuPicker;
  import_->setMenuTitle(QStringLiteral("Import"));
  connect(import_, &QAbstractButton::pressed, this, [this] {
    // The sources as they are when the menu opens.
    sources_ = available_();
    QStringList titles;
    for (const auto& source : sources_) titles << QStringLiteral("From ") + QString::fromStdString(source.name);
    if (titles.isEmpty()) titles << QStringLiteral("No other apps' servers found");
    import_->setTitles(titles);
  });
  connect(import_, &MenuPicker::activated, this, &ConnectionsSettings::importFrom);
  importNote_ = new CaptionLabel;
  // Wrapped: a file that could not be read is named with its whole path.
  importNote_->setMaximumLines(3);
  importNote_->hide();
  actions_ = hbox({add_, import_, nullptr, importNote_});
  servers_->addRow(actions_);

  snippet_ = addSection(QStringLiteral("Velmo in other AI apps"),
                        QStringLiteral("Velmo answers on this computer from what it already keeps; nothing is sent "
                                       "anywhere by Velmo itself. The other app sends what it reads to its own AI "
                                       "provider."));
  auto* intro = new SteadyLabel(
      QStringLiteral("Let Claude Code, Cursor, Claude Desktop and other AI apps search your Velmo meetings, chats, "
                     "memory and watched folders. Add this to their MCP settings:"));
  intro->setWordWrap(true);
  intro->setFont(Fonts::system(13));
  snippet_->addRow(intro);
  snippetText_ = new FilledLabel(0.05);
  snippetText_->setText(connections::serverSnippet(command_));
  snippetText_->setFont(Fonts::monospaced(11));
  snippetText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // The snippet holds this program's full path, which may be wider than the
  // page: it scrolls sideways rather than widen the page past the window.
  auto* sideways = new QScrollArea;
  sideways->setAccessibleName(QStringLiteral("MCP settings for other apps"));
  sideways->setFrameShape(QFrame::NoFrame);
  sideways->setWidgetResizable(true);
  sideways->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  sideways->setHorizontalScrollBar(new SteadyScrollBar(Qt::Horizontal));
  sideways->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  sideways->viewport()->setAutoFillBackground(false);
  sideways->setWidget(snippetText_);
  sideways->setFixedHeight(snippetText_->sizeHint().height() + sideways->horizontalScrollBar()->sizeHint().height());
  snippet_->addRow(sideways);
  copy_ = new KeyButton(QStringLiteral("Copy"));
  connect(copy_, &QAbstractButton::clicked, this,
          [this] { Pasteboard::general().writeString(snippetText_->text().toStdString()); });
  snippet_->addRow(hbox({nullptr, copy_}));

  connect(&settings_, &AppSettings::mcpServersChanged, this, &ConnectionsSettings::refresh);
  connect(&hub_, &MCPHub::statusChanged, this, &ConnectionsSettings::refreshStatusOf);
  sources_ = available_();
  refresh();
}

ConnectionsSettings::ServerRow ConnectionsSettings::makeServerRow(const MCPServerConfig& server) {
  ServerRow r;
  r.id = server.id;
  auto* dot = new StatusDot;
  r.dot = dot;
  // A name of any length stays on the row, cut at its edge.
  r.name = new ElidedLabel;
  r.name->setFont(Fonts::system(13, QFont::Medium));
  // Its column gives it the row's width whatever it asks for: a name that
  // asked for its own would make a renamed server the card's widest row,
  // and the page would measure every row at the new width.
  r.name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  r.detail = new CaptionLabel;
  r.detail->setMaximumLines(2);
  auto* texts = new QWidget;
  auto* column = new QVBoxLayout(texts);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(2);
  column->addWidget(r.name);
  column->addWidget(r.detail);
  texts->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  r.edit = new KeyButton(QStringLiteral("Edit"));
  const std::string id = server.id;
  connect(r.edit, &QAbstractButton::clicked, this, [this, id] {
    for (const MCPServerConfig& s : settings_.mcpServers())
      if (s.id == id) return edit(s);
  });
  r.enabled = new HandheldToggle;
  r.enabled->setAccessibleName(QString::fromStdString(server.name));
  r.enabled->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  connect(r.enabled, &QAbstractButton::clicked, this, [this, id](bool on) { setEnabled(id, on); });
  r.row = hbox({dot, texts, r.edit, r.enabled}, 10);
  return r;
}

void ConnectionsSettings::refresh() {
  const auto& list = settings_.mcpServers();
  empty_->setVisible(list.empty());
  // Only the rows of servers added, removed or moved change; the others
  // keep their widgets and the keyboard.
  keyed_rows::reconcile(
      list, rows_, [](const MCPServerConfig& server) -> const std::string& { return server.id; },
      [this](const ServerRow& r) { servers_->removeRow(r.row); },
      [this](const MCPServerConfig& server) { return makeServerRow(server); },
      [this](ServerRow& r, const ServerRow* before) { servers_->placeRow(r.row, before ? before->row : actions_); });
  for (std::size_t i = 0; i < list.size(); ++i) {
    ServerRow& r = rows_[i];
    if (r.shownName != list[i].name) {
      const QString name = QString::fromStdString(list[i].name);
      r.name->setText(name);
      r.name->setToolTip(name);
      r.enabled->setAccessibleName(name);
      r.shownName = list[i].name;
    }
    if (r.enabled->isChecked() != list[i].enabled) r.enabled->setChecked(list[i].enabled);
  }
  refreshStatus();
}

namespace {

// Whether a row would show two servers alike. Plain comparisons of the text:
// each change of the list walks every row with it.
bool showsAlike(const MCPServerConfig& a, const MCPServerConfig& b) {
  return a.id == b.id && a.enabled == b.enabled && a.name == b.name && a.command == b.command &&
         a.url == b.url && a.arguments == b.arguments;
}

}  // namespace

void ConnectionsSettings::refreshStatus() {
  // Each change of status comes with its server (refreshStatusOf()): here
  // only the rows whose server changed are told again.
  const auto& list = settings_.mcpServers();
  for (std::size_t i = 0; i < list.size() && i < rows_.size(); ++i)
    if (!rows_[i].shownServer || !showsAlike(*rows_[i].shownServer, list[i])) refreshRow(i);
}

void ConnectionsSettings::refreshStatusOf(const std::string& id) {
  const auto& list = settings_.mcpServers();
  for (std::size_t i = 0; i < list.size() && i < rows_.size(); ++i) {
    if (rows_[i].id != id) continue;
    if (list[i].id == id && rows_[i].shownStatus != hub_.status(id)) refreshRow(i);
    return;
  }
}

void ConnectionsSettings::refreshRow(std::size_t index) {
  const MCPServerConfig& server = settings_.mcpServers()[index];
  ServerRow& r = rows_[index];
  const auto status = hub_.status(server.id);
  const QString detail = connections::detail(server, status, hub_.toolNames(server.id));
  r.detail->setText(detail);
  // Two lines cut a long failure short: the whole sentence stays a hover
  // away, and with the switch for those who reach the row by keyboard.
  r.detail->setToolTip(detail);
  r.enabled->setAccessibleDescription(detail);
  static_cast<StatusDot*>(r.dot)->setOpacity(connections::dotOpacity(status));
  r.shownServer = server;
  r.shownStatus = status;
}

void ConnectionsSettings::setEnabled(const std::string& id, bool on) {
  auto list = settings_.mcpServers();
  std::optional<MCPServerConfig> changed;
  for (MCPServerConfig& s : list) {
    if (s.id != id) continue;
    s.enabled = on;
    changed = s;
  }
  if (!changed) return;
  settings_.setMcpServers(std::move(list));
  // The switch starts at once, without the pause questions keep after a failure.
  if (on)
    hub_.start(*changed);
  else
    hub_.stop(id);
}

void ConnectionsSettings::edit(const MCPServerConfig& server) {
  closeEditor();
  const bool stored = std::any_of(settings_.mcpServers().begin(), settings_.mcpServers().end(),
                                  [&](const MCPServerConfig& s) { return s.id == server.id; });
  editor_ = new ServerEditor(server, stored ? std::nullopt : std::optional<connections::Environment>(
                                                                 connections::Environment{}),
                             window());
  connect(editor_, &ServerEditor::saveRequested, this, &ConnectionsSettings::save);
  connect(editor_, &ServerEditor::deleteRequested, this, [this] {
    if (editor_) remove(editor_->server());
  });
  connect(editor_, &ServerEditor::cancelRequested, this, &ConnectionsSettings::closeEditor);
  if (stored) {
    QPointer<ServerEditor> sheet = editor_;
    keychain_.mcpEnvironment(server.id, [sheet](const MCPEnvironmentRead& read) {
      if (!sheet) return;
      if (read.environment)
        sheet->setStoredEnvironment(*read.environment);
      else
        sheet->setEnvironmentUnreadable(QString::fromStdString(read.message));
    });
  }
  editor_->open();
}

void ConnectionsSettings::addServer() {
  MCPServerConfig server;
  server.id = uuid::make();
  server.enabled = true;
  edit(server);
}

void ConnectionsSettings::save(const MCPServerConfig& config,
                               const std::optional<connections::Environment>& environment) {
  QPointer<ConnectionsSettings> self = this;
  auto apply = [self, config] {
    if (!self) return;
    auto list = self->settings_.mcpServers();
    auto it = std::find_if(list.begin(), list.end(), [&](const MCPServerConfig& s) { return s.id == config.id; });
    if (it != list.end())
      *it = config;
    else
      list.push_back(config);
    self->settings_.setMcpServers(std::move(list));
    self->hub_.restart(config);
    self->closeEditor();
  };
  if (!environment) return apply();
  if (editor_) editor_->saveButton()->setEnabled(false);
  keychain_.setMCPEnvironment(*environment, config.id, [self, apply](KeychainResult result) {
    if (!self) return;
    if (!result) {
      // The sheet stays open with the user's text, and says why.
      if (self->editor_) {
        self->editor_->showError(QString::fromStdString(result.message));
        self->editor_->saveButton()->setEnabled(true);
      }
      return;
    }
    apply();
  });
}

void ConnectionsSettings::remove(const MCPServerConfig& config) {
  auto list = settings_.mcpServers();
  const auto before = list.size();
  std::erase_if(list, [&](const MCPServerConfig& s) { return s.id == config.id; });
  if (list.size() != before) {
    hub_.stop(config.id);
    keychain_.setMCPEnvironment({}, config.id);
    settings_.setMcpServers(std::move(list));
  }
  closeEditor();
}

void ConnectionsSettings::closeEditor() {
  if (!editor_) return;
  ServerEditor* sheet = editor_;
  editor_ = nullptr;
  sheet->hide();
  sheet->deleteLater();
}

void ConnectionsSettings::importFrom(int index) {
  if (index < 0 || std::size_t(index) >= sources_.size()) return;
  const MCPHub::Source source = sources_[std::size_t(index)];
  QPointer<ConnectionsSettings> self = this;
  MCPHub::importServers(source.path, settings_, [self, source](MCPHub::ImportResult result) {
    if (!self) return;
    // A file that could not be read says why: "Nothing new" would read as
    // "imported before".
    QString note = result.fileProblem.empty() ? connections::importNote(source.name, result.added)
                                              : QString::fromStdString(result.fileProblem);
    if (!result.keyringProblem.empty()) note += QLatin1Char(' ') + QString::fromStdString(result.keyringProblem);
    self->importNote_->setText(note);
    self->importNote_->show();
    emit self->importFinished();
  });
}

}  // namespace velmo
