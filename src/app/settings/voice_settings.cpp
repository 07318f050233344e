#include "app/settings/voice_settings.h"

#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>
#include <unicode/listformatter.h>
#include <unicode/locid.h>

#include "app/foundation/app_settings.h"
#include "app/foundation/permission_links.h"
#include "app/foundation/qt_text.h"
#include "app/look/fonts.h"
#include "app/look/form_controls.h"
#include "app/look/handheld_toggle.h"
#include "app/look/key_button.h"
#include "app/look/symbol_icon.h"
#include "app/look/theme.h"
#include "app/meetings/translator.h"
#include "app/providers/provider_access.h"
#include "app/voice/speech_player.h"
#include "app/voice/system_voices.h"
#include "app/voice/voice_tasks.h"
#include "app/voice/word_list_editor.h"
#include "core/openai_client.h"
#include "core/uuid.h"
#include "platform/keychain_cache.h"

namespace velmo {

namespace {


template <typename T, std::size_t N>
int indexOf(const std::array<T, N>& cases, T value) {
  for (std::size_t i = 0; i < N; ++i) {
    if (cases[i] == value) return int(i);
  }
  return 0;
}

constexpr std::array<VoiceEngine, 3> kEngines = {VoiceEngine::automatic, VoiceEngine::onDevice, VoiceEngine::openAI};

QStringList labels(auto cases, auto label) {
  QStringList list;
  for (auto value : cases) list << label(value);
  return list;
}

// A label stacked over its examples, for the style pickers.
QWidget* twoLineLabel(const QString& title, const QString& detail) {
  auto* box = new QWidget;
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(1);
  column->addWidget(formLabel(title));
  column->addWidget(new CaptionLabel(detail));
  return box;
}

QString capitalised(std::string_view name) {
  QString text = QString::fromUtf8(name.data(), qsizetype(name.size()));
  if (!text.isEmpty()) text[0] = text[0].toUpper();
  return text;
}

}  // namespace

// --- Texts ------------------------------------------------------------------------

QString VoiceSettings::keyLabel(DictationKey key) {
  switch (key) {
    case DictationKey::rightOption: return QStringLiteral("Right Alt");
    case DictationKey::rightCommand: return QStringLiteral("Right Super");
    case DictationKey::fn: return QStringLiteral("fn");
  }
  return {};
}

QString VoiceSettings::keyWord(DictationKey key) {
  switch (key) {
    case DictationKey::rightOption: return QStringLiteral("right Alt");
    case DictationKey::rightCommand: return QStringLiteral("right Super");
    case DictationKey::fn: return QStringLiteral("fn");
  }
  return {};
}

QString VoiceSettings::engineLabel(VoiceEngine engine) {
  switch (engine) {
    case VoiceEngine::automatic: return QStringLiteral("Automatic");
    case VoiceEngine::onDevice: return QStringLiteral("On this computer");
    case VoiceEngine::openAI: return QStringLiteral("OpenAI");
  }
  return {};
}

QString VoiceSettings::styleLabel(WritingStyle style) {
  switch (style) {
    case WritingStyle::casual: return QStringLiteral("Casual");
    case WritingStyle::natural: return QStringLiteral("Natural");
    case WritingStyle::polished: return QStringLiteral("Polished");
    case WritingStyle::literal: return QStringLiteral("As spoken");
  }
  return {};
}

QString VoiceSettings::categoryTitle(AppCategory category) {
  switch (category) {
    case AppCategory::chat: return QStringLiteral("Chat");
    case AppCategory::email: return QStringLiteral("Email");
    case AppCategory::code: return QStringLiteral("Code & terminal");
    case AppCategory::notes: return QStringLiteral("Notes & documents");
    case AppCategory::other: return QStringLiteral("Everything else");
  }
  return {};
}

QString VoiceSettings::categoryExamples(AppCategory category) {
  switch (category) {
    case AppCategory::chat: return QStringLiteral("Slack, Signal, WhatsApp, Discord, Teams");
    case AppCategory::email: return QStringLiteral("Thunderbird, Evolution, Geary, Outlook, Gmail");
    case AppCategory::code: return QStringLiteral("VS Code, Cursor, GNOME Terminal, Konsole, JetBrains IDEs");
    case AppCategory::notes: return QStringLiteral("Gnote, Notion, Obsidian, LibreOffice Writer, Google Docs");
    case AppCategory::other: return QStringLiteral("Any other app");
  }
  return {};
}

QString VoiceSettings::anywhereFooter(bool dictateAnywhere, DictationKey key, bool cleanup) {
  if (!dictateAnywhere) {
    return QStringLiteral("Hold a key in any app, speak, and let go: Velmo types what you said where your cursor is.");
  }
  QString text = QStringLiteral("Hold ") + keyWord(key) +
                 QStringLiteral(" in any app and speak; let go to type it where your cursor is. ") +
                 QStringLiteral("Press it twice to keep listening hands-free, then once more to stop. Esc cancels.");
  if (cleanup) text += QStringLiteral(" Tidying removes filler words and fixes punctuation, using your AI provider.");
  if (key == DictationKey::fn) {
    text += QStringLiteral(" The fn key doesn't reach apps on Linux: choose Right Alt or Right Super.");
  }
  return text;
}

QString VoiceSettings::dictationFooter(VoiceEngine engine, std::optional<OnDeviceSpeech::Readiness> readiness,
                                       bool hasOpenAIKey) {
  if (engine == VoiceEngine::openAI) {
    return (hasOpenAIKey ? QStringLiteral("Sent to OpenAI to transcribe. ")
                         : QStringLiteral("Needs an OpenAI API key (Settings \u2192 General). ")) +
           clickSentence;
  }
  QString first;
  if (!readiness) {
    first = QStringLiteral("Transcribed on this computer.");
  } else {
    switch (*readiness) {
      case OnDeviceSpeech::Readiness::installed:
        first = QStringLiteral("Transcribed on this computer: private, free and works offline.");
        break;
      case OnDeviceSpeech::Readiness::needsDownload:
        first = QStringLiteral("Transcribed on this computer. Velmo downloads the language the first time you dictate.");
        break;
      case OnDeviceSpeech::Readiness::unsupported:
        first = engine == VoiceEngine::automatic && hasOpenAIKey
                    ? QStringLiteral("This language isn't available on this computer, so it's sent to OpenAI to "
                                     "transcribe.")
                    : QStringLiteral("This language isn't available on this computer yet. Pick another one, or use "
                                     "OpenAI.");
        break;
    }
  }
  return first + QLatin1Char(' ') + clickSentence;
}

QString VoiceSettings::betterVoiceText(const std::vector<std::string>& languages) {
  std::vector<icu::UnicodeString> items;
  for (const std::string& l : languages) items.push_back(icu::UnicodeString::fromUTF8(l));
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::ListFormatter> format(
      icu::ListFormatter::createInstance(icu::Locale::getDefault(), ULISTFMT_TYPE_AND, ULISTFMT_WIDTH_WIDE, status));
  std::string joined;
  if (format && U_SUCCESS(status)) {
    icu::UnicodeString out;
    format->format(items.data(), int32_t(items.size()), out, status);
    out.toUTF8String(joined);
  }
  if (!U_SUCCESS(status) || joined.empty()) {
    for (std::size_t i = 0; i < languages.size(); ++i) joined += (i ? ", " : "") + languages[i];
  }
  return QStringLiteral("Your computer only has basic voices for ") + q(joined) +
         QStringLiteral(". OpenAI's voices sound far more human and speak every one of them.");
}

// --- Services ---------------------------------------------------------------------

VoiceSettings::Services VoiceSettings::Services::standard() {
  Services s;
  s.isTrusted = [] { return Permissions::isGranted(Permissions::Pane::accessibility); };
  s.requestTrust = [] { Permissions::open(Permissions::Pane::accessibility); };
  s.watchTrust = [](std::function<void(bool)> changed) { return Permissions::watchAccessibility(std::move(changed)); };
  s.providerReady = [] { return ProviderAccess::isReady(AppSettings::shared().provider()); };
  s.hasOpenAIKey = [] {
    const ProviderSetup keys = ProviderSetup::current();
    return keys.openAIKey && !keys.openAIKey->empty();
  };
  s.supportedLocales = [] { return OnDeviceSpeech::supportedLocales(); };
  s.readiness = [](std::string language) { return OnDeviceSpeech::readiness(language); };
  s.voices = [] {
    std::vector<std::pair<std::string, std::string>> list;
    for (const SystemVoices::Voice& v : SystemVoices::all()) list.emplace_back(v.identifier, SystemVoices::label(v));
    return list;
  };
  s.languagesNeedingBetterVoice = [](std::string language) {
    return SystemVoices::languagesNeedingBetterVoice(language);
  };
  return s;
}

// --- The page ---------------------------------------------------------------------

VoiceSettings::VoiceSettings(QWidget* parent) : VoiceSettings(nullptr, nullptr, Services::standard(), parent) {
  // A key saved or loaded meanwhile changes what the footers and the voice
  // rows say.
  connect(&KeychainCache::shared(), &KeychainCache::changed, this, &VoiceSettings::refresh);
}

VoiceSettings::VoiceSettings(AppSettings* settings, SpeechPlayer* player, Services services, QWidget* parent)
    : HandheldForm(parent),
      settings_(settings ? *settings : AppSettings::shared()),
      player_(player ? *player : SpeechPlayer::shared()),
      services_(std::move(services)),
      testID_(uuid::make()) {
  build();
  refresh();
  refreshCount_ = 0;
  loadLanguages();
  checkReadiness();
  connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
    if (state == Qt::ApplicationActive) refresh();
  });
  // Allowed (or withdrawn) while the page is open: the row follows at once.
  if (services_.watchTrust) {
    QPointer<VoiceSettings> self = this;
    trustWatch_ = services_.watchTrust([self](bool) {
      if (self) self->refresh();
    });
  }
}

