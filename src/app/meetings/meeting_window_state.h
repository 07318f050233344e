// What the Meeting Notes window shows: the running meeting or a saved one
// by id. It lives in the window's controller, so it outlasts the window.
#pragma once

#include <QObject>
#include <optional>
#include <string>

namespace velmo {

struct MeetingSelection {
  enum class Kind { live, meeting };
  Kind kind = Kind::live;
  std::string id;  // the saved meeting's, for Kind::meeting

  static MeetingSelection live() { return {}; }
  static MeetingSelection meeting(std::string id) { return {Kind::meeting, std::move(id)}; }
  friend bool operator==(const MeetingSelection&, const MeetingSelection&) = default;
};

class MeetingWindowState : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
  const std::optional<MeetingSelection>& selection() const { return selection_; }
  void setSelection(std::optional<MeetingSelection> selection) {
    if (selection == selection_) return;
    selection_ = std::move(selection);
    emit selectionChanged();
  }

 signals:
  void selectionChanged();

 private:
  std::optional<MeetingSelection> selection_;
};

}  // namespace velmo
