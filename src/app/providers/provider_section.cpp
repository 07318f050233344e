#include "app/providers/provider_section.h"

#include <unistd.h>

#include <QHBoxLayout>
#include <QMessageBox>
#include <QMetaObject>
#include <QPushButton>
#include <algorithm>
#include <climits>
#include <cmath>
#include <exception>
#include <utility>

#include "app/foundation/app_settings.h"
#include "app/foundation/qt_text.h"
#include "app/look/fonts.h"
#include "app/look/form_controls.h"
#include "app/look/key_button.h"
#include "app/look/symbol_icon.h"
#include "app/look/theme.h"
#include "app/providers/apple_intelligence.h"
#include "app/providers/chatgpt_plan.h"
#include "app/providers/key_row.h"
#include "app/model/local_server_presets.h"
#include "app/providers/model_browser.h"
#include "app/foundation/desktop_links.h"
#include "core/chatgpt_auth.h"
#include "platform/keychain_cache.h"

namespace velmo {

namespace {

// The reasoning efforts, as stored and as shown.
const std::vector<std::pair<std::string, QString>>& efforts() {
  static const std::vector<std::pair<std::string, QString>> list = {
      {"auto", QStringLiteral("Model default")}, {"minimal", QStringLiteral("Minimal")}, {"low", QStringLiteral("Low")},
      {"medium", QStringLiteral("Medium")},      {"high", QStringLiteral("High")},
  };
  return list;
}

// A symbol beside a text, both in one colour.
class SymbolText : public QWidget {
 public:
  SymbolText(QString symbol, QString text, bool secondary, QWidget* parent = nullptr)
      : QWidget(parent), symbol_(std::move(symbol)), text_(std::move(text)), secondary_(secondary) {
    setAccessibleName(text_);
    const QFontMetricsF metrics(Fonts::system(13));
    setFixedSize(int(std::ceil(SymbolIcon::boxSide(13) + 5 + metrics.horizontalAdvance(text_))) + 1,
                 int(std::ceil(metrics.height())));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor color = secondary_ ? Theme::secondary(this) : Theme::ink.in(this);
    const qreal side = SymbolIcon::boxSide(13);
    SymbolIcon::paint(p, QRectF(0, height() / 2.0 - side / 2, side, side), symbol_.toStdString(), 13, color);
    p.setFont(Fonts::system(13));
    p.setPen(color);
    p.drawText(QRectF(side + 5, 0, width() - side - 5, height()), Qt::AlignLeft | Qt::AlignVCenter, text_);
  }