VoiceSettings::~VoiceSettings() {
  languagesStop_.request_stop();
  readinessStop_.request_stop();
}

void VoiceSettings::build() {
  // 1. Dictate anywhere.
  anywhere_ = addSection(QStringLiteral("Dictate anywhere"));
  anywhereToggle_ = new HandheldToggle(QStringLiteral("Dictate in any app"));
  connect(anywhereToggle_, &QAbstractButton::clicked, this, [this](bool on) { settings_.setDictateAnywhere(on); });
  anywhere_->addRow(anywhereToggle_);
  keyPicker_ = new MenuPicker(labels(dictation_key::allCases, keyLabel));
  connect(keyPicker_, &MenuPicker::activated, this,
          [this](int i) { settings_.setDictationKey(dictation_key::allCases[std::size_t(i)]); });
  keyRow_ = new HandheldLabeledRow(QStringLiteral("Hold to talk"), keyPicker_);
  anywhere_->addRow(keyRow_);
  cleanupToggle_ = new HandheldToggle(QStringLiteral("Tidy up with AI"));
  connect(cleanupToggle_, &QAbstractButton::clicked, this, [this](bool on) { settings_.setDictationCleanup(on); });
  anywhere_->addRow(cleanupToggle_);
  matchStyleToggle_ = new HandheldToggle(QStringLiteral("Match each app's style"));
  connect(matchStyleToggle_, &QAbstractButton::clicked, this, [this](bool on) { settings_.setMatchAppStyle(on); });
  anywhere_->addRow(matchStyleToggle_);
  for (AppCategory category : app_category::allCases) {
    auto* picker = new MenuPicker(labels(writing_style::allCases, styleLabel));
    picker->setAccessibleName(categoryTitle(category));
    connect(picker, &MenuPicker::activated, this, [this, category](int i) {
      writing_styles::setStyle(settings_, writing_style::allCases[std::size_t(i)], category);
    });
    QWidget* row = hbox({twoLineLabel(categoryTitle(category), categoryExamples(category)), nullptr, picker}, 12);
    anywhere_->addRow(row);
    styleRows_.push_back(row);
    stylePickers_.push_back(picker);
  }
  providerWarning_ = new CaptionLabel(QStringLiteral(
      "Connect an AI provider in General to tidy up dictation. Until then the text goes in as spoken."));
  providerWarning_->setWordWrap(true);
  anywhere_->addRow(providerWarning_);
  auto* allow = new KeyButton(QStringLiteral("Allow\u2026"));
  connect(allow, &QAbstractButton::clicked, this, [this] {
    if (services_.requestTrust) services_.requestTrust();
  });
  accessibilityRow_ =
      hbox({new CaptionLabel(QStringLiteral("Needs Accessibility to notice the key and type into other apps.")),
            nullptr, allow});
  anywhere_->addRow(accessibilityRow_);

  // 2. Dictionary.
  dictionary_ = addSection(QStringLiteral("Dictionary"),
                           QStringLiteral("Names, products and jargon that dictation, meeting notes and their "
                                          "summaries should always spell this way. Add several at once with commas."));
  dictionaryEditor_ = new WordListEditor(settings_.dictionary(), QStringLiteral("Add a name or term"));
  connect(dictionaryEditor_, &WordListEditor::wordsChanged, this,
          [this](const std::vector<std::string>& words) { settings_.setDictionary(words); });
  connect(&settings_, &AppSettings::dictionaryChanged, dictionaryEditor_, [this](const std::vector<std::string>& w) {
    if (dictionaryEditor_->words() != w) dictionaryEditor_->setWords(w);
  });
  dictionary_->addRow(dictionaryEditor_);

  // 3. Dictation.
  dictation_ = addSection(QStringLiteral("Dictation"));
  enginePicker_ = new MenuPicker(labels(kEngines, engineLabel));
  connect(enginePicker_, &MenuPicker::activated, this,
          [this](int i) { settings_.setDictationEngine(kEngines[std::size_t(i)]); });
  dictation_->addRow(new HandheldLabeledRow(QStringLiteral("Transcribe with"), enginePicker_));
  languagePicker_ = new MenuPicker;
  connect(languagePicker_, &MenuPicker::activated, this, [this](int i) {
    settings_.setDictationLanguage(i <= 0 ? std::string() : languages_[std::size_t(i - 1)]);
  });
  auto* languageRow = new HandheldLabeledRow(QStringLiteral("Language"), languagePicker_);
  languageLabel_ = languageRow->label();
  dictation_->addRow(languageRow);
  transcriptionModel_ = new TextField;
  transcriptionModel_->setAccessibleName(QStringLiteral("Transcription model"));
  connect(transcriptionModel_, &QLineEdit::textEdited, this,
          [this](const QString& t) { settings_.setTranscriptionModel(t.toStdString()); });
  transcriptionModelRow_ = new HandheldLabeledRow(QStringLiteral("Transcription model"), transcriptionModel_);
  dictation_->addRow(transcriptionModelRow_);
  sendToggle_ = new HandheldToggle(QStringLiteral("Send right after transcribing"));
  connect(sendToggle_, &QAbstractButton::clicked, this, [this](bool on) { settings_.setSendAfterDictation(on); });
  dictation_->addRow(sendToggle_);

  // 4. Read aloud.
  readAloud_ = addSection(QStringLiteral("Read aloud"));
  readWithPicker_ = new MenuPicker(labels(kEngines, engineLabel));
  connect(readWithPicker_, &MenuPicker::activated, this,
          [this](int i) { settings_.setReadAloudEngine(kEngines[std::size_t(i)]); });
  readAloud_->addRow(new HandheldLabeledRow(QStringLiteral("Read with"), readWithPicker_));
  QStringList openAIVoices;
  for (std::string_view v : OpenAIClient::voices) openAIVoices << capitalised(v);
  openAIVoicePicker_ = new MenuPicker(openAIVoices);
  connect(openAIVoicePicker_, &MenuPicker::activated, this,
          [this](int i) { settings_.setVoice(std::string(OpenAIClient::voices[std::size_t(i)])); });
  openAIVoiceRow_ = new HandheldLabeledRow(QStringLiteral("Voice"), openAIVoicePicker_);
  readAloud_->addRow(openAIVoiceRow_);
  speechModel_ = new TextField;
  speechModel_->setAccessibleName(QStringLiteral("Speech model"));
  connect(speechModel_, &QLineEdit::textEdited, this,
          [this](const QString& t) { settings_.setSpeechModel(t.toStdString()); });
  speechModelRow_ = new HandheldLabeledRow(QStringLiteral("Speech model"), speechModel_);
  readAloud_->addRow(speechModelRow_);
  systemVoicePicker_ = new MenuPicker;
  connect(systemVoicePicker_, &MenuPicker::activated, this, [this](int i) {
    settings_.setSystemVoice(i <= 0 ? std::string() : voices_[std::size_t(i - 1)].first);
  });
  systemVoiceRow_ = new HandheldLabeledRow(QStringLiteral("Voice"), systemVoicePicker_);
  readAloud_->addRow(systemVoiceRow_);
  speakToggle_ = new HandheldToggle(QStringLiteral("Read every answer aloud"));
  connect(speakToggle_, &QAbstractButton::clicked, this, [this](bool on) { settings_.setSpeakAnswers(on); });
  readAloud_->addRow(speakToggle_);
  readAloudNote_ = new CaptionLabel;
  readAloudNote_->setWordWrap(true);
  testButton_ = new KeyButton(QStringLiteral("Test Voice"));
  connect(testButton_, &QAbstractButton::clicked, this, [this] {
    if (player_.speakingID() == testID_) {
      player_.stop();
    } else {
      player_.speak(sampleText.toStdString(), testID_);
    }
  });
  readAloud_->addRow(hbox({readAloudNote_, nullptr, testButton_}));
  connect(&player_, &SpeechPlayer::speakingIDChanged, this, &VoiceSettings::sync);

  // 5. The better-voice tip.
  tip_ = addSection();
  auto* tipRow = new QWidget;
  auto* tipBox = new QHBoxLayout(tipRow);
  tipBox->setContentsMargins(0, 4, 0, 4);
  tipBox->setSpacing(12);
  tipSymbol_ = new QLabel;
  tipSymbol_->setPixmap(SymbolIcon::pixmap("waveform", 20, Theme::signal.in(this)));
  tipBox->addWidget(tipSymbol_, 0, Qt::AlignTop);
  auto* tipColumn = new QVBoxLayout;
  tipColumn->setSpacing(6);
  auto* headline = new CaptionLabel(QStringLiteral("Get a more natural voice"), CaptionLabel::Tone::ink);
  headline->setFont(Fonts::system(13, QFont::DemiBold));
  tipColumn->addWidget(headline);
  tipLanguages_ = new CaptionLabel;
  tipLanguages_->setFont(Fonts::system(13));
  tipLanguages_->setWordWrap(true);
  tipColumn->addWidget(tipLanguages_);
  tipHow_ = new CaptionLabel(QStringLiteral(
      "Set Read with to OpenAI (it needs an OpenAI API key in General) and choose a voice such as Coral, Nova or "
      "Sage. Velmo uses it for every answer."));
  tipHow_->setWordWrap(true);
  tipColumn->addWidget(tipHow_);
  tipBox->addLayout(tipColumn, 1);
  tip_->addRow(tipRow);

  // 6. Translation.
  translation_ = addSection(
      QStringLiteral("Translation"),
      QStringLiteral("For live translation in meeting notes and Translate Part of the Screen. This computer has no "
                     "translation languages of its own, so the text goes to your AI provider, if you allow it."));
  QStringList targets{QStringLiteral("This computer's language")};
  for (const Translator::Choice& c : Translator::choices()) targets << q(c.name);
  translatePicker_ = new MenuPicker(targets);
  connect(translatePicker_, &MenuPicker::activated, this, [this](int i) {
    settings_.setTranslationLanguage(i <= 0 ? std::string() : Translator::choices()[std::size_t(i - 1)].id);
  });
  translation_->addRow(new HandheldLabeledRow(QStringLiteral("Translate into"), translatePicker_));
  auto* aiTranslation = new HandheldToggle(QStringLiteral("Use my AI provider when the languages aren't on this computer"));
  bindToggle(aiTranslation, settings_, &AppSettings::aiTranslation, &AppSettings::setAiTranslation,
             &AppSettings::aiTranslationChanged);
  translation_->addRow(aiTranslation);

  // Any setting the page shows: follow it.
  for (auto signal : {&AppSettings::dictateAnywhereChanged, &AppSettings::dictationCleanupChanged,
                      &AppSettings::matchAppStyleChanged, &AppSettings::sendAfterDictationChanged,
                      &AppSettings::speakAnswersChanged}) {
    connect(&settings_, signal, this, &VoiceSettings::sync);
  }
  connect(&settings_, &AppSettings::dictationKeyChanged, this, &VoiceSettings::sync);
  connect(&settings_, &AppSettings::dictationEngineChanged, this, &VoiceSettings::sync);
  connect(&settings_, &AppSettings::readAloudEngineChanged, this, &VoiceSettings::sync);
  connect(&settings_, &AppSettings::providerChanged, this, &VoiceSettings::refresh);
  connect(&settings_, &AppSettings::dictationStylesChanged, this, &VoiceSettings::sync);
  connect(&settings_, &AppSettings::voiceChanged, this, &VoiceSettings::sync);
  connect(&settings_, &AppSettings::systemVoiceChanged, this, &VoiceSettings::sync);
  connect(&settings_, &AppSettings::translationLanguageChanged, this, &VoiceSettings::sync);
  connect(&settings_, &AppSettings::transcriptionModelChanged, this, &VoiceSettings::sync);
  connect(&settings_, &AppSettings::speechModelChanged, this, &VoiceSettings::sync);
  connect(&settings_, &AppSettings::dictationLanguageChanged, this, [this] {
    fillLanguagePicker();
    checkReadiness();
    refresh();
  });
}

