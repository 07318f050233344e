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
//
// Rows may come and go while the form is shown: a hidden row takes no room
// and no rule, rows can be inserted and removed, and a section whose card has
// no visible row shows no card. setRowShown() brings a row in or takes it
// out with its height easing open or closed.
#pragma once

#include <QImage>
#include <QPointer>
#include <QScrollArea>
#include <QString>
#include <QWidget>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

class QLabel;
class QVariantAnimation;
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
  // How long a row takes to open or close.
  static constexpr int kRowMotionMs = 350;

  explicit HandheldSectionCard(QWidget* parent = nullptr);

  // Adds a row (the card takes ownership), preceded by a dotted rule unless it
  // is the first visible one.
  void addRow(QWidget* row);
  // Inserts a row before the row at `index` (at the end when out of range).
  void insertRow(int index, QWidget* row);
  // Inserts rows in their order before the row at `index`, the page laid out
  // once for them all.
  void insertRows(int index, const std::vector<QWidget*>& rows);
  // Moves a row of this card to stand before the row at `index` (counted
  // before the move; at the end when out of range), with its rule, its
  // place for Tab and the keyboard it holds.
  void moveRow(QWidget* row, int index);
  // Removes and deletes a row of this card; other widgets are left alone.
  void removeRow(QWidget* row);
  // Removes and deletes every row.
  void clearRows();
  // Shows or hides a row of this card, its height (with its padding and
  // rule) easing open or closed over kRowMotionMs; at once under Reduce
  // Motion or while the card is not on screen. A row is shown until it has
  // closed.
  void setRowShown(QWidget* row, bool shown);
  // Whether a row is opening or closing now.
  bool isRowMoving(QWidget* row) const;
  int rowCount() const { return int(rows_.size()); }
  // Rows that are not hidden.
  int visibleRowCount() const;
  // Whether any row is not hidden (without counting them all).
  bool anyRowShown() const;
  QWidget* row(int index) const;
  // The index of a row of this card, -1 for another widget.
  int indexOf(const QWidget* row) const;
  // The card body, without its shadow.
  QRectF bodyRect() const;
  // For a row whose height eases over many frames (an editor opening inside
  // it; `inner` is the row or a widget in it), after each frame's change:
  // only that row is laid out again and only the rows in view move, rather
  // than the whole card, its section and the form, and the rows out of view
  // are put in place once, when easeDone() has been called for every such
  // row. A change that needs the whole layout ends the saving at once: a
  // row added, moved or removed, a scroll, the keyboard coming into the
  // card, a new size, or the card's end coming into view. Nothing when
  // `inner` is in no card.
  static void easeFrame(QWidget* inner);
  static void easeDone(QWidget* inner);
  // Lays out the card, its section and the form now, after rows came or
  // went: left to the event loop each would follow one a turn, the window
  // painted whole at each.
  void layOutNow();

 signals:
  // A row was added, removed, shown or hidden.
  void rowsChanged();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Row {
    QWidget* row;
    QWidget* holder;  // the padded box around the row, with its rule
    QVariantAnimation* motion = nullptr;  // made on the first eased change
    bool shown = true;                    // where the motion goes
  };
  Row* find(QWidget* row);
  // The holder at a fraction of its height (0 closed, 1 open).
  static void open(const Row& r, qreal fraction);
  // Ends a motion: the row shown or hidden for good, at its own height.
  static void settle(const Row& r);
  // Shows each holder with its row, and a rule above every visible row but
  // the first visible one, for the rows whose rule may have changed when
  // the row at `index` came, went, or was shown or hidden.
  void updateRulesFrom(std::size_t index);
  // Puts the stops of the row at `index` between the rows around it for Tab.
  void placeStops(std::size_t index);
  // The same for a row whose widgets are not in one run of the chain: its
  // stops alone, after the row above it.
  void moveStops(std::size_t index);
  // Puts every row's stops in the rows' order for Tab.
  void restack();

  // The card and the holder of `inner` (null when it is in none).
  static std::pair<HandheldSectionCard*, QWidget*> cardOf(QWidget* inner);
  // Starts the eased frames: true when the card's end is out of view, so
  // that rows may stand out of their places below the view meanwhile.
  bool beginEasing();
  // Sizes the easing rows and moves the rows in view by what they gained.
  void placeEasing();
  // Where the last row ends when the card is laid out.
  int rowsBottom() const;
  // The part of the card its window shows (empty while hidden).
  QRect shownRect() const;
  // Lays the card out whole again and ends the eased frames.
  void endEasing();

  QVBoxLayout* layout_;
  std::vector<Row> rows_;
  // While rows ease: their holders with the heights they had at the start,
  // where each holder moved meanwhile stood then, and the farthest any row
  // may stand from its place (the view's margin for rows left behind).
  struct Easing {
    struct Row {
      QPointer<QWidget> holder;
      QPointer<QWidget> inner;
      int start;
      bool done;
    };
    std::vector<Row> rows;
    std::unordered_map<QWidget*, int> startY;
    int reach = 0;
    std::vector<QMetaObject::Connection> watches;
  };
  std::optional<Easing> easing_;
  // The card drawn once at a small height for a width, scale and colours:
  // a long card is painted from its top, one of its middle rows stretched,
  // and its bottom (its rows move at every frame of an easing row, and the
  // rounded card rasterised whole for each cost more than the rows did).
  struct Picture {
    QImage image;
    int width = -1;
    qreal scale = 0;
    QRgb paper = 0, edge = 0, drop = 0;
  };
  mutable Picture picture_;
};

class HandheldFormSection : public QWidget {
  Q_OBJECT

 public:
  explicit HandheldFormSection(const QString& header = {}, const QString& footer = {}, QWidget* parent = nullptr);

  void addRow(QWidget* row);
  void insertRow(int index, QWidget* row);
  void insertRows(int index, const std::vector<QWidget*>& rows);
  void moveRow(QWidget* row, int index);
  void removeRow(QWidget* row);
  void clearRows();
  void setRowShown(QWidget* row, bool shown);
  // Puts a row right before `before` (a row of the card; null: at the
  // end), moving it there when it is a row of the card already.
  void placeRow(QWidget* row, const QWidget* before);
  // The card's index of a row (-1 for another widget), and its rows.
  int indexOf(const QWidget* row) const;
  int rowCount() const;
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
  // Adds a section made elsewhere (the form takes ownership).
  HandheldFormSection* addSection(HandheldFormSection* section);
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
