#include "app/guides/onboarding/opening_step.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QVBoxLayout>

#include "app/foundation/app_settings.h"
#include "app/guides/onboarding/login_item_writer.h"
#include "app/guides/onboarding/option_toggle.h"
#include "app/guides/onboarding/setup_status.h"
#include "app/guides/onboarding/setup_text.h"
#include "app/guides/onboarding/step_header.h"
#include "app/shell/shortcut_recorder.h"

namespace velmo {

namespace {

bool opens(const Shortcut& shortcut) { return shortcut.action.kind == Shortcut::Action::Kind::open; }

}  // namespace

Shortcut OpeningStep::openShortcut(const std::vector<Shortcut>& shortcuts) {
  for (const Shortcut& shortcut : shortcuts) {
    if (opens(shortcut)) return shortcut;
  }
  return Shortcut::defaultOpen();
}

std::vector<Shortcut> OpeningStep::withOpenShortcut(std::vector<Shortcut> shortcuts, const Shortcut& shortcut) {
  for (Shortcut& entry : shortcuts) {
    if (opens(entry)) {
      entry = shortcut;
      return shortcuts;
    }
  }
  shortcuts.insert(shortcuts.begin(), shortcut);
  return shortcuts;
}

QString OpeningStep::dictationKeyName(DictationKey key) {
  switch (key) {
    case DictationKey::rightOption: return QStringLiteral("right Alt");
    case DictationKey::rightCommand: return QStringLiteral("right Super");
    case DictationKey::fn: return QStringLiteral("fn");
  }
  return {};
}

QString OpeningStep::triggerTitle(const std::vector<std::string>& triggers) {
  QStringList names;
  for (const std::string& trigger : triggers) names << QString::fromStdString(trigger);
  return QStringLiteral("Type ") + names.join(QStringLiteral(" or ")) + QStringLiteral(" in any text field");
}

QString OpeningStep::triggerDetail(bool accessibility) {
  return accessibility ? QStringLiteral("Velmo opens right where you're typing.")
                       : QStringLiteral("Needs Accessibility, from the previous step.");
}

QString OpeningStep::dictationTitle(DictationKey key) {
  return QStringLiteral("Hold ") + dictationKeyName(key) + QStringLiteral(" to dictate in any app");
}

OpeningStep::OpeningStep(SetupStatus& status, AppSettings& settings, QWidget* parent)
    : OpeningStep(status, settings, nullptr, parent) {}

OpeningStep::OpeningStep(SetupStatus& status, AppSettings& settings, LoginItemWriter* writer, QWidget* parent)
    : QWidget(parent), status_(status), settings_(settings), writer_(writer) {
  if (writer_ == nullptr) writer_ = new LoginItemWriter(this);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(new StepHeader(QStringLiteral("Open Velmo your way"),
                                   QStringLiteral("Pick a hotkey, and choose the other ways Velmo can appear."), this));
  column->addSpacing(20);

  auto* box = new QWidget(this);
  box->setFixedWidth(kColumnWidth);
  auto* items = new QVBoxLayout(box);
  items->setContentsMargins(0, 0, 0, 0);
  items->setSpacing(18);

  auto* shortcutBlock = new QWidget(box);
  auto* block = new QVBoxLayout(shortcutBlock);
  block->setContentsMargins(0, 0, 0, 0);
  block->setSpacing(8);
  block->addWidget(new SetupText::Label(QStringLiteral("Keyboard shortcut"),
                                        Fonts::system(SetupText::kHeadline, QFont::DemiBold), SetupText::primary()));
  auto* recorderRow = new QHBoxLayout;
  recorderRow->setSpacing(10);
  recorder_ = new ShortcutRecorder(openShortcut(settings.shortcuts()), shortcutBlock);
  recorderRow->addWidget(recorder_);
  recorderRow->addWidget(new SetupText::Label(QStringLiteral("Click it and press any combination."),
                                              Fonts::system(SetupText::kCallout), SetupText::secondary()));
  recorderRow->addStretch(1);
  block->addLayout(recorderRow);
  block->addWidget(new SetupText::Label(
      QStringLiteral("Tap it to open or close Velmo. Hold it to dictate. You can add more shortcuts, including ones "
                     "that run a quick action, in Settings."),
      Fonts::system(SetupText::kCallout), SetupText::secondary(), true));
  items->addWidget(shortcutBlock);

  toggles_[0] = new OptionToggle(settings.atAtTrigger(), QStringLiteral("asterisk"),
                                 triggerTitle(settings.triggers()), triggerDetail(status.accessibility()), box);
  toggles_[1] = new OptionToggle(settings.dictateAnywhere(), QStringLiteral("waveform"),
                                 dictationTitle(settings.dictationKey()),
                                 QStringLiteral("Speak, let go, and your words are typed where your cursor is, "
                                                "tidied up."),
                                 box);
  toggles_[2] = new OptionToggle(settings.showAvatar(), QStringLiteral("face.smiling"),
                                 QStringLiteral("Show the floating avatar"),
                                 QStringLiteral("Click it to open Velmo, or drop text and files on it."), box);
  toggles_[3] = new OptionToggle(status.launchAtLogin(), QStringLiteral("power"),
                                 QStringLiteral("Open Velmo at login"),
                                 QStringLiteral("So it's always one keystroke away."), box);
  for (OptionToggle* toggle : toggles_) items->addWidget(toggle);
  column->addLayout(SetupText::centred(box));
  column->addStretch(1);

  connect(recorder_, &ShortcutRecorder::shortcutChanged, this, [this](const Shortcut& shortcut) {
    settings_.setShortcuts(withOpenShortcut(settings_.shortcuts(), shortcut));
  });
  connect(toggles_[0], &OptionToggle::flipped, &settings, &AppSettings::setAtAtTrigger);
  connect(toggles_[1], &OptionToggle::flipped, &settings, &AppSettings::setDictateAnywhere);
  connect(toggles_[2], &OptionToggle::flipped, &settings, &AppSettings::setShowAvatar);
  connect(toggles_[3], &OptionToggle::flipped, this, [this](bool on) {
    QPointer<OpeningStep> self(this);
    writer_->set(on, [self] {
      if (self) self->status_.refresh();
    });
  });

  connect(&status, &SetupStatus::refreshed, this, &OpeningStep::refresh);
  for (auto signal : {&AppSettings::atAtTriggerChanged, &AppSettings::dictateAnywhereChanged,
                      &AppSettings::showAvatarChanged}) {
    connect(&settings, signal, this, &OpeningStep::refresh);
  }
  connect(&settings, &AppSettings::triggersChanged, this, &OpeningStep::refresh);
  connect(&settings, &AppSettings::dictationKeyChanged, this, &OpeningStep::refresh);
  connect(&settings, &AppSettings::shortcutsChanged, this, &OpeningStep::refresh);
}

void OpeningStep::refresh() {
  if (!recorder_->isRecording()) recorder_->setShortcut(openShortcut(settings_.shortcuts()));
  toggles_[0]->setOn(settings_.atAtTrigger());
  toggles_[0]->setTitle(triggerTitle(settings_.triggers()));
  toggles_[0]->setDetail(triggerDetail(status_.accessibility()));
  toggles_[1]->setOn(settings_.dictateAnywhere());
  toggles_[1]->setTitle(dictationTitle(settings_.dictationKey()));
  toggles_[2]->setOn(settings_.showAvatar());
  toggles_[3]->setOn(status_.launchAtLogin());
}

}  // namespace velmo
