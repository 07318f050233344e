// MeetingDetailView: a saved meeting as a document: its editable title, the
// facts line, Copy Notes, Export…, Ask Velmo and Delete, the summary card
// (the summary with its "Add N to Reminders" button, the summary being
// written, or "Write Summary") and the transcript. Made afresh for each
// selected meeting; rebuilt in place when the controller changes the
// meeting. GUI thread.
#pragma once

#include <QLineEdit>
#include <QPointer>
#include <QLabel>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "app/look/key_button.h"
#include "app/meetings/meeting_notes_port.h"
#include "app/meetings/meeting_store.h"
#include "app/model/captured_context.h"

class QVBoxLayout;

namespace velmo {

class TranscriptView;

class MeetingDetailView : public QWidget {
  Q_OBJECT

 public:
  struct Services {
    // The file the user picks to export to (nothing: cancelled).
    std::function<std::optional<QString>(QWidget* parent, const QString& proposedName)> chooseExportFile;
    // Writes the bytes atomically off the GUI thread; `done` runs on the
    // GUI thread with the reason of a failure, else nothing.
    std::function<void(const std::string& path, std::string bytes,
                       std::function<void(std::optional<std::string> failure)> done)>
        writeFile;
    std::function<void(const QString& message)> toast;
    std::function<void(CapturedContext context)> openOrb;
    std::function<bool()> providerReady;
    std::function<void()> playDone;
    std::function<dates::TimePoint()> now;
    static Services standard();
  };

  MeetingDetailView(const Meeting& meeting, MeetingNotesPort& notes, Services services, QWidget* parent = nullptr);

  const std::string& meetingId() const { return meeting_.id; }
  // The context Ask Velmo opens the orb with.
  static CapturedContext askContext(const Meeting& meeting, dates::TimePoint now);

  void copyNotes();
  void exportNotes();
  void ask();

  // For tests.
  QLineEdit* titleField() const { return title_; }
  QLabel* metaLabel() const { return meta_; }
  KeyButton* copyButton() const { return copy_; }
  KeyButton* remindersButton() const { return reminders_; }
  QLabel* remindersNoteLabel() const { return remindersNote_; }
  KeyButton* summarizeButton() const { return summarize_; }
  QWidget* summaryContent() const { return summaryBox_; }
  TranscriptView* transcript() const { return transcript_; }

 private:
  void refresh();
  void rebuildSummary();
  void addReminders();

  Meeting meeting_;
  MeetingNotesPort& notes_;
  Services services_;
  bool copied_ = false;
  std::optional<std::string> remindersNote_text_;
  bool addingReminders_ = false;

  QLineEdit* title_;
  QLabel* meta_;
  KeyButton* copy_;
  QWidget* summaryBox_;
  QVBoxLayout* summaryLayout_;
  QPointer<KeyButton> reminders_;
  QPointer<QLabel> remindersNote_;
  QPointer<KeyButton> summarize_;
  TranscriptView* transcript_;
};

}  // namespace velmo