 private:
  QString symbol_;
  QString text_;
  bool secondary_;
};

}  // namespace

ProviderSection::ProviderSection(AppSettings* settings, std::shared_ptr<ChatGPTPlan> plan, QWidget* parent)
    : HandheldFormSection(header, QString(), parent),
      settings_(settings ? *settings : AppSettings::shared()),
      plan_(plan ? std::move(plan) : ChatGPTPlan::shared()),
      shownProvider_(settings_.provider()) {
  QStringList labels;
  for (Provider p : ProviderAccess::offered) labels << q(provider::label(p));
  providerPicker_ = new SegmentedPicker(labels);
  providerPicker_->setAccessibleName(QStringLiteral("Provider"));
  pickerRow_ = providerPicker_;
  addRow(pickerRow_);
  connect(providerPicker_, &SegmentedPicker::activated, this,
          [this](int index) { settings_.setProvider(ProviderAccess::offered[std::size_t(index)]); });

  checkButton_ = new KeyButton(QStringLiteral("Check Connection"));
  statusLabel_ = new CaptionLabel;
  statusLabel_->setMaximumLines(2);
  statusLabel_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  connectionRow_ = hbox({checkButton_, statusLabel_}, 10);
  addRow(connectionRow_);
  connect(checkButton_, &QAbstractButton::clicked, this, &ProviderSection::loadModels);

  connect(&settings_, &AppSettings::providerChanged, this, &ProviderSection::providerChanged);
  const auto followModel = [this] {
    if (modelField_) modelField_->setTextIfChanged(q(settings_.model()));
    if (browser_) browser_->setSelection(q(settings_.model()));
  };
  connect(&settings_, &AppSettings::openAIModelChanged, this, followModel);
  connect(&settings_, &AppSettings::chatGPTModelChanged, this, followModel);
  connect(&settings_, &AppSettings::openRouterModelChanged, this, followModel);
  connect(&settings_, &AppSettings::localModelChanged, this, followModel);
  connect(&settings_, &AppSettings::appleModelChanged, this, [this] {
    if (!appleModelPicker_) return;
    const auto& models = AppleIntelligence::models();
    int index = -1;
    for (std::size_t i = 0; i < models.size(); ++i) {
      if (models[i].id == settings_.appleModel()) index = int(i);
    }
    appleModelPicker_->setCurrentIndex(index);
  });
  connect(&settings_, &AppSettings::reasoningEffortChanged, this, [this] {
    if (!effortPicker_) return;
    int index = -1;
    for (std::size_t i = 0; i < efforts().size(); ++i) {
      if (efforts()[i].first == settings_.reasoningEffort()) index = int(i);
    }
    effortPicker_->setCurrentIndex(index);
  });
  connect(&settings_, &AppSettings::localServerURLChanged, this, [this] {
    if (serverField_) serverField_->setTextIfChanged(q(settings_.localServerURL()));
    setFooter(footerText());
    updateControls();
  });
  connect(&KeychainCache::shared(), &KeychainCache::changed, this, &ProviderSection::updateControls);
  connect(plan_.get(), &ChatGPTPlan::changed, this, [this] {
    if (settings_.provider() == Provider::chatGPT) rebuildProviderRows();
    updateControls();
  });

  rebuildProviderRows();
  rebuildModelRows();
  setFooter(footerText());
  updateControls();
}

ProviderSection::~ProviderSection() {
  std::vector<Load> loads;
  {
    std::lock_guard lock(loadsMutex_);
    loads.swap(loads_);
  }
  // Each jthread is asked to stop (the request is cancelled) and joined here;
  // a result it posted meanwhile dies with this object.
  for (Load& load : loads) load.thread.request_stop();
  loads.clear();
  if (browser_) {
    browser_->disconnect(this);
    delete browser_.data();
  }
}

// --- Texts ---------------------------------------------------------------------------

QString ProviderSection::description(Provider provider, bool localServerOnThisComputer) {
  switch (provider) {
    case Provider::openAI:
      return QStringLiteral(
          "Pay-as-you-go with your OpenAI API key. Everything works, including tools, dictation and read-aloud.");
    case Provider::chatGPT:
      return QStringLiteral(
          "Uses your ChatGPT Go, Plus or Pro plan's usage, with no API key. Dictation and read-aloud run on this "
          "computer.");
    case Provider::openRouter:
      return QStringLiteral(
          "Hundreds of models from many labs with one OpenRouter key. Web search uses OpenRouter's web plugin, "
          "which costs extra.");
    case Provider::appleIntelligence:
      // Only a choice stored elsewhere shows this: no picker offers it here.
      return QStringLiteral(
          "Apple Intelligence runs only on Apple's computers, so Velmo can't answer with it here. Choose another "
          "provider above; its key or server is all it needs.");
    case Provider::local:
      if (localServerOnThisComputer) {
        return QStringLiteral(
            "A model running on this computer with Ollama, LM Studio or another OpenAI-compatible server. Free, "
            "private and offline: nothing leaves this computer. Tools work if the model supports them; web search "
            "doesn't.");
      }
      return QStringLiteral(
          "This address isn't on this computer, so requests go to that computer. Tools work if the model supports "
          "them; web search doesn't.");
  }
  return {};
}

QString ProviderSection::footerText() const {
  return description(settings_.provider(), LocalServer::isOnThisMac(settings_.localServerURL()));
}

QString ProviderSection::connectedStatus(const std::vector<ModelInfo>& list, Provider provider,
                                         const std::string& model) {
  bool listed = provider == Provider::openRouter && model == "openrouter/auto";
  for (const ModelInfo& m : list) listed = listed || m.id == model;
  if (listed) return QStringLiteral("Connected · %1 models").arg(list.size());
  // An empty list leaves nothing to choose: say so, and how to get one.
  if (list.empty() && provider == Provider::local) return q(std::string(noLocalModels));
  if (list.empty()) return QStringLiteral("Connected · the provider lists no models");
  if (model.empty()) return QStringLiteral("Connected · %1 models; choose one").arg(list.size());
  return QStringLiteral("Connected · ") + q(model) + QStringLiteral(" isn't in the list; choose another");
}

// --- Loading models ------------------------------------------------------------------

ProviderSetup ProviderSection::setupFor(Provider provider) const {
  ProviderSetup setup = ProviderSetup::current(provider);
  if (provider == Provider::chatGPT) setup.signIn = plan_;
  if (adjust_) adjust_(setup);
  return setup;
}

bool ProviderSection::canListModels() const {
  const Provider p = settings_.provider();
  if (p == Provider::local) return LocalServer::baseURL(settings_.localServerURL()).has_value();
  return ProviderAccess::isReady(p, setupFor(p));
}

void ProviderSection::loadModels() {
  const Provider provider = settings_.provider();
  ProviderSetup setup = setupFor(provider);
  isLoading_ = true;
  updateControls();
  emit stateChanged();

  auto finished = std::make_shared<std::atomic<bool>>(false);
  std::vector<Load> ended;
  std::lock_guard lock(loadsMutex_);
  for (auto it = loads_.begin(); it != loads_.end();) {
    if (it->finished->load()) {
      ended.push_back(std::move(*it));
      it = loads_.erase(it);
    } else {
      ++it;
    }
  }
  loads_.push_back(Load{std::jthread([this, provider, setup = std::move(setup), finished](std::stop_token stop) {
                          Outcome outcome;
                          try {
                            outcome.models = ProviderAccess::listModels(provider, setup, stop);
                          } catch (const std::exception& e) {
                            outcome.error = e.what();
                          }
                          if (!stop.stop_requested()) {
                            QMetaObject::invokeMethod(
                                this,
                                [this, provider, outcome = std::move(outcome)]() mutable {
                                  finishLoad(provider, std::move(outcome));
                                },
                                Qt::QueuedConnection);
                          }
                          finished->store(true);
                        }),
                        finished});
  // `ended` joins threads whose work is over as it goes.
}

void ProviderSection::finishLoad(Provider provider, Outcome outcome) {
  // A result of a provider the user has left is dropped, list and error
  // alike: its sentence would be about a provider no longer on screen.
  if (settings_.provider() != provider) {
    isLoading_ = false;
  } else if (outcome.error) {
    status_ = q(*outcome.error);
    isLoading_ = false;
  } else {
    models_ = std::move(outcome.models);
    if (settings_.model().empty() && !models_.empty()) settings_.setModel(models_.front().id);
    status_ = connectedStatus(models_, provider, settings_.model());
    isLoading_ = false;
  }
  updateControls();
  emit stateChanged();
  emit loadFinished();
}

void ProviderSection::browse() {
  if (!canListModels()) return;
  if (!browser_) {
    auto* browser = new ModelBrowser;
    browser_ = browser;
    connect(browser, &ModelBrowser::chosen, this, [this](const QString& id) { settings_.setModel(id.toStdString()); });
    connect(browser, &ModelBrowser::dismissed, this, [this, browser] {
      if (browser_ == browser) browser_ = nullptr;
      browser->deleteLater();
    });
  }
  ModelBrowser* browser = browser_;
  browser->setSelection(q(settings_.model()));
  // An empty list loads as the browser opens, with the spinner showing.
  if (models_.empty()) loadModels();
  browser->setModels(models_, isLoading_);
  Theme::setAppearance(browser, Theme::appearanceOf(this));
  browser->popUp(browseButton_);
}

// --- Provider change and rows --------------------------------------------------------

void ProviderSection::providerChanged() {
  models_.clear();
  status_.reset();
  if (browser_) browser_->close();
  shownProvider_ = settings_.provider();
  rebuildProviderRows();
  rebuildModelRows();
  setFooter(footerText());
  updateControls();
  emit stateChanged();
}

void ProviderSection::removeRows(std::vector<QWidget*>& rows) {
  for (QWidget* row : rows) removeRow(row);
  rows.clear();
}

void ProviderSection::addProviderRow(QWidget* row) {
  insertRow(1 + int(providerRows_.size()), row);
  providerRows_.push_back(row);
}

void ProviderSection::addModelRow(QWidget* row) {
  insertRow(1 + int(providerRows_.size() + modelRows_.size()), row);
  modelRows_.push_back(row);
}

void ProviderSection::rebuildProviderRows() {
  removeRows(providerRows_);
  delete keyRow_;
  keyRow_ = nullptr;
  signInButton_ = nullptr;
  authErrorLabel_ = nullptr;
  serverField_ = nullptr;
  presetsPicker_ = nullptr;

  const Provider p = settings_.provider();
  switch (p) {
    case Provider::openAI:
    case Provider::openRouter: {
      const bool openAI = p == Provider::openAI;
      KeyRow::Link link = openAI ? KeyRow::Link{QStringLiteral("Create a key at platform.openai.com"),
                                                QStringLiteral("https://platform.openai.com/api-keys")}
                                 : KeyRow::Link{QStringLiteral("Create a key at openrouter.ai"),
                                                QStringLiteral("https://openrouter.ai/settings/keys")};
      keyRow_ = new KeyRow(
          openAI ? Keychain::Account::openAI : Keychain::Account::openRouter,
          openAI ? QStringLiteral("sk-…") : QStringLiteral("sk-or-…"), link, !openAI, [this] { loadModels(); }, this);
      for (QWidget* row : keyRow_->rows()) addProviderRow(row);
      connect(keyRow_, &KeyRow::changed, this, &ProviderSection::updateControls);
      break;
    }
    case Provider::chatGPT:
      addChatGPTRows();
      break;
    case Provider::appleIntelligence:
      addAppleRows();
      break;
    case Provider::local:
      addLocalRows();
      break;
  }
}

void ProviderSection::addChatGPTRows() {
  const auto session = plan_->session();
  if (!session) {
    signInButton_ = new KeyButton(
        plan_->isSigningIn() ? QStringLiteral("Waiting for the browser…") : QStringLiteral("Continue with ChatGPT"),
        true);
    signInButton_->setSymbol(QStringLiteral("person.crop.circle.badge.checkmark"));
    signInButton_->setEnabled(!plan_->isSigningIn());
    connect(signInButton_, &QAbstractButton::clicked, this, &ProviderSection::signIn);
    addProviderRow(hbox({signInButton_, nullptr}));
  } else {
    const QString email = session->email ? q(*session->email) : QStringLiteral("ChatGPT account");
    auto* signOut = new KeyButton(QStringLiteral("Sign Out"));
    connect(signOut, &QAbstractButton::clicked, this, [this] { plan_->signOut(); });
    addProviderRow(hbox({formLabel(QStringLiteral("Signed in as")), nullptr, secondaryText(email), signOut}, 12));

    QWidget* billing = nullptr;
    if (session->hasPlanScope()) {
      auto* manage = new LinkLabel(QStringLiteral("Manage usage"), 13, LinkLabel::Tone::ink, true);
      connect(manage, &QAbstractButton::clicked, this,
              [] { openWithDesktop(std::string(ChatGPTAuth::manageUsageURL)); });
      billing =
          hbox({formLabel(QStringLiteral("Billing")), nullptr,
                new SymbolText(QStringLiteral("checkmark.circle.fill"), QStringLiteral("Using ChatGPT plan"), false),
                manage},
               12);
    } else {
      auto* notEnabled = new CaptionLabel(QStringLiteral("Plan usage isn't enabled"), CaptionLabel::Tone::signal);
      notEnabled->setFont(Fonts::system(13));
      notEnabled->setWordWrap(false);
      auto* enable = new KeyButton(QStringLiteral("Enable Plan Usage"));
      enable->setEnabled(!plan_->isSigningIn());
      connect(enable, &QAbstractButton::clicked, this, &ProviderSection::signIn);
      billing = hbox({formLabel(QStringLiteral("Billing")), nullptr, notEnabled, enable}, 12);
    }
    addProviderRow(billing);
  }
  authErrorLabel_ = new CaptionLabel(authError_.value_or(QString()), CaptionLabel::Tone::signal);
  authErrorLabel_->setVisible(authError_.has_value());
  addProviderRow(authErrorLabel_);
}

void ProviderSection::addAppleRows() {
  // There is no system settings place to send the user to here, so the
  // status stands alone.
  const auto problem = AppleIntelligence::problem(settings_.appleModel());
  QWidget* value = nullptr;
  if (problem) {
    auto* text = new CaptionLabel(q(*problem), CaptionLabel::Tone::secondary);
    text->setFont(Fonts::system(13));
    text->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    text->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    addProviderRow(hbox({formLabel(QStringLiteral("Status")), text}, 12));
    auto* what = new CaptionLabel(QStringLiteral("Choose another provider above."), CaptionLabel::Tone::signal);
    what->setFont(Fonts::system(13));
    what->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    addProviderRow(what);
  } else {
    value = new SymbolText(QStringLiteral("checkmark.circle.fill"), QStringLiteral("Ready"), true);
    addProviderRow(hbox({formLabel(QStringLiteral("Status")), nullptr, value}, 12));
  }
}

void ProviderSection::addLocalRows() {
  serverField_ = new TextField(q(LocalServer::ollama().url));
  serverField_->setText(q(settings_.localServerURL()));
  serverField_->setAccessibleName(QStringLiteral("Server"));
  serverField_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  connect(serverField_, &QLineEdit::textEdited, this,
          [this](const QString& text) { settings_.setLocalServerURL(text.toStdString()); });
  QStringList presets;
  for (const LocalServer& server : LocalServer::known()) presets << q(server.name + " (" + server.url + ")");
  presetsPicker_ = new MenuPicker(presets);
  presetsPicker_->setMenuTitle(QStringLiteral("Presets"));
  connect(presetsPicker_, &MenuPicker::activated, this, [this](int index) {
    settings_.setLocalServerURL(LocalServer::known()[std::size_t(index)].url);
    models_.clear();
    updateControls();
    emit stateChanged();
  });
  addProviderRow(hbox({formLabel(QStringLiteral("Server")), serverField_, presetsPicker_}, 12));

  auto* links = new QWidget;
  auto* layout = new QHBoxLayout(links);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(14);
  for (const LocalServer& server : LocalServer::known()) {
    auto* link = new LinkLabel(q("Get " + server.name), CaptionLabel::kFontSize, LinkLabel::Tone::ink);
    const std::string url = server.download;
    connect(link, &QAbstractButton::clicked, this, [url] { openWithDesktop(url); });
    layout->addWidget(link);
  }
  layout->addStretch(1);
  addProviderRow(links);
}

void ProviderSection::rebuildModelRows() {
  removeRows(modelRows_);
  modelField_ = nullptr;
  appleModelPicker_ = nullptr;
  effortPicker_ = nullptr;
  browseButton_ = nullptr;

  const Provider p = settings_.provider();
  if (p == Provider::appleIntelligence) {
    QStringList names;
    int current = -1;
    const auto& models = AppleIntelligence::models();
    for (std::size_t i = 0; i < models.size(); ++i) {
      names << q(models[i].name);
      if (models[i].id == settings_.appleModel()) current = int(i);
    }
    appleModelPicker_ = new MenuPicker(names);
    appleModelPicker_->setCurrentIndex(current);
    appleModelPicker_->setAccessibleName(QStringLiteral("Model"));
    connect(appleModelPicker_, &MenuPicker::activated, this,
            [this](int index) { settings_.setAppleModel(AppleIntelligence::models()[std::size_t(index)].id); });
    addModelRow(hbox({formLabel(QStringLiteral("Model")), nullptr, appleModelPicker_}, 12));
    return;
  }

  const QString placeholder = p == Provider::openRouter ? QStringLiteral("e.g. anthropic/claude-sonnet-4.5")
                              : p == Provider::local    ? QStringLiteral("e.g. llama3.2")
                                                        : QStringLiteral("Choose a model");
  modelField_ = new TextField(placeholder);
  modelField_->setText(q(settings_.model()));
  modelField_->setAccessibleName(QStringLiteral("Model"));
  modelField_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  connect(modelField_, &QLineEdit::textEdited, this,
          [this](const QString& text) { settings_.setModel(text.toStdString()); });
  browseButton_ = new KeyButton(QStringLiteral("Browse…"));
  connect(browseButton_, &QAbstractButton::clicked, this, &ProviderSection::browse);
  addModelRow(hbox({formLabel(QStringLiteral("Model")), modelField_, browseButton_}, 12));

  QStringList titles;
  int current = -1;
  for (std::size_t i = 0; i < efforts().size(); ++i) {
    titles << efforts()[i].second;
    if (efforts()[i].first == settings_.reasoningEffort()) current = int(i);
  }
  effortPicker_ = new MenuPicker(titles);
  effortPicker_->setCurrentIndex(current);
  effortPicker_->setAccessibleName(QStringLiteral("Reasoning effort"));
  connect(effortPicker_, &MenuPicker::activated, this,
          [this](int index) { settings_.setReasoningEffort(efforts()[std::size_t(index)].first); });
  addModelRow(hbox({formLabel(QStringLiteral("Reasoning effort")), nullptr, effortPicker_}, 12));
}

void ProviderSection::updateControls() {
  // A stored provider that is not offered here selects no segment.
  providerPicker_->setCurrentIndex(ProviderAccess::offeredIndex(settings_.provider()));
  const bool canList = canListModels();
  if (browseButton_) browseButton_->setEnabled(canList);
  checkButton_->setText(isLoading_ ? QStringLiteral("Checking…") : QStringLiteral("Check Connection"));
  checkButton_->setEnabled(!isLoading_ && canList);
  // The label stays in place, empty without a status, so the key keeps its
  // place at the start of the row.
  statusLabel_->setText(status_.value_or(QString()));
  if (authErrorLabel_) {
    authErrorLabel_->setText(authError_.value_or(QString()));
    authErrorLabel_->setVisible(authError_.has_value());
  }
  if (browser_) browser_->setModels(models_, isLoading_);
}

// --- ChatGPT sign-in -----------------------------------------------------------------

void ProviderSection::signIn() {
  authError_.reset();
  updateControls();
  emit stateChanged();
  QPointer<ProviderSection> self(this);
  plan_->signIn([self](std::optional<std::string> error) {
    if (!self) return;
    if (error) {
      self->authError_ = q(*error);
      self->updateControls();
      emit self->stateChanged();
      return;
    }
    const auto session = self->plan_->session();
    if (!session || !session->hasPlanScope()) return;
    UserDefaults& defaults = self->settings_.defaults();
    if (!defaults.boolValue(welcomeShownKey)) {
      defaults.set(welcomeShownKey, true);
      self->showWelcome();
    }
    self->loadModels();
  });
}

void ProviderSection::showWelcome() {
  if (welcome_) return;
  auto* box = new QMessageBox(window());
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setTextFormat(Qt::PlainText);
  box->setIcon(QMessageBox::NoIcon);
  box->setWindowTitle(QStringLiteral("You're using your ChatGPT plan"));
  box->setText(QStringLiteral("You're using your ChatGPT plan"));
  box->setInformativeText(
      QStringLiteral("Eligible requests in Velmo now use your ChatGPT plan. You can manage how much Velmo may use in "
                     "ChatGPT settings → Usage."));
  box->addButton(QStringLiteral("Got it"), QMessageBox::AcceptRole);
  box->setWindowModality(Qt::WindowModal);
  welcome_ = box;
  box->open();
}

}  // namespace velmo
