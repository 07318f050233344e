// LegalWindowController: the "Privacy & Legal" window. show() selects a
// document and brings the window to the front, building it when there is
// none; closing drops the window (the next show builds a new one at the
// saved frame) while the selection stays in the model. GUI thread.
//
//   LegalWindowController::shared().show(LegalDocument::terms);
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "app/guides/legal/legal_document.h"
#include "app/guides/legal/legal_model.h"

namespace velmo {

class AppSettings;

class LegalWindowController : public QObject {
  Q_OBJECT

 public:
  static constexpr int kWidth = 820;
  static constexpr int kHeight = 640;
  static constexpr int kMinimumWidth = 640;
  static constexpr int kMinimumHeight = 420;
  static inline const QString frameName = QStringLiteral("VelmoLegal");
  static inline const QString windowTitle = QStringLiteral("Privacy & Legal");

  static LegalWindowController& shared();
  explicit LegalWindowController(AppSettings& settings, QObject* parent = nullptr);
  ~LegalWindowController() override;

  void show(LegalDocument document);

  LegalModel& model() { return model_; }
  // The window while it exists.
  QWidget* window() const { return window_; }

 private:
  AppSettings& settings_;
  LegalModel model_;
  QPointer<QWidget> window_;
};

}  // namespace velmo
