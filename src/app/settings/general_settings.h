// GeneralSettings: the General page of the settings window. From top to
// bottom: the AI provider, the keyboard shortcuts, the typed triggers,
// "Opening Velmo", "Answers", "Sound", "Clipboard history", the comparison
// models and the usage statistics. Every switch writes its setting at once.
// There is no "Updates" section: this build has no updater.
#pragma once

#include <QPointer>
#include <QWidget>
#include <optional>
#include <thread>
#include <vector>

#include "app/look/handheld_form.h"

namespace velmo {

class AppSettings;
class CaptionLabel;
class ClipboardHistoryView;
class CompareModelsSection;
class FormSlider;
class HandheldToggle;
class HistoryLibrary;
class HistorySummary;
class HotKeyCenter;
class KeyButton;
class ProviderSection;
class ShortcutsSection;
class TriggersSection;
class UsageSection;
class UsageStore;
class ChatGPTPlan;

class GeneralSettings : public HandheldForm {
  Q_OBJECT

 public:
  // What the page shows; each null takes the app's own.
  struct Sources {
    AppSettings* settings = nullptr;
    ClipboardHistoryView* clipboard = nullptr;
    HistoryLibrary* history = nullptr;
    UsageStore* usage = nullptr;
    std::shared_ptr<ChatGPTPlan> plan;
    HotKeyCenter* hotKeys = nullptr;
  };

  explicit GeneralSettings(QWidget* parent = nullptr);
  explicit GeneralSettings(Sources sources, QWidget* parent = nullptr);
  // Waits for a login change still being written.
  ~GeneralSettings() override;

  // The sections from top to bottom, as the page holds them.
  std::vector<HandheldFormSection*> sections() const;

  ProviderSection* providerSection() const { return provider_; }
  ShortcutsSection* shortcutsSection() const { return shortcuts_; }
  TriggersSection* triggersSection() const { return triggers_; }
  HandheldFormSection* openingSection() const { return opening_; }
  HandheldFormSection* answersSection() const { return answers_; }
  HandheldFormSection* soundSection() const { return sound_; }
  HandheldFormSection* clipboardSection() const { return clipboardSection_; }
  CompareModelsSection* compareSection() const { return compare_; }
  UsageSection* usageSection() const { return usage_; }

  bool opensAtLogin() const { return opensAtLogin_; }
  const std::optional<QString>& loginNote() const { return loginNote_; }
  // A login change is being written.
  bool isChangingLogin() const { return loginWorker_.joinable() && !loginDone_; }
  HandheldToggle* loginToggle() const { return loginToggle_; }
  CaptionLabel* loginNoteLabel() const { return loginNoteLabel_; }
  HandheldToggle* soundsToggle() const { return soundsToggle_; }
  QWidget* volumeRow() const { return volumeRow_; }
  FormSlider* volumeSlider() const { return volumeSlider_; }
  HandheldToggle* clipboardToggle() const { return clipboardToggle_; }
  QWidget* clipboardCountRow() const { return clipboardCountRow_; }
  CaptionLabel* clipboardCount() const { return clipboardCount_; }
  KeyButton* clearClipboardButton() const { return clearClipboard_; }
  HistorySummary* historySummary() const { return historySummary_; }

  // Turns open-at-login on or off (what the switch does).
  void setOpensAtLogin(bool on);

 signals:
  // A login change finished and the switch shows the real state.
  void loginChanged();

 private:
  using Getter = bool (AppSettings::*)() const;
  using Setter = void (AppSettings::*)(bool);
  using Signal = void (AppSettings::*)(bool);
  HandheldToggle* addToggle(HandheldFormSection* section, const QString& title, Getter getter, Setter setter,
                            Signal changed);
  void addNote(HandheldFormSection* section, const QString& text);
  void refreshClipboard();

  AppSettings& settings_;
  ClipboardHistoryView& clipboard_;

  ProviderSection* provider_ = nullptr;
  ShortcutsSection* shortcuts_ = nullptr;
  TriggersSection* triggers_ = nullptr;
  HandheldFormSection* opening_ = nullptr;
  HandheldFormSection* answers_ = nullptr;
  HandheldFormSection* sound_ = nullptr;
  HandheldFormSection* clipboardSection_ = nullptr;
  CompareModelsSection* compare_ = nullptr;
  UsageSection* usage_ = nullptr;
  std::vector<HandheldFormSection*> sections_;

  bool opensAtLogin_ = false;
  std::optional<QString> loginNote_;
  HandheldToggle* loginToggle_ = nullptr;
  CaptionLabel* loginNoteLabel_ = nullptr;
  std::jthread loginWorker_;
  bool loginDone_ = true;

  HandheldToggle* soundsToggle_ = nullptr;
  QWidget* volumeRow_ = nullptr;
  FormSlider* volumeSlider_ = nullptr;
  HandheldToggle* clipboardToggle_ = nullptr;
  QWidget* clipboardCountRow_ = nullptr;
  CaptionLabel* clipboardCount_ = nullptr;
  KeyButton* clearClipboard_ = nullptr;
  HistorySummary* historySummary_ = nullptr;
};

}  // namespace velmo