void VoiceSettings::changeEvent(QEvent* event) {
  HandheldForm::changeEvent(event);
  if (event->type() == QEvent::PaletteChange && tipSymbol_)
    tipSymbol_->setPixmap(SymbolIcon::pixmap("waveform", 20, Theme::signal.in(this)));
}

void VoiceSettings::refresh() {
  ++refreshCount_;
  trusted_ = !services_.isTrusted || services_.isTrusted();
  providerReady_ = !services_.providerReady || services_.providerReady();
  hasOpenAIKey_ = services_.hasOpenAIKey && services_.hasOpenAIKey();
  voices_ = services_.voices ? services_.voices() : decltype(voices_){};
  needingBetterVoice_ = services_.languagesNeedingBetterVoice
                            ? services_.languagesNeedingBetterVoice(settings_.dictationLanguage())
                            : std::vector<std::string>{};
  fillSystemVoices();
  fillLanguagePicker();
  sync();
}

void VoiceSettings::fillSystemVoices() {
  QStringList titles{QStringLiteral("Match each answer's language")};
  for (const auto& v : voices_) titles << q(v.second);
  if (systemVoicePicker_->titles() != titles) {
    systemVoicePicker_->setTitles(titles);
    systemVoicePicker_->setDividerBefore(1);
  }
}

