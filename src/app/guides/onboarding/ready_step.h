// ReadyStep: the setup's summary, a checklist of what is in place (the AI,
// the three permissions, web search, the agent's tools, opening at login,
// and the typed trigger while it is off). A missing item offers "Fix" (its
// step) or "Turn On" (switches it on here). The list, the counts and the
// header are worked out again on every change of the status or a setting.
#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "app/guides/onboarding/onboarding_step.h"

class QVBoxLayout;

namespace velmo {

class AppSettings;
class LoginItemWriter;
class SetupStatus;
class StepHeader;

class ReadyStep : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kListWidth = 540;
  static constexpr qreal kRadius = 12;
  static constexpr int kDividerIndent = 48;

  struct Item {
    QString id;  // the title, shown as such
    QString symbol;
    bool ok = false;
    QString detail;
    std::optional<OnboardingStep> fix;
    std::function<void()> toggle;
  };

  using Go = std::function<void(OnboardingStep)>;

  ReadyStep(SetupStatus& status, AppSettings& settings, Go go, QWidget* parent = nullptr);
  ReadyStep(SetupStatus& status, AppSettings& settings, Go go, LoginItemWriter* writer, QWidget* parent = nullptr);

  // The items now, in order.
  std::vector<Item> items();
  StepHeader* header() const { return header_; }
  // The row widgets as shown, in order (rebuilt when the list changes).
  const std::vector<QWidget*>& rows() const { return rows_; }

  static QString title(int done, int total);
  static QString subtitle(int done, int total, bool aiConnected);

 private:
  void refresh();

  SetupStatus& status_;
  AppSettings& settings_;
  Go go_;
  LoginItemWriter* writer_;
  StepHeader* header_;
  QWidget* card_;
  QVBoxLayout* list_;
  std::vector<QWidget*> rows_;
  QString shown_;  // what the rows show, to rebuild them only on a change
};

}  // namespace velmo
