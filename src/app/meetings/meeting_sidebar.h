// MeetingSidebar: the left column of the Meeting Notes window: the meeting
// being recorded, the saved meetings grouped by day, selection by click or
// the arrow keys, "Delete" from a row's menu, and the button that starts or
// stops notes by hand. It owns no meetings: the window hands it the lists
// and the selection's state and handles its three actions.
#pragma once

#include <QAbstractButton>
#include <QScrollArea>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/meetings/meeting_store.h"
#include "app/meetings/meeting_window_state.h"
#include "core/dates.h"

class QLabel;
class QLayoutItem;
class QVBoxLayout;

namespace velmo {

class KeyButton;
class Legend;

// One row: a key that is ink when selected (with a ledge under it), faintly
// tinted while hovered, and answers clicks over its whole rectangle.
class MeetingKey : public QAbstractButton {
  Q_OBJECT

 public:
  explicit MeetingKey(QWidget* parent = nullptr);
  bool isSelected() const { return selected_; }
  void setSelected(bool selected);
  // The two lines; `live` draws the blinking light before them. Readers
  // hear the title, and `note` after it when given ("Not saved").
  void setLines(const QString& title, const QString& detail, bool live, const QString& note = {});
  QString title() const { return title_; }
  QString detail() const { return detail_; }
  void setLightOpacity(double opacity);
  double lightOpacity() const { return lightOpacity_; }
  bool isHovered() const { return hovering_; }

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  bool selected_ = false;
  bool hovering_ = false;
  bool live_ = false;
  double lightOpacity_ = 1;
  QString title_;
  QString detail_;
};

class MeetingSidebar : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 250;

  struct DayGroup {
    std::string day;
    std::vector<std::reference_wrapper<const Meeting>> meetings;
  };
  // The saved meetings (newest first) in groups by day title; only
  // neighbours merge. The groups refer to the meetings, which they do not
  // copy (transcripts and all).
  static std::vector<DayGroup> days(const std::vector<Meeting>& meetings, dates::TimePoint now);
  // An arrow key's new selection (nothing: the key is not handled): the
  // running meeting first, then the saved ones; from nothing or an entry no
  // longer there, the first; clamped at the ends.
  static std::optional<MeetingSelection> move(bool hasLive, const std::vector<Meeting>& meetings,
                                              const std::optional<MeetingSelection>& selection, int step);

  struct Actions {
    std::function<void()> start;
    std::function<void()> stop;
    std::function<void(const std::string& id)> remove;
  };
  MeetingSidebar(MeetingWindowState& state, Actions actions, QWidget* parent = nullptr);

  // The three parts the controller changes apart. Rows stay the same
  // widgets while their meetings stay in the list (a row under the pointer
  // stays hovered, a menu open on it stays open); only what changed is
  // redrawn.
  void setMeetings(std::shared_ptr<const std::vector<Meeting>> meetings);
  // The running meeting's row (null: none).
  void setLive(const Meeting* live);
  // The saved meetings that are not written yet: their rows say so.
  void setUnsaved(std::set<std::string> ids);
  void setRecording(bool isRecording, bool canStart);
  // All three at once.
  void show(const std::vector<Meeting>& meetings, const std::optional<Meeting>& live, bool isRecording,
            bool canStart);
  // Uses this clock (tests, pictures).
  void setClock(std::function<dates::TimePoint()> clock) { clock_ = std::move(clock); }
  // The running meeting's moment, which its length is shown from (the
  // clock above while none is given).
  void setLiveClock(std::function<dates::TimePoint()> clock) { liveClock_ = std::move(clock); }

  // For tests: the rows in order, the captions, the bottom button.
  std::vector<MeetingKey*> rows() const;
  MeetingKey* liveRow() const { return liveRow_; }
  QStringList captions() const;
  KeyButton* noteButton() const { return button_; }
  QWidget* list() const { return scroll_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  // What a saved row shows, to tell whether it must be drawn again.
  struct Shown {
    std::string title;
    dates::TimePoint startedAt;
    std::optional<dates::TimePoint> endedAt;
    bool unsaved = false;
    friend bool operator==(const Shown&, const Shown&) = default;
  };
  struct Row {
    MeetingKey* key = nullptr;
    std::optional<Shown> shown;
  };
  // One entry of the list on screen ("live", "empty", a day's caption or a
  // meeting's row) and the layout items it stands for, in order (none
  // before it is first placed).
  struct Entry {
    std::string id;
    std::vector<QLayoutItem*> items;
  };
  // Puts captions and rows in their order, making only the rows of new
  // meetings and letting go of those no longer listed.
  void arrange();
  // Brings the layout to `order`, moving, adding or taking out only the
  // entries that changed.
  void place(const std::vector<std::string>& order);
  // The widgets (and spacings, when null) an entry is made of, in order.
  std::vector<std::pair<QWidget*, int>> piecesOf(const std::string& id);
  MeetingKey* rowFor(const std::string& id);
  void openMenu(const std::string& id, const QPoint& at);
  void refreshSelection();
  void tick();

  MeetingWindowState& state_;
  Actions actions_;
  std::function<dates::TimePoint()> clock_ = [] { return dates::now(); };
  std::function<dates::TimePoint()> liveClock_;
  std::shared_ptr<const std::vector<Meeting>> meetings_ = std::make_shared<const std::vector<Meeting>>();
  std::optional<Meeting> live_;
  std::set<std::string> unsaved_;
  bool isRecording_ = false;
  bool canStart_ = true;
  std::optional<bool> buttonRecording_;
  // The entries on screen, in order: "live", "empty", "day:" and a day's
  // title, meeting ids.
  std::vector<Entry> entries_;

  QScrollArea* scroll_;
  QWidget* content_;
  QVBoxLayout* rowsLayout_;
  KeyButton* button_;
  MeetingKey* liveRow_ = nullptr;
  QWidget* emptyLabel_ = nullptr;
  std::map<std::string, Row> rowsById_;
  std::vector<std::pair<MeetingKey*, std::string>> rows_;  // in order
  QTimer ticker_;
};

}  // namespace velmo
