#include "app/settings/privacy_settings.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "app/foundation/app_settings.h"
#include "app/guides/legal/legal_window_controller.h"
#include "app/guides/legal/my_data.h"
#include "app/look/fonts.h"
#include "app/look/key_button.h"
#include "app/look/symbol_icon.h"
#include "app/look/theme.h"
#include "app/model/local_server_presets.h"
#include "app/orb/views/shared_views.h"
#include "core/contact.h"
#include "core/paths.h"

namespace velmo {

namespace {

// A symbol in ink, centred in a box of its own width.
class Glyph : public QWidget {
 public:
  Glyph(const QString& name, qreal size, int width, QWidget* parent = nullptr)
      : QWidget(parent), name_(name.toStdString()), size_(size) {
    setFixedSize(width, int(SymbolIcon::boxSide(size)));
    setAccessibleName(name);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const qreal side = SymbolIcon::boxSide(size_);
    SymbolIcon::paint(p, QRectF((width() - side) / 2, 0, side, side), name_, size_, Theme::ink.in(this),
                      QFont::Medium);
  }

 private:
  std::string name_;
  qreal size_;
};

QString qstring(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

}  // namespace

PrivacyPoint::PrivacyPoint(const QString& symbol, const QString& title, const QString& detail, QWidget* parent)
    : QWidget(parent), symbol_(symbol) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(12);
  auto* glyphColumn = new QVBoxLayout;
  glyphColumn->setContentsMargins(0, 1, 0, 0);
  glyphColumn->addWidget(new Glyph(symbol, 14, 20, this));
  glyphColumn->addStretch(1);
  row->addLayout(glyphColumn);
  auto* texts = new QVBoxLayout;
  texts->setContentsMargins(0, 0, 0, 0);
  texts->setSpacing(2);
  title_ = new ThemedLabel(title, 13, QFont::DemiBold);
  detail_ = new ThemedLabel(detail, 12, QFont::Normal, Theme::ink, 0.55);
  detail_->setWordWrap(true);
  texts->addWidget(title_);
  texts->addWidget(detail_);
  row->addLayout(texts, 1);
}

PrivacySettings::PrivacySettings(QWidget* parent) : PrivacySettings(AppSettings::shared(), parent) {}

PrivacySettings::PrivacySettings(AppSettings& settings, QWidget* parent) : HandheldForm(parent), settings_(settings) {
  // 1. In short.
  auto* inShort = addSection(QStringLiteral("In short"));
  sections_.push_back(inShort);
  const struct {
    const char* symbol;
    const char* title;
    QString detail;
  } points[] = {
      {"desktopcomputer", "Velmo runs on this computer",
       QStringLiteral("No Velmo account, and no Velmo server that sees what you do.")},
      {"arrow.up.right", "Your questions go to the AI you chose",
       providerDetail(settings_.provider(), settings_.localServerURL())},
      // This build has no updater, so there are no update checks to speak of.
      {"eye.slash", "No tracking", QStringLiteral("No analytics, crash reports or advertising.")},
      {"hand.raised", "You approve what changes things",
       QStringLiteral("Files, calendar, mail drafts, commands and other apps wait for your OK.")},
  };
  for (const auto& point : points) {
    auto* row = new PrivacyPoint(QString::fromLatin1(point.symbol), QString::fromUtf8(point.title), point.detail);
    inShort->addRow(row);
    points_.push_back(row);
  }
  const auto showProvider = [this] {
    points_[1]->detail()->setText(providerDetail(settings_.provider(), settings_.localServerURL()));
  };
  connect(&settings_, &AppSettings::providerChanged, this, showProvider);
  connect(&settings_, &AppSettings::localServerURLChanged, this, showProvider);

  // 2. Your data.
  auto* data = addSection(
      QStringLiteral("Your data"),
      QStringLiteral("Chats, meeting notes, memory, sticky notes and clipboard history are ordinary files you can "
                     "open, copy or delete. Export makes a zip of them; API keys stay in the keyring and aren't "
                     "included. Delete single items where they are, or remove the folder to delete everything."));
  sections_.push_back(data);
  keptIn_ = new ThemedLabel(keptIn(paths::appending(paths::xdgDataHome(), "Velmo"), paths::homeDirectory()), 12,
                            QFont::Normal, Theme::ink, 0.55);
  keptIn_->setFont(Fonts::monospaced(12));
  keptIn_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  data->addRow(new HandheldLabeledRow(QStringLiteral("Kept in"), keptIn_));
  auto* buttons = new QWidget;
  auto* buttonRow = new QHBoxLayout(buttons);
  buttonRow->setContentsMargins(0, 0, 0, 0);
  buttonRow->setSpacing(8);
  show_ = new KeyButton(QStringLiteral("Show My Data"));
  export_ = new KeyButton(QStringLiteral("Export My Data\u2026"));
  connect(show_, &QAbstractButton::clicked, this, [] { MyData::show(); });
  connect(export_, &QAbstractButton::clicked, this, [] { MyData::exportData(); });
  buttonRow->addWidget(show_);
  buttonRow->addWidget(export_);
  buttonRow->addStretch(1);
  data->addRow(buttons);

  // 3. Documents.
  auto* documents =
      addSection(QStringLiteral("Documents"), QStringLiteral("Questions about privacy: ") + qstring(contact::privacyAddress) +
                                                 QStringLiteral(". Found a security problem? ") +
                                                 qstring(contact::securityAddress) + QStringLiteral("."));
  sections_.push_back(documents);
  for (LegalDocument document : legal_document::allCases) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(new Glyph(QString::fromStdString(legal_document::symbol(document)), 13, 18, row), 0,
                      Qt::AlignVCenter);
    layout->addWidget(new ThemedLabel(QString::fromStdString(legal_document::title(document)), 13), 0,
                      Qt::AlignVCenter);
    layout->addStretch(1);
    auto* read = new KeyButton(QStringLiteral("Read"));
    read->setAccessibleName(QStringLiteral("Read ") + QString::fromStdString(legal_document::title(document)));
    connect(read, &QAbstractButton::clicked, this, [document] { LegalWindowController::shared().show(document); });
    layout->addWidget(read, 0, Qt::AlignVCenter);
    documents->addRow(row);
    read_.push_back(read);
  }
}

