// WelcomeStep: the setup's first page: the avatar, happy and moving, the
// welcome header and three lines on what Velmo does. The first line names the
// user's first typed trigger and follows it.
#pragma once

#include <QWidget>
#include <array>

namespace velmo {

class AppSettings;
class FeatureRow;
class StepHeader;

class WelcomeStep : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kAvatarHeight = 150;
  static constexpr int kRowsWidth = 460;

  explicit WelcomeStep(AppSettings& settings, QWidget* parent = nullptr);
  StepHeader* header() const { return header_; }
  const std::array<FeatureRow*, 3>& rows() const { return rows_; }
  // The detail of "Opens anywhere" for a trigger text.
  static QString opensAnywhereDetail(const QString& trigger);

 private:
  AppSettings& settings_;
  StepHeader* header_;
  std::array<FeatureRow*, 3> rows_{};
};

}  // namespace velmo
