// The command palette: a floating, keyboard-first panel with one field and
// the rows PaletteModel computes for what is typed, plus the running timers.
// Return performs the selected row, the arrows move the selection (kept in
// view), Escape hides, Ctrl+Return performs the last row; hovering selects,
// a click performs.
//
// PaletteView keeps its row widgets and refills them as the user types; the
// timer rows count down every second. CommandPalette owns the one model and
// the panel (a QuickPanel, made once). GUI thread.
#pragma once

#include <QPointer>
#include <QWidget>
#include <memory>
#include <vector>

#include "app/quick/palette_model.h"
#include "app/quick/quick_panel.h"

class QLabel;
class QLineEdit;
class QScrollArea;
class QTimer;
class QVBoxLayout;

namespace velmo {

class Legend;
class TimerCenter;

class PaletteView : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 615;
  static constexpr int kHeight = 415;

  PaletteView(PaletteModel& model, TimerCenter& timers, QWidget* parent = nullptr);
  ~PaletteView() override;

  // The rows of this render, as drawn.
  const std::vector<PaletteModel::Item>& items() const { return items_; }
  // Computes the rows again and refills the list.
  void refresh();
  QLineEdit* field() const { return field_; }
  QWidget* itemRow(int index) const;
  // The timer rows shown, and the section headings' visibility.
  int shownTimers() const;
  QWidget* timerRow(int index) const;
  bool showsTimerSection() const;
  QScrollArea* list() const { return scroll_; }
  void focusField();
  // Row widgets made so far (they are reused, never remade per keystroke).
  int madeRows() const { return int(rows_.size()); }

  // The remaining-time text of a timer now, whole seconds (the fraction
  // dropped), on the clock the timer waits on.
  static QString remainingText(const TimerCenter& timers, std::size_t index);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void fillTimers();
  void tickTimers();
  void followSelection();
  void performAt(int index);

  PaletteModel& model_;
  TimerCenter& timers_;
  std::vector<PaletteModel::Item> items_;

  QLineEdit* field_ = nullptr;
  QLabel* symbol_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QVBoxLayout* column_ = nullptr;
  QWidget* timersHeading_ = nullptr;
  QWidget* velmoHeading_ = nullptr;
  QVBoxLayout* timerBox_ = nullptr;
  std::vector<QWidget*> timerRows_;
  QVBoxLayout* rowBox_ = nullptr;
  std::vector<QWidget*> rows_;
  QTimer* tick_ = nullptr;
};

class CommandPalette {
 public:
  struct Services {
    std::function<void(std::function<void(CapturedContext)>)> capture;
    std::function<void()> playOpenCue;
    AppSettings* settings = nullptr;
    TimerCenter* timers = nullptr;
    static Services standard();
  };

  static CommandPalette& shared();
  CommandPalette(Services services, PaletteModel::Services modelServices);
  ~CommandPalette();

  // Captures the context, then shows the palette with an empty field and
  // the open cue.
  void show();
  // Hides a visible palette (no cue), else shows it.
  void toggle();
  bool isVisible() const;
  // Orders the palette out, without a cue.
  void hide();

  PaletteModel& model() { return *model_; }
  QuickPanel* panel() const { return panel_; }
  PaletteView* view() const { return view_; }

 private:
  Services services_;
  std::unique_ptr<PaletteModel> model_;
  QPointer<QuickPanel> panel_;
  PaletteView* view_ = nullptr;
};

}  // namespace velmo
