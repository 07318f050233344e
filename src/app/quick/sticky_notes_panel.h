// The sticky-notes panel: a board of notes floating over any app (see
// sticky_notes_view.h for the board itself).
//
// StickyPanelModel is the view state the board, its editor and its cards
// share: the composer's draft and its colour (kept on disk by the store, so
// they are there again after a quit), the search text, the note open
// in the editor, the cards' fly-in flag, the request to put the keyboard in
// the composer and the short-lived "Copied" mark. It also sticks, copies and
// dictates, and fixes the six note colours.
//
// StickyNotesPanel owns the window (a QuickPanel of 620 × 600, made on the
// first show and kept), opens it on the pointer's screen and closes it.
// saveQuietly() adds a note without opening anything. GUI thread.
#pragma once

#include <QColor>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <chrono>
#include <cstdint>
#include <map>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/look/theme.h"
#include "app/quick/quick_panel.h"
#include "platform/boot_clock.h"
#include "core/sound_design.h"
#include "core/sticky_notes.h"

namespace velmo {

class AppSettings;
class NoteDictation;
class StickyNoteStore;
class StickyNotesView;
class Toast;

class StickyPanelModel : public QObject {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds copiedFor{1400};

  struct Services {
    StickyNoteStore* store = nullptr;
    NoteDictation* dictation = nullptr;
    // Runs the "Copied" mark's timing; sleep counts.
    BootClock* clock = nullptr;
    std::function<void(SoundDesign::Sound)> playCue;
    // Clears the clipboard and puts plain text on it.
    std::function<void(const std::string&)> putOnClipboard;
    static Services standard();
  };

  explicit StickyPanelModel(Services services = Services::standard(), QObject* parent = nullptr);
  ~StickyPanelModel() override;

  StickyNoteStore& store() const { return *services_.store; }
  NoteDictation& dictation() const { return *services_.dictation; }

  const std::string& draft() const { return draft_; }
  void setDraft(std::string draft);
  StickyNote::Color draftColor() const { return draftColor_; }
  void setDraftColor(StickyNote::Color color);
  const std::string& query() const { return query_; }
  void setQuery(std::string query);
  // The note open in the editor.
  const std::optional<std::string>& editing() const { return editing_; }
  // `animated` false: the editor appears or goes without its transition.
  void setEditing(std::optional<std::string> id, bool animated = true);
  bool revealed() const { return revealed_; }
  void setRevealed(bool revealed);
  int focusComposer() const { return focusComposer_; }
  void requestComposerFocus();
  // The note whose text was copied last, for 1.4 s.
  const std::optional<std::string>& copied() const { return copied_; }

  // Stores the draft as a note in the draft's colour, plays the done cue and
  // empties the draft; nothing for a blank draft.
  void stick();
  // Puts the note's text on the clipboard and marks it copied for 1.4 s.
  void copy(const StickyNote& note);
  // The composer's microphone: stops a dictation that records or starts,
  // else starts one whose text is joined to the draft.
  void dictateIntoDraft();
  // The editor's microphone: the same, the text joined to the note.
  void dictateInto(const std::string& id);
  // Deletes the note (with the store's undo toast); a dictation aimed at it
  // that still records or starts is cancelled, so the microphone goes off.
  void deleteNote(const std::string& id);
  // Stops a dictation started from the board's microphones while it
  // records or starts (the board went away unseen): what was said so far
  // still goes where it was aimed. The held notes key's dictation is left
  // alone.
  void finishBoardDictation();

  // The dictated text added to what is there: alone into an empty text,
  // else after one space, or straight after a final line break.
  static std::string joined(const std::string& existing, const std::string& dictated);

  // A note colour's paper: the light value, each component × 0.88 in dark.
  static QColor paper(StickyNote::Color color, Appearance appearance);
  // Text and marks on a note, in both appearances.
  static QColor ink();

 signals:
  void draftChanged();
  void draftColorChanged();
  void queryChanged();
  // `animated` as given to setEditing().
  void editingChanged(bool animated);
  void revealedChanged();
  void focusComposerRequested();
  void copiedChanged();

 private:
  struct Aim {
    std::uint64_t attempt = 0;
    std::optional<std::string> note;  // nothing: the draft
  };
  void setCopied(std::optional<std::string> id);
  bool dictationIsOurs() const;
  // Hands the draft and its colour to the store, which keeps them on disk.
  void keepDraft();

  Services services_;
  std::string draft_;
  StickyNote::Color draftColor_ = StickyNote::Color::yellow;
  std::string query_;
  std::optional<std::string> editing_;
  bool revealed_ = true;
  int focusComposer_ = 0;
  std::optional<std::string> copied_;
  std::map<std::uint64_t, std::unique_ptr<BootClock::Alarm>> copyAlarms_;
  std::uint64_t copies_ = 0;
  std::optional<Aim> aim_;
  std::shared_ptr<StickyPanelModel*> alive_ = std::make_shared<StickyPanelModel*>(this);
};

class StickyNotesPanel {
 public:
  static constexpr int kWidth = 620;
  static constexpr int kHeight = 600;
  static constexpr double kTopShare = 0.10;

  struct Services {
    AppSettings* settings = nullptr;
    std::function<QPoint()> pointer;
    static Services standard();
  };

  static StickyNotesPanel& shared();
  explicit StickyNotesPanel(Services services = Services::standard(),
                            StickyPanelModel::Services modelServices = StickyPanelModel::Services::standard());
  ~StickyNotesPanel();

  // Opens the panel or brings it forward: a given draft and colour go into
  // the composer; the search is cleared and the editor closed; a hidden
  // panel is placed anew; the cards fly in and the composer takes the
  // keyboard; with `dictate` it also toggles dictation into the draft.
  void show(const std::optional<std::string>& draft, std::optional<StickyNote::Color> color, bool dictate);
  bool isVisible() const;
  // Cancels a dictation that records or starts, closes the editor, drops
  // blank notes, writes the notes file at once and hides the panel.
  void close();

  // Where the panel's top-left corner goes: on the first screen (system
  // order) whose frame holds the pointer, else on the main one; centred, its
  // top a tenth of the usable height below the usable top. Nothing without
  // a screen.
  struct Screen {
    QRect geometry;
    QRect available;
    bool main = false;
  };
  static std::optional<QPoint> placement(QPoint pointer, const std::vector<Screen>& screens);

  StickyPanelModel& model() { return *model_; }
  QuickPanel* panel() const { return panel_; }
  StickyNotesView* view() const { return view_; }

  // Adds the text as a note without opening the panel: once it is on disk,
  // the done cue and the toast "Stuck a note: " with the text's first 40
  // characters (and "…" after a longer one), whose "Open Notes" shows the
  // panel; when it could not be written, the toast that says so
  // (SaveNotice). Nothing at all for a blank text. On the app's store, toast
  // and cues, or on given ones.
  static void saveQuietly(std::string_view text, StickyNote::Color color);
  static void saveQuietly(std::string_view text, StickyNote::Color color, StickyNoteStore& store, Toast& toast,
                          const std::function<void(SoundDesign::Sound)>& playCue);

 private:
  Services services_;
  std::unique_ptr<StickyPanelModel> model_;
  QPointer<QuickPanel> panel_;
  StickyNotesView* view_ = nullptr;
};

}  // namespace velmo
