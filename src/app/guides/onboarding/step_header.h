// StepHeader: the title (large, bold) over the subtitle (secondary, centred
// lines) that every setup step starts with, kept 60 points clear of the
// window's sides.
#pragma once

#include <QString>
#include <QWidget>

namespace velmo {

namespace SetupText {
class Label;
}

class StepHeader : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kSideMargin = 60;

  StepHeader(const QString& title, const QString& subtitle, QWidget* parent = nullptr);
  QString title() const;
  QString subtitle() const;
  void setTitle(const QString& title);
  void setSubtitle(const QString& subtitle);

 private:
  SetupText::Label* title_;
  SetupText::Label* subtitle_;
};

// FeatureRow: a symbol beside a title over a wrapping detail (the Welcome
// step's three lines).
class FeatureRow : public QWidget {
  Q_OBJECT

 public:
  FeatureRow(const QString& symbol, const QString& title, const QString& detail, QWidget* parent = nullptr);
  QString title() const;
  QString detail() const;
  void setDetail(const QString& detail);

 private:
  SetupText::Label* title_;
  SetupText::Label* detail_;
};

}  // namespace velmo
