// The pieces of the sticky-notes board: the note card, its small text
// button, the colour chips and the two square keys.
//
// - StickyCard: one note in the board's grid, 156 points high, on its
//   colour's paper with a hard drop shadow (4 points, 6 while the pointer is
//   over it), tilted by an angle taken from its id. A click opens the note in
//   the editor; a right-click opens its menu; the footer's "Copy" copies it.
//   For accessibility it is one element, "Yellow note: …", with the actions
//   "Press" (open it), "ShowMenu", "Copy" and "Delete". The card paints its
//   footer button itself, so it turns with the card.
//   With the keyboard: Return, Enter or Space opens the note, the Menu key
//   or Shift+F10 opens its menu, and the arrows, Home and End ask the grid
//   for another card (navigate). A ring in the tint colour shows which card
//   has the keyboard.
// - Swatches: the six colour chips, 28 × 28 each with the selection ring.
// - SquareKey: a 32-point square key cap on a 3-point ledge for a symbol;
//   MicKey: the microphone key with its level ring and spinner.
// GUI thread.
#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QPixmap>
#include <QPointF>
#include <QPointer>
#include <QString>
#include <QTextLayout>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/look/motion.h"
#include "core/dates.h"
#include "core/sticky_notes.h"

class QPainter;
class QTimer;

namespace velmo {

class StickyPanelModel;
class StickyNoteStore;

// The short date label of a card's footer in one zone and locale: "Today",
// "Yesterday", an abbreviated weekday within the last week, else the day
// and the abbreviated month in the locale's order.
class DayLabels {
 public:
  // Empty zone or locale: the user's.
  explicit DayLabels(std::string_view timeZone = {}, std::string_view locale = {});
  ~DayLabels();
  QString label(dates::TimePoint date, dates::TimePoint now) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

class StickyCard : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kHeight = 156;
  // Room around the card for its shadow and its tilt.
  static constexpr int kMargin = 8;
  static constexpr qreal kRadius = 4;
  static constexpr std::array<qreal, 7> kTilts = {-1.2, 0.8, -0.5, 1.1, -0.9, 0.6, 0};

  // What the card does beyond the model and the store.
  struct Actions {
    std::function<void(const StickyNote&)> askAbout;
    std::function<QString(dates::TimePoint)> day;
  };

  StickyCard(StickyPanelModel& model, StickyNoteStore& store, Actions actions, QWidget* parent = nullptr);

  const StickyNote& note() const { return note_; }
  void setNote(const StickyNote& note);
  // The card's body (no shadow) in the widget, before the tilt.
  QRectF body() const;
  bool isHovering() const { return hovering_; }
  void setHovering(bool hovering);
  // The footer button's title now: "Copied" or "Copy".
  QString copyTitle() const;
  // The lines of text drawn (at most five).
  const std::vector<QString>& lines() const { return lines_; }
  qreal textWidth() const;
  // The fly-in: 0 lifted 14 points and transparent, 1 in place.
  qreal reveal() const { return reveal_; }
  void setReveal(qreal reveal);
  // Coming onto or leaving the board: 0 faded out and shrunk to 85 % about
  // the centre, 1 fully there.
  static constexpr qreal kAbsentScale = 0.85;
  qreal presence() const { return presence_; }
  void setPresence(qreal presence);
  // What is drawn now, all transitions taken together.
  qreal drawnOpacity() const { return reveal_ * presence_; }
  qreal drawnScale() const { return kAbsentScale + (1 - kAbsentScale) * presence_; }
  // On its way to another cell (the board's move).
  void setMoving(bool moving);

  // (byte 0 XOR byte 5 of the UUID) modulo 7; 0 for an id that is no UUID.
  static int tiltIndex(const std::string& id);
  static qreal tilt(const std::string& id) { return kTilts[std::size_t(tiltIndex(id))]; }
  // "Yellow note: …".
  static QString accessibleName(const StickyNote& note);
  // How many times the card drew its picture afresh: once for each change
  // of what it shows, not for each frame it moves, fades or flies in.
  int picturesDrawn() const { return picturesDrawn_; }

  // The card's menu, built for its note (for tests and the right-click).
  void fillMenu(class QMenu& menu);
  void openEditor(bool animated);
  void copyNote();
  void deleteNote();
  // Opens the card's menu at its middle, as the Menu key does.
  void showMenu();

