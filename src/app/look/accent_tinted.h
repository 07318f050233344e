// AccentTinted: a wrapper that gives its content the user's accent colour
// (or Theme::ink) as tint, and follows changes of the accent at once. Every
// window of the app is wrapped in one.
#pragma once

#include <QColor>
#include <QWidget>

namespace velmo {

class AppSettings;

class AccentTinted : public QWidget {
  Q_OBJECT

 public:
  AccentTinted(QWidget* content, AppSettings& settings, QWidget* parent = nullptr);
  QWidget* content() const { return content_; }
  // The tint now, in this widget's appearance.
  QColor tint() const;

 private:
  void apply();

  AppSettings& settings_;
  QWidget* content_;
};

}  // namespace velmo
