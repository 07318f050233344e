// WelcomeStep: the setup's first page: the live avatar as when the pointer
// rests on it, the welcome header and three lines on what Velmo does. The first line names the
// user's first typed trigger and follows it.
#pragma once

#include <QWidget>
#include <array>

namespace velmo {

class AppSettings;
class AvatarView;
class FeatureRow;
class StepHeader;

class WelcomeStep : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kAvatarHeight = 150;
  static constexpr double kAvatarScale = 1.25;
  static constexpr int kRowsWidth = 460;

  explicit WelcomeStep(AppSettings& settings, QWidget* parent = nullptr);
  StepHeader* header() const { return header_; }
  AvatarView* avatar() const { return avatar_; }
  const std::array<FeatureRow*, 3>& rows() const { return rows_; }
  // The detail of "Opens anywhere" for a trigger text.
  static QString opensAnywhereDetail(const QString& trigger);

 private:
  AppSettings& settings_;
  StepHeader* header_;
  AvatarView* avatar_ = nullptr;
  std::array<FeatureRow*, 3> rows_{};
};

}  // namespace velmo
