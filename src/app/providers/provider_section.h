// ProviderSection: the "AI provider" section of the settings: which provider
// answers, its key or sign-in, the model and the reasoning effort, and a
// connection check that lists the provider's models. The General settings
// page and the first-run setup show it. It keeps only view state; what it
// changes lives in the settings, the keyring or the ChatGPT sign-in.
//
// Model lists load on worker threads that the section keeps (and stops when
// it goes); a list that arrives after the user switched to another provider
// is dropped, and so is its error.
#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

#include "app/look/handheld_form.h"
#include "app/providers/model_browser.h"
#include "app/providers/provider_access.h"
#include "core/backends.h"

namespace velmo {

class AppSettings;
class CaptionLabel;
class ChatGPTPlan;
class KeyButton;
class KeyRow;
class MenuPicker;

class SegmentedPicker;
class TextField;

class ProviderSection : public HandheldFormSection {
  Q_OBJECT

 public:
  static inline const QString header = QStringLiteral("AI provider");
  // The user default that keeps the plan's welcome from showing twice.
  static constexpr std::string_view welcomeShownKey = "chatGPTWelcomeShown";

  // On the app's settings and ChatGPT sign-in unless given others.
  explicit ProviderSection(AppSettings* settings = nullptr, std::shared_ptr<ChatGPTPlan> plan = nullptr,
                           QWidget* parent = nullptr);
  // Stops the loads still running and waits for their threads.
  ~ProviderSection() override;

  // The provider's description under the section.
  static QString description(Provider provider, bool localServerOnThisComputer);
  QString footerText() const;
  // What a local server that lists no models says, and how to get one.
  static constexpr std::string_view noLocalModels =
      "Connected · the server has no models yet. Download one (ollama pull llama3.2, or LM Studio's Discover "
      "tab), then check again.";
  // The status line after a load that listed `count` models: the count, that
  // the model in use isn't in the list, or that there is nothing to choose.
  static QString connectedStatus(const std::vector<ModelInfo>& list, Provider provider, const std::string& model);

  const std::vector<ModelInfo>& models() const { return models_; }
  const std::optional<QString>& status() const { return status_; }
  bool isLoading() const { return isLoading_; }
  const std::optional<QString>& authError() const { return authError_; }
  // "Browse…" and "Check Connection" can list models: a valid local server
  // address, or a ready provider.
  bool canListModels() const;

  // Starts a model load for the current provider.
  void loadModels();
  // Starts the ChatGPT sign-in.
  void signIn();
  // Opens the model browser under "Browse…" (loading a list when there is none).
  void browse();

  // Changes every ProviderSetup the section makes (tests point the providers
  // at local servers).
  void setSetupAdjuster(std::function<void(ProviderSetup&)> adjuster) { adjust_ = std::move(adjuster); }

  // The controls, for tests and the setup window.
  SegmentedPicker* providerPicker() const { return providerPicker_; }
  KeyRow* keyRow() const { return keyRow_; }
  TextField* modelField() const { return modelField_; }
  MenuPicker* appleModelPicker() const { return appleModelPicker_; }
  MenuPicker* effortPicker() const { return effortPicker_; }
  TextField* serverField() const { return serverField_; }
  MenuPicker* presetsPicker() const { return presetsPicker_; }
  KeyButton* browseButton() const { return browseButton_; }
  KeyButton* checkButton() const { return checkButton_; }
  CaptionLabel* statusLabel() const { return statusLabel_; }
  KeyButton* signInButton() const { return signInButton_; }
  ModelBrowser* modelBrowser() const { return browser_; }
  QMessageBox* welcomeAlert() const { return welcome_; }

 signals:
  // After a load ended, whatever its outcome.
  void loadFinished();
  // The list, the status, the loading flag or the sign-in error changed.
  void stateChanged();

 private:
  struct Load {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };
  struct Outcome {
    std::vector<ModelInfo> models;
    std::optional<std::string> error;
  };

  ProviderSetup setupFor(Provider provider) const;
  void finishLoad(Provider provider, Outcome outcome);
  void providerChanged();
  void rebuildProviderRows();
  void rebuildModelRows();
  void addChatGPTRows();
  void addAppleRows();
  void addLocalRows();
  void updateControls();
  void addProviderRow(QWidget* row);
  void addModelRow(QWidget* row);
  void removeRows(std::vector<QWidget*>& rows);
  void showWelcome();

  AppSettings& settings_;
  std::shared_ptr<ChatGPTPlan> plan_;
  std::function<void(ProviderSetup&)> adjust_;

  std::vector<ModelInfo> models_;
  std::optional<QString> status_;
  bool isLoading_ = false;
  std::optional<QString> authError_;
  Provider shownProvider_;

  QWidget* pickerRow_ = nullptr;
  SegmentedPicker* providerPicker_ = nullptr;
  std::vector<QWidget*> providerRows_;
  std::vector<QWidget*> modelRows_;
  QWidget* connectionRow_ = nullptr;
  KeyRow* keyRow_ = nullptr;
  TextField* modelField_ = nullptr;
  MenuPicker* appleModelPicker_ = nullptr;
  MenuPicker* effortPicker_ = nullptr;
  TextField* serverField_ = nullptr;
  MenuPicker* presetsPicker_ = nullptr;
  KeyButton* browseButton_ = nullptr;
  KeyButton* checkButton_ = nullptr;
  CaptionLabel* statusLabel_ = nullptr;
  KeyButton* signInButton_ = nullptr;
  CaptionLabel* authErrorLabel_ = nullptr;
  QPointer<ModelBrowser> browser_;
  QPointer<QMessageBox> welcome_;

  std::mutex loadsMutex_;
  std::vector<Load> loads_;
};

}  // namespace velmo
