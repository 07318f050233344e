// SetupRow: one permission as a card in the setup: its symbol, its name with
// a small tag ("Recommended", "Optional"), what it allows (wrapping to as
// many lines as it needs), and on the trailing side either "On" with a check
// (granted: no buttons at all) or the main key-cap button with, when given, a
// smaller borderless button under it.
#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class QStackedLayout;

namespace velmo {

class KeyButton;
class LinkLabel;
namespace SetupText {
class Label;
}

class SetupRow : public QWidget {
  Q_OBJECT

 public:
  static constexpr qreal kRadius = 12;
  static constexpr int kPadding = 14;
  static constexpr int kStateChangeMs = 500;

  struct Button {
    QString title;
    std::function<void()> run;
  };

  SetupRow(const QString& symbol, const QString& title, const QString& badge, const QString& detail, bool granted,
           Button action, std::optional<Button> secondary = std::nullopt, QWidget* parent = nullptr);

  bool isGranted() const { return granted_; }
  void setGranted(bool granted);
  void setDetail(const QString& detail);

  // Null while granted; the secondary one also when there is none.
  KeyButton* actionButton() const;
  LinkLabel* secondaryButton() const;
  QWidget* onLabel() const { return on_; }
  SetupText::Label* detailLabel() const { return detail_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool granted_;
  SetupText::Label* detail_;
  QWidget* buttons_;
  KeyButton* action_;
  LinkLabel* secondary_ = nullptr;
  QWidget* on_;
};

}  // namespace velmo