void VoiceSettings::fillLanguagePicker() {
  const std::string current = OnDeviceSpeech::localeOf("");
  QStringList titles{QStringLiteral("System (%1)").arg(q(OnDeviceSpeech::displayName(current)))};
  for (const std::string& l : languages_) titles << q(OnDeviceSpeech::displayName(l));
  if (languagePicker_->titles() != titles) {
    languagePicker_->setTitles(titles);
    languagePicker_->setDividerBefore(languages_.empty() ? -1 : 1);
  }
  const auto it = std::find(languages_.begin(), languages_.end(), settings_.dictationLanguage());
  languagePicker_->setCurrentIndex(settings_.dictationLanguage().empty() ? 0
                                   : it == languages_.end()              ? -1
                                                                         : int(it - languages_.begin()) + 1);
}

void VoiceSettings::loadLanguages() {
  if (!services_.supportedLocales) return;
  QPointer<VoiceSettings> self(this);
  auto load = services_.supportedLocales;
  languagesStop_ = VoiceTasks::run([self, load](std::stop_token stop) {
    std::vector<std::string> list = load();
    if (stop.stop_requested()) return;
    VoiceTasks::onGuiThread([self, list = std::move(list)] {
      if (!self) return;
      self->languages_ = list;
      self->fillLanguagePicker();
    });
  });
}