QString PrivacySettings::providerDetail(Provider provider, const std::string& localServerURL) {
  switch (provider) {
    case Provider::openAI:
    case Provider::chatGPT:
      return QStringLiteral("Under your own OpenAI account. Use a local model to keep everything on this computer.");
    case Provider::openRouter:
      return QStringLiteral(
          "Under your own OpenRouter account, which passes it to the model you picked. Use a local model to keep "
          "everything on this computer.");
    case Provider::appleIntelligence:
      return QStringLiteral("You chose Apple Intelligence, which Linux doesn't have, so nothing you ask is sent.");
    case Provider::local:
      // A "local" server may be another machine on the network: then the
      // questions go there.
      if (const auto host = LocalServer::host(localServerURL); host && !LocalServer::isOnThisMac(localServerURL))
        return QStringLiteral("You use a model server at ") + QString::fromStdString(*host) +
               QStringLiteral(", so what you ask goes to that computer.");
      return QStringLiteral("You use a local model, so nothing you ask leaves this computer.");
  }
  return {};
}

QString PrivacySettings::keptIn(const std::string& folder, const std::string& home) {
  std::string base = home;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  if (!base.empty() && base != "/" && folder.starts_with(base) &&
      (folder.size() == base.size() || folder[base.size()] == '/')) {
    return QString::fromStdString("~" + folder.substr(base.size()));
  }
  return QString::fromStdString(folder);
}

}  // namespace velmo
