// HandheldForm: a settings form drawn as a column of cards.
//
//   auto* form = new HandheldForm;
//   auto* sound = form->addSection(tr("Sound"), tr("Cues play at this volume."));
//   sound->addRow(new HandheldToggle(tr("Play sounds")));
//   sound->addRow(new HandheldLabeledRow(tr("Volume"), slider));
//
// The form scrolls vertically; its sections stand 22 points apart inside 24
// points of padding. A section has up to three parts, each shown only when it
// has something: a header (a caption: monospaced 10.5 pt medium, upper case,
// secondary colour), a card with the rows, and a footer (12 pt, secondary,
// wrapping). The card: rows 10 points apart from its dotted rules (Theme::ink
// at 18 %), 14 points of padding left and right and 2 above and below, on
// Theme::paper with a 1.5-point Theme::edge border, radius 12, and a hard
// Theme::drop shadow 3 points right and down, inside the card's rectangle.
#pragma once

#include <QScrollArea>
#include <QString>
#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace velmo {

class Legend;

class HandheldSectionCard : public QWidget {
  Q_OBJECT

 public:
  static constexpr qreal kRadius = 12;
  static constexpr qreal kBorder = 1.5;
  static constexpr int kShadow = 3;
  static constexpr int kHorizontalPadding = 14;
  static constexpr int kVerticalPadding = 2;
  static constexpr int kRowPadding = 10;

  explicit HandheldSectionCard(QWidget* parent = nullptr);

  // Adds a row (the card takes ownership), preceded by a dotted rule unless it
  // is the first.
  void addRow(QWidget* row);
  int rowCount() const { return rows_; }
  // The card body, without its shadow.
  QRectF bodyRect() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QVBoxLayout* layout_;
  int rows_ = 0;
};

class HandheldFormSection : public QWidget {
  Q_OBJECT

 public:
  explicit HandheldFormSection(const QString& header = {}, const QString& footer = {}, QWidget* parent = nullptr);

  void addRow(QWidget* row);
  void setHeader(const QString& header);
  void setFooter(const QString& footer);

  // Null while hidden (no text, or no rows for the card).
  Legend* header() const;
  HandheldSectionCard* card() const;
  QLabel* footer() const;

 private:
  void refresh();

  Legend* header_;
  HandheldSectionCard* card_;
  QLabel* footer_;
};

class HandheldForm : public QScrollArea {
  Q_OBJECT

 public:
  static constexpr int kSectionSpacing = 22;
  static constexpr int kPadding = 24;

  explicit HandheldForm(QWidget* parent = nullptr);

  HandheldFormSection* addSection(const QString& header = {}, const QString& footer = {});
  QWidget* content() const { return content_; }

 private:
  QWidget* content_;
  QVBoxLayout* sections_;
};

// A labelled row: the label, then (at least 12 points on) its content, whose
// text takes the secondary colour.
class HandheldLabeledRow : public QWidget {
  Q_OBJECT

 public:
  HandheldLabeledRow(const QString& label, QWidget* content, QWidget* parent = nullptr);
  // A row whose content is a plain text value.
  HandheldLabeledRow(const QString& label, const QString& value, QWidget* parent = nullptr);

  QLabel* label() const { return label_; }
  QWidget* content() const { return content_; }

 private:
  QLabel* label_;
  QWidget* content_;
};

}  // namespace velmo
