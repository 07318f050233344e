// Toast: the app's one short message, a dark pill near the bottom of the
// screen under the pointer, over every app and over full-screen windows. It
// never takes the keyboard focus or activates the app. Showing a new toast
// replaces the one on screen in place.
//
//   Toast::shared().show(tr("Copied to the clipboard"), "doc.on.clipboard", false, 2.0);
//   Toast::shared().show(tr("Translating…"), "character.bubble", /*busy=*/true);   // until replaced or hidden
//   Toast::shared().show(tr("Routine finished"), "checkmark.circle", false, 6.0,
//                        Toast::Action{tr("Open"), [] { openConversation(); }});
//   Toast::shared().hide();
//
// The text is plain text (at most two lines, then cut with an ellipsis; a
// text far longer than two lines can show is cut to its first
// kMostCharacters characters and "…" before it is laid out); the symbol is
// a SymbolIcon name and breathes while `busy`. A toast that names a place
// the user has to find (showWhole) shows its whole text instead, on as many
// lines as it takes (up to kMostWholeLines), the pill growing upward, and
// breaks a path after its slashes rather than inside a name. Main thread
// only: callers in worker threads hop over with a queued call first.
#pragma once

#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <cstddef>
#include <functional>
#include <optional>

class QTimer;
class QVariantAnimation;

namespace velmo {

class ToastPanel;

// What the toast shows; kept after it is hidden.
struct ToastModel {
  struct Action {
    QString title;
    std::function<void()> run;
  };
  QString text;
  QString symbol = QStringLiteral("checkmark");
  bool busy = false;
  std::optional<Action> action;
  // Shown whole rather than in two lines.
  bool whole = false;
};

class Toast : public QObject {
  Q_OBJECT

 public:
  using Action = ToastModel::Action;
  static constexpr int kPanelWidth = 420;
  static constexpr int kPanelHeight = 64;
  static constexpr int kBottomMargin = 22;
  static constexpr int kFadeMs = 200;
  // Laying a text out takes a time that grows with its length, and two
  // lines show far fewer characters than this (a link of a megabyte named
  // in a toast held the app for seconds).
  static constexpr std::size_t kMostCharacters = 500;
  static constexpr int kMostWholeLines = 8;

  static Toast& shared();
  explicit Toast(QObject* parent = nullptr);
  ~Toast() override;

  // Shows or replaces the toast. No `seconds`: it stays until hidden or
  // replaced; otherwise it hides itself after that many seconds.
  void show(const QString& text, const QString& symbol = QStringLiteral("checkmark"), bool busy = false,
            std::optional<double> seconds = std::nullopt, std::optional<Action> action = std::nullopt);
  // The same, the text shown whole (a path it names is never cut).
  void showWhole(const QString& text, const QString& symbol, std::optional<double> seconds = std::nullopt,
                 std::optional<Action> action = std::nullopt);
  // Fades the toast out. Safe when none is showing.
  void hide();

  const ToastModel& model() const { return model_; }
  int generation() const { return generation_; }
  // The panel, once the first toast made it (tests look at it).
  QWidget* panel() const;
  bool isShowing() const;
  bool hasPendingHide() const;
  // How long the toast stays in all, as asked by the last show(); nothing
  // when it stays until hidden or replaced.
  std::optional<int> pendingHideMilliseconds() const;
  bool isFading() const;
  // The pill in panel coordinates, the text lines as drawn, and whether the
  // symbol breathes.
  QRectF pillRect() const;
  QStringList lines() const;
  bool isBreathing() const;

 signals:
  // The panel was ordered out (after a fade, unless a newer toast came).
  void hidden();

 private:
  void present(std::optional<double> seconds);
  void place();

  ToastModel model_;
  ToastPanel* panel_ = nullptr;
  QTimer* hideTimer_ = nullptr;
  QVariantAnimation* fade_ = nullptr;
  int generation_ = 0;
  int fadeGeneration_ = -1;
};

}  // namespace velmo