void VoiceSettings::checkReadiness() {
  if (!services_.readiness) return;
  readinessStop_.request_stop();
  const std::uint64_t generation = ++readinessGeneration_;
  QPointer<VoiceSettings> self(this);
  auto check = services_.readiness;
  readinessStop_ = VoiceTasks::run([self, check, generation, language = settings_.dictationLanguage()](
                                       std::stop_token stop) {
    const OnDeviceSpeech::Readiness answer = check(language);
    if (stop.stop_requested()) return;
    VoiceTasks::onGuiThread([self, generation, answer] {
      // Only the check of the language chosen now counts.
      if (!self || self->readinessGeneration_ != generation) return;
      self->readiness_ = answer;
      self->sync();
    });
  });
}

void VoiceSettings::sync() {
  const bool anywhere = settings_.dictateAnywhere();
  const bool cleanup = settings_.dictationCleanup();
  anywhereToggle_->setChecked(anywhere);
  keyPicker_->setCurrentIndex(indexOf(dictation_key::allCases, settings_.dictationKey()));
  cleanupToggle_->setChecked(cleanup);
  matchStyleToggle_->setChecked(settings_.matchAppStyle());
  keyRow_->setVisible(anywhere);
  cleanupToggle_->setVisible(anywhere);
  matchStyleToggle_->setVisible(anywhere && cleanup);
  for (std::size_t i = 0; i < styleRows_.size(); ++i) {
    styleRows_[i]->setVisible(anywhere && cleanup && settings_.matchAppStyle());
    stylePickers_[i]->setCurrentIndex(
        indexOf(writing_style::allCases, writing_styles::style(settings_, app_category::allCases[i])));
  }
  providerWarning_->setVisible(anywhere && cleanup && !providerReady_);
  accessibilityRow_->setVisible(anywhere && !trusted_);
  anywhere_->setFooter(anywhereFooter(anywhere, settings_.dictationKey(), cleanup));

  const VoiceEngine engine = settings_.dictationEngine();
  enginePicker_->setCurrentIndex(indexOf(kEngines, engine));
  languageLabel_->setText(engine == VoiceEngine::openAI ? QStringLiteral("Language (meeting notes)")
                                                        : QStringLiteral("Language"));
  transcriptionModelRow_->setVisible(engine == VoiceEngine::openAI);
  transcriptionModel_->setTextIfChanged(q(settings_.transcriptionModel()));
  sendToggle_->setChecked(settings_.sendAfterDictation());
  dictation_->setFooter(dictationFooter(engine, readiness_, hasOpenAIKey_));

  const bool openAI = player_.usesOpenAI();
  readWithPicker_->setCurrentIndex(indexOf(kEngines, settings_.readAloudEngine()));
  openAIVoiceRow_->setVisible(openAI);
  speechModelRow_->setVisible(openAI);
  systemVoiceRow_->setVisible(!openAI);
  const auto voice = std::find(OpenAIClient::voices.begin(), OpenAIClient::voices.end(), settings_.voice());
  openAIVoicePicker_->setCurrentIndex(voice == OpenAIClient::voices.end() ? -1
                                                                          : int(voice - OpenAIClient::voices.begin()));
  speechModel_->setTextIfChanged(q(settings_.speechModel()));
  const auto systemVoice = std::find_if(voices_.begin(), voices_.end(),
                                        [this](const auto& v) { return v.first == settings_.systemVoice(); });
  systemVoicePicker_->setCurrentIndex(settings_.systemVoice().empty() ? 0
                                      : systemVoice == voices_.end()   ? -1
                                                                       : int(systemVoice - voices_.begin()) + 1);
  speakToggle_->setChecked(settings_.speakAnswers());
  readAloudNote_->setText(openAI ? QStringLiteral("Uses OpenAI's voices. Each answer also has a Read aloud button.")
                                 : QStringLiteral("Uses your computer's voices, offline. Each answer also has a Read "
                                                  "aloud button."));
  testButton_->setText(player_.speakingID() == testID_ ? QStringLiteral("Stop") : QStringLiteral("Test Voice"));

  tip_->setVisible(!openAI && !needingBetterVoice_.empty());
  tipLanguages_->setText(betterVoiceText(needingBetterVoice_));

  const auto& choices = Translator::choices();
  const auto target = std::find_if(choices.begin(), choices.end(),
                                   [this](const Translator::Choice& c) { return c.id == settings_.translationLanguage(); });
  translatePicker_->setCurrentIndex(settings_.translationLanguage().empty() ? 0
                                    : target == choices.end()               ? -1
                                                                            : int(target - choices.begin()) + 1);
}

}  // namespace velmo