 signals:
  // A key that moves the keyboard to another card (Qt::Key_Left, _Right,
  // _Up, _Down, _Home, _End).
  void navigate(int key);
  // The card opened its note by the keyboard or a reader's action.
  void openedByKeys();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  // Everything the card at rest draws. The picture is kept while this stays
  // the same: the board's moves repaint every card in view each frame, and
  // shaping and rasterising tilted text is most of a frame.
  struct Look {
    QSize size;
    // The device's pixels per point, and where in a pixel the card begins.
    qreal pixelRatio = 1;
    QPointF fraction;
    std::string id;
    StickyNote::Color color = StickyNote::Color::yellow;
    bool pinned = false;
    QString text;
    QString day;
    QString copyTitle;
    bool hovering = false;
    bool hoveringCopy = false;
    QColor paper, drop, edge, ring;
    bool operator==(const Look&) const = default;
  };
  Look look() const;
  void drawPicture(const Look& look);
  // Everything the card at rest draws, onto `p` (the picture, or the card
  // itself where pictures are not kept).
  void paintLook(QPainter& p, const Look& look);
  void layoutText();
  void openMenuAt(QPoint global);
  QRectF copyRect() const;
  QPointF untilted(QPointF point) const;

  StickyPanelModel& model_;
  StickyNoteStore& store_;
  Actions actions_;
  StickyNote note_;
  std::vector<QString> lines_;
  QString laidOutText_;
  qreal laidOutWidth_ = -1;
  bool hovering_ = false;
  bool hoveringCopy_ = false;
  bool pressedCopy_ = false;
  qreal reveal_ = 1;
  qreal presence_ = 1;
  bool moving_ = false;
  QPixmap picture_;
  std::optional<Look> pictureLook_;
  int picturesDrawn_ = 0;
};

class Swatches : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kChip = 28;
  static constexpr int kSpacing = 8;

  explicit Swatches(QWidget* parent = nullptr);
  StickyNote::Color selection() const { return selection_; }
  void setSelection(StickyNote::Color color);
  QAbstractButton* chip(StickyNote::Color color) const;
  // The chip that takes the keyboard: the selected one (the others are
  // reached from it with the arrows, which choose as they go).
  QAbstractButton* focusChip() const { return chip(selection_); }
  // Chooses the colour `by` places on from the selected one (wrapping)
  // and, when the colours have the keyboard, gives that chip the keyboard.
  void step(int by);

 signals:
  // A chip was clicked or chosen with the arrows (also the selected one).
  void chosen(StickyNote::Color color);

 private:
  StickyNote::Color selection_ = StickyNote::Color::yellow;
  std::vector<QAbstractButton*> chips_;
};

// The key cap of SquareKey and MicKey: face 32 × 32, radius 8, a 1.5-point
// outline, a 3-point ledge below; down 2 points while on or pressed (0.06 s);
// 45 % when disabled.
class SquareKey : public QAbstractButton {
  Q_OBJECT

 public:
  static constexpr int kFace = 32;
  static constexpr qreal kLedge = 3;
  static constexpr qreal kDown = 2;
  static constexpr qreal kRadius = 8;
  static constexpr qreal kDisabledOpacity = 0.45;

  SquareKey(const QString& symbol, const QString& help, QWidget* parent = nullptr);
  QString symbol() const { return symbol_; }
  void setSymbol(const QString& symbol);
  void setHelp(const QString& help);
  bool isOn() const { return on_; }
  void setOn(bool on);
  // A lit key (signal face, white label) while on.
  void setLive(bool live);
  bool isHovering() const { return hovering_; }
  void setHovering(bool hovering);
  // The face where it is drawn now.
  QRectF faceRect() const;
  QSize sizeHint() const override { return {kFace, kFace + int(kLedge)}; }
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool hitButton(const QPoint& pos) const override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void changeEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  // Draws the label centred on `face` in `color`.
  virtual void paintLabel(QPainter& p, const QRectF& face, const QColor& color);
  void followDown();

 private:
  QString symbol_;
  bool on_ = false;
  bool live_ = false;
  bool hovering_ = false;
  AnimatedValue offset_{this, 0};
};

class MicKey : public SquareKey {
  Q_OBJECT

 public:
  explicit MicKey(QWidget* parent = nullptr);
  ~MicKey() override;
  bool isActive() const { return active_; }
  bool isBusy() const { return busy_; }
  void setState(bool active, bool busy, double level);
  // How far the ring stands beyond the key: 3 + 4 × level (while active).
  qreal ringReach() const;
  // The ring's rectangle in the host's coordinates.
  QRectF ringRect() const;
  // Draws the ring on this ancestor (nothing: the parent), where it has room.
  void setRingHost(QWidget* host);

 protected:
  void paintLabel(QPainter& p, const QRectF& face, const QColor& color) override;
  void paintEvent(QPaintEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void placeRing();
  bool active_ = false;
  bool busy_ = false;
  AnimatedValue level_{this, 0};
  QPointer<QWidget> ring_;
  QPointer<QWidget> host_;
  QTimer* spin_ = nullptr;
  int spinStep_ = 0;
};

}  // namespace velmo
