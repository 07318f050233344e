#include "app/settings/general_settings.h"

#include <QMetaObject>

#include "app/automation/compare_models_section.h"
#include "app/foundation/app_settings.h"
#include "app/foundation/sound_player.h"
#include "app/guides/launch_at_login.h"
#include "app/look/form_controls.h"
#include "app/look/handheld_toggle.h"
#include "app/look/key_button.h"
#include "app/providers/provider_section.h"
#include "app/providers/usage_section.h"
#include "app/settings/clipboard_history_view.h"
#include "app/settings/history_summary.h"
#include "app/settings/shortcuts_section.h"
#include "app/settings/triggers_section.h"

namespace velmo {

GeneralSettings::GeneralSettings(QWidget* parent) : GeneralSettings(Sources{}, parent) {}

GeneralSettings::GeneralSettings(Sources sources, QWidget* parent)
    : HandheldForm(parent),
      settings_(sources.settings ? *sources.settings : AppSettings::shared()),
      clipboard_(sources.clipboard ? *sources.clipboard : ClipboardHistoryView::shared()),
      opensAtLogin_(LaunchAtLogin::isEnabled()) {
  // 1. The AI provider.
  provider_ = new ProviderSection(&settings_, sources.plan);
  sections_.push_back(addSection(provider_));

  // 2. The keyboard shortcuts.
  shortcuts_ = new ShortcutsSection(&settings_, sources.hotKeys);
  sections_.push_back(addSection(shortcuts_));

  // 3. The typed triggers.
  triggers_ = new TriggersSection(&settings_);
  sections_.push_back(addSection(triggers_));

  // 4. Opening Velmo.
  opening_ = addSection(QStringLiteral("Opening Velmo"));
  sections_.push_back(opening_);
  loginToggle_ = new HandheldToggle(QStringLiteral("Open Velmo at login"));
  loginToggle_->setChecked(opensAtLogin_);
  connect(loginToggle_, &QAbstractButton::clicked, this, [this](bool on) { setOpensAtLogin(on); });
  opening_->addRow(loginToggle_);
  loginNoteLabel_ = new CaptionLabel(QString(), CaptionLabel::Tone::signal);
  loginNoteLabel_->hide();
  opening_->addRow(loginNoteLabel_);
  addToggle(opening_, QStringLiteral("Copy the selection when Accessibility can't read it"), &AppSettings::copyFallback,
            &AppSettings::setCopyFallback, &AppSettings::copyFallbackChanged);
  addToggle(opening_, QStringLiteral("Attach a window screenshot by default"), &AppSettings::screenshotByDefault,
            &AppSettings::setScreenshotByDefault, &AppSettings::screenshotByDefaultChanged);

  // 5. Updates: no updater in this build, so no section.

  // 6. Answers.
  answers_ = addSection(QStringLiteral("Answers"));
  sections_.push_back(answers_);
  addToggle(answers_, QStringLiteral("Put text answers straight into the app"), &AppSettings::autoPlaceAnswers,
            &AppSettings::setAutoPlaceAnswers, &AppSettings::autoPlaceAnswersChanged);
  addNote(answers_,
          QStringLiteral("When your cursor is in a text field and you ask for text, like a rewrite of the selection "
                         "or a reply, Velmo pastes it there and closes. Questions still get their answer in the "
                         "window. Ctrl+Z in the app undoes it."));
  addToggle(answers_, QStringLiteral("Search the web when it helps"), &AppSettings::webSearch,
            &AppSettings::setWebSearch, &AppSettings::webSearchChanged);
  addNote(answers_,
          QStringLiteral("OpenAI's built-in web search, or OpenRouter's web plugin (extra cost). Answers then "
                         "list their sources."));
  addToggle(answers_, QStringLiteral("Save chat history"), &AppSettings::saveHistory, &AppSettings::setSaveHistory,
            &AppSettings::saveHistoryChanged);
  historySummary_ = new HistorySummary(sources.history);
  answers_->addRow(historySummary_);

  // 7. Sound.
  sound_ = addSection(QStringLiteral("Sound"));
  sections_.push_back(sound_);
  soundsToggle_ = addToggle(sound_, QStringLiteral("Play sounds"), &AppSettings::soundsEnabled,
                            &AppSettings::setSoundsEnabled, &AppSettings::soundsEnabledChanged);
  volumeSlider_ = new FormSlider;
  volumeSlider_->setAccessibleName(QStringLiteral("Volume"));
  volumeSlider_->setValue(settings_.soundVolume());
  connect(volumeSlider_, &FormSlider::valueChanged, this, [this](double v) { settings_.setSoundVolume(v); });
  auto* test = new KeyButton(QStringLiteral("Test"));
  connect(test, &QAbstractButton::clicked, this, [] { SoundPlayer::shared().play(SoundDesign::Sound::done); });
  volumeRow_ = hbox({formLabel(QStringLiteral("Volume")), volumeSlider_, test}, 12);
  sound_->addRow(volumeRow_);
  // The slider keeps its place while sounds are off.
  volumeRow_->setEnabled(settings_.soundsEnabled());
  connect(&settings_, &AppSettings::soundsEnabledChanged, volumeRow_, &QWidget::setEnabled);
  connect(&settings_, &AppSettings::soundVolumeChanged, volumeSlider_, &FormSlider::setValue);

  // 8. Clipboard history.
  clipboardSection_ = addSection(
      QStringLiteral("Clipboard history"),
      QStringLiteral("The last 200 texts you copied, on this computer only, in Clipboard History (tray menu, the "
                     "command palette, or a shortcut above). Passwords that password managers mark as private are "
                     "skipped. Text you paste changed goes to your AI provider."));
  sections_.push_back(clipboardSection_);
  clipboardToggle_ =
      addToggle(clipboardSection_, QStringLiteral("Keep a history of copied text"), &AppSettings::clipboardHistory,
                &AppSettings::setClipboardHistory, &AppSettings::clipboardHistoryChanged);
  clipboardCount_ = secondaryText(QString());
  clearClipboard_ = new KeyButton(QStringLiteral("Clear History"));
  connect(clearClipboard_, &QAbstractButton::clicked, this, [this] { clipboard_.clear(); });
  clipboardCountRow_ = hbox({clipboardCount_, nullptr, clearClipboard_});
  clipboardSection_->addRow(clipboardCountRow_);
  connect(&settings_, &AppSettings::clipboardHistoryChanged, this, &GeneralSettings::refreshClipboard);
  connect(&clipboard_, &ClipboardHistoryView::changed, this, &GeneralSettings::refreshClipboard);
  refreshClipboard();

  // 9. Compare models.
  compare_ = new CompareModelsSection(&settings_);
  sections_.push_back(addSection(compare_));

  // 10. Usage.
  usage_ = new UsageSection(sources.usage);
  sections_.push_back(addSection(usage_));
}

GeneralSettings::~GeneralSettings() {
  if (loginWorker_.joinable()) loginWorker_.join();
}

std::vector<HandheldFormSection*> GeneralSettings::sections() const { return sections_; }

HandheldToggle* GeneralSettings::addToggle(HandheldFormSection* section, const QString& title, Getter getter,
                                           Setter setter, Signal changed) {
  auto* toggle = new HandheldToggle(title);
  bindToggle(toggle, settings_, getter, setter, changed);
  section->addRow(toggle);
  return toggle;
}

void GeneralSettings::addNote(HandheldFormSection* section, const QString& text) {
  section->addRow(new CaptionLabel(text));
}

void GeneralSettings::refreshClipboard() {
  // Every count, one included, reads "items".
  clipboardCount_->setText(QString::number(qulonglong(clipboard_.count())) + QStringLiteral(" items"));
  clipboardCountRow_->setVisible(settings_.clipboardHistory());
}

void GeneralSettings::setOpensAtLogin(bool on) {
  if (isChangingLogin()) return;
  if (loginWorker_.joinable()) loginWorker_.join();
  loginDone_ = false;
  loginToggle_->setEnabled(false);
  // Writing the entry waits for the disk: it runs on a worker, and the switch
  // then shows what really happened.
  loginWorker_ = std::jthread([this, on] {
    const auto note = LaunchAtLogin::set(on);
    const bool enabled = LaunchAtLogin::isEnabled();
    QMetaObject::invokeMethod(
        this,
        [this, note, enabled] {
          loginDone_ = true;
          loginNote_ = note ? std::optional<QString>(QString::fromStdString(*note)) : std::nullopt;
          opensAtLogin_ = enabled;
          loginToggle_->setChecked(opensAtLogin_);
          loginToggle_->setEnabled(true);
          loginNoteLabel_->setText(loginNote_.value_or(QString()));
          loginNoteLabel_->setVisible(loginNote_.has_value());
          emit loginChanged();
        },
        Qt::QueuedConnection);
  });
}

}  // namespace velmo
