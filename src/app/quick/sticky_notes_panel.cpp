#include "app/quick/sticky_notes_panel.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <cmath>

#include "app/foundation/app_settings.h"
#include "app/foundation/async_wait.h"
#include "app/foundation/save_notice.h"
#include "app/foundation/sound_player.h"
#include "app/foundation/toast.h"
#include "app/quick/note_dictation.h"
#include "app/quick/quick_panel.h"
#include "app/quick/sticky_note_store.h"
#include "app/quick/sticky_notes_view.h"
#include "core/text.h"
#include "platform/pasteboard.h"

namespace velmo {

// --- StickyPanelModel -------------------------------------------------------------------

StickyPanelModel::Services StickyPanelModel::Services::standard() {
  Services s;
  s.store = &StickyNoteStore::shared();
  s.dictation = &NoteDictation::shared();
  s.clock = &BootClock::system();
  s.playCue = [](SoundDesign::Sound sound) { SoundPlayer::shared().play(sound); };
  s.putOnClipboard = [](const std::string& text) {
    Pasteboard& pasteboard = Pasteboard::general();
    pasteboard.clearContents();
    pasteboard.writeString(text);
  };
  return s;
}

StickyPanelModel::StickyPanelModel(Services services, QObject* parent)
    : QObject(parent), services_(std::move(services)) {
  // The draft is kept by the store, so it outlives a quit; one it read from
  // its file shows in the composer unless something was typed there first.
  if (services_.store == nullptr) return;
  const auto takeStored = [this] {
    const StickyNoteStore::Draft& stored = services_.store->draft();
    if (!draft_.empty() || (stored.text == draft_ && stored.color == draftColor_)) return;
    draft_ = stored.text;
    draftColor_ = stored.color;
    emit draftChanged();
    emit draftColorChanged();
  };
  takeStored();
  connect(services_.store, &StickyNoteStore::draftChanged, this, takeStored);
}

StickyPanelModel::~StickyPanelModel() = default;

void StickyPanelModel::setDraft(std::string draft) {
  if (draft == draft_) return;
  draft_ = std::move(draft);
  keepDraft();
  emit draftChanged();
}

void StickyPanelModel::setDraftColor(StickyNote::Color color) {
  if (color == draftColor_) return;
  draftColor_ = color;
  keepDraft();
  emit draftColorChanged();
}

void StickyPanelModel::keepDraft() {
  if (services_.store != nullptr) services_.store->setDraft({draft_, draftColor_});
}

void StickyPanelModel::setQuery(std::string query) {
  if (query == query_) return;
  query_ = std::move(query);
  emit queryChanged();
}

void StickyPanelModel::setEditing(std::optional<std::string> id, bool animated) {
  if (id == editing_) return;
  editing_ = std::move(id);
  emit editingChanged(animated);
}

void StickyPanelModel::setRevealed(bool revealed) {
  if (revealed == revealed_) return;
  revealed_ = revealed;
  emit revealedChanged();
}

void StickyPanelModel::requestComposerFocus() {
  ++focusComposer_;
  emit focusComposerRequested();
}

void StickyPanelModel::setCopied(std::optional<std::string> id) {
  if (id == copied_) return;
  copied_ = std::move(id);
  emit copiedChanged();
}

void StickyPanelModel::stick() {
  if (!store().add(draft_, draftColor_)) return;
  if (services_.playCue) services_.playCue(SoundDesign::Sound::done);
  setDraft({});
}

void StickyPanelModel::copy(const StickyNote& note) {
  if (services_.putOnClipboard) services_.putOnClipboard(note.text);
  if (services_.playCue) services_.playCue(SoundDesign::Sound::copy);
  setCopied(note.id);
  if (services_.clock == nullptr) return;
  // Each copy clears its own mark 1.4 s later, and only while the mark is
  // still its note's: a later copy of another note keeps its full time.
  const std::uint64_t copy = ++copies_;
  std::weak_ptr<StickyPanelModel*> alive = alive_;
  copyAlarms_[copy] = services_.clock->schedule(services_.clock->now() + copiedFor, [alive, copy, id = note.id] {
    const auto model = alive.lock();
    if (!model) return;
    StickyPanelModel* self = *model;
    if (self->copied_ == id) self->setCopied(std::nullopt);
    QTimer::singleShot(0, self, [self, copy] { self->copyAlarms_.erase(copy); });
  });
}

std::string StickyPanelModel::joined(const std::string& existing, const std::string& dictated) {
  if (existing.empty()) return dictated;
  if (existing.back() == '\n') return existing + dictated;
  return existing + " " + dictated;
}

void StickyPanelModel::dictateIntoDraft() {
  NoteDictation& dictation = this->dictation();
  if (dictation.isActive()) {
    dictation.stop();
    return;
  }
  std::weak_ptr<StickyPanelModel*> alive = alive_;
  const std::optional<std::uint64_t> attempt = dictation.start([alive](std::string text) {
    const auto model = alive.lock();
    if (!model) return;
    (*model)->setDraft(joined((*model)->draft_, text));
  });
  if (attempt) aim_ = Aim{*attempt, std::nullopt};
}

void StickyPanelModel::dictateInto(const std::string& id) {
  NoteDictation& dictation = this->dictation();
  if (dictation.isActive()) {
    dictation.stop();
    return;
  }
  StickyNoteStore* store = &this->store();
  QPointer<StickyNoteStore> guard(store);
  const std::optional<std::uint64_t> attempt = dictation.start([guard, id](std::string text) {
    if (!guard) return;
    guard->update(id, [&text](StickyNote& note) { note.text = joined(note.text, text); });
  });
  if (attempt) aim_ = Aim{*attempt, id};
}

bool StickyPanelModel::dictationIsOurs() const {
  return aim_ && aim_->attempt == dictation().attempt() && dictation().isActive();
}

void StickyPanelModel::deleteNote(const std::string& id) {
  if (dictationIsOurs() && aim_->note == id) dictation().cancel();
  store().deleteNote(id);
}

void StickyPanelModel::finishBoardDictation() {
  if (dictationIsOurs()) dictation().stop();
}

QColor StickyPanelModel::paper(StickyNote::Color color, Appearance appearance) {
  double r = 1, g = 1, b = 1;
  switch (color) {
    case StickyNote::Color::yellow:
      r = 0.99, g = 0.91, b = 0.56;
      break;
    case StickyNote::Color::pink:
      r = 0.98, g = 0.79, b = 0.83;
      break;
    case StickyNote::Color::blue:
      r = 0.75, g = 0.86, b = 0.97;
      break;
    case StickyNote::Color::green:
      r = 0.79, g = 0.91, b = 0.72;
      break;
    case StickyNote::Color::orange:
      r = 0.99, g = 0.82, b = 0.63;
      break;
    case StickyNote::Color::purple:
      r = 0.86, g = 0.81, b = 0.96;
      break;
  }
  if (appearance == Appearance::dark) r *= 0.88, g *= 0.88, b *= 0.88;
  return QColor::fromRgbF(float(r), float(g), float(b));
}

QColor StickyPanelModel::ink() { return QColor::fromRgbF(0.13f, 0.12f, 0.10f); }

// --- StickyNotesPanel -------------------------------------------------------------------

StickyNotesPanel::Services StickyNotesPanel::Services::standard() {
  Services s;
  s.settings = &AppSettings::shared();
  s.pointer = [] { return QCursor::pos(); };
  return s;
}

StickyNotesPanel& StickyNotesPanel::shared() {
  static StickyNotesPanel* panel = new StickyNotesPanel;
  return *panel;
}

StickyNotesPanel::StickyNotesPanel(Services services, StickyPanelModel::Services modelServices)
    : services_(std::move(services)), model_(std::make_unique<StickyPanelModel>(std::move(modelServices))) {}

StickyNotesPanel::~StickyNotesPanel() { delete panel_.data(); }

std::optional<QPoint> StickyNotesPanel::placement(QPoint pointer, const std::vector<Screen>& screens) {
  const Screen* target = nullptr;
  for (const Screen& screen : screens) {
    if (screen.geometry.contains(pointer)) {
      target = &screen;
      break;
    }
  }
  if (target == nullptr) {
    for (const Screen& screen : screens)
      if (screen.main) target = &screen;
  }
  if (target == nullptr) return std::nullopt;
  const QRect v = target->available;
  const double x = v.x() + v.width() / 2.0 - kWidth / 2.0;
  const double y = v.y() + kTopShare * v.height();
  return QPoint(int(std::lround(x)), int(std::lround(y)));
}

void StickyNotesPanel::show(const std::optional<std::string>& draft, std::optional<StickyNote::Color> color,
                            bool dictate) {
  if (draft) model_->setDraft(*draft);
  if (color) model_->setDraftColor(*color);
  model_->setEditing(std::nullopt, false);
  model_->setQuery({});
  if (!panel_) {
    StickyNotesView::Services board = StickyNotesView::Services::standard();
    board.closePanel = [this] { close(); };
    view_ = new StickyNotesView(*model_, model_->store(), *services_.settings, board);
    panel_ = new QuickPanel(view_, QSize(kWidth, kHeight), QStringLiteral("velmoStickyNotes"), *services_.settings);
    QuickPanel* panel = panel_;
    std::function<QPoint()> pointer = services_.pointer;
    // A visible panel stays where it is.
    panel_->placer = [panel, pointer]() -> std::optional<QPoint> {
      if (panel->isVisible()) return std::nullopt;
      std::vector<Screen> screens;
      QScreen* primary = QGuiApplication::primaryScreen();
      for (QScreen* screen : QGuiApplication::screens())
        screens.push_back({screen->geometry(), screen->availableGeometry(), screen == primary});
      return placement(pointer ? pointer() : QCursor::pos(), screens);
    };
    // Hidden unseen because another app became active: nothing shows that
    // the board's microphone still records, so it stops, keeping what was said.
    StickyPanelModel* model = model_.get();
    panel_->onAutoHide = [model] { model->finishBoardDictation(); };
  }
  model_->setRevealed(false);
  panel_->present();
  model_->setRevealed(true);
  model_->requestComposerFocus();
  if (dictate) model_->dictateIntoDraft();
}

bool StickyNotesPanel::isVisible() const { return panel_ && panel_->isVisible(); }

void StickyNotesPanel::close() {
  NoteDictation& dictation = model_->dictation();
  if (dictation.isActive()) dictation.cancel();
  model_->setEditing(std::nullopt, false);
  StickyNoteStore& store = model_->store();
  store.removeEmpty();
  store.saveNow();
  if (panel_) panel_->orderOut();
}

void StickyNotesPanel::saveQuietly(std::string_view text, StickyNote::Color color) {
  saveQuietly(text, color, StickyNoteStore::shared(), Toast::shared(),
              [](SoundDesign::Sound sound) { SoundPlayer::shared().play(sound); });
}

void StickyNotesPanel::saveQuietly(std::string_view text, StickyNote::Color color, StickyNoteStore& store,
                                   Toast& toast, const std::function<void(SoundDesign::Sound)>& playCue) {
  constexpr std::size_t shown = 40;
  std::string message = "Stuck a note: " + text::graphemePrefix(text, shown);
  if (text::graphemeCount(text) > shown) message += "…";
  // Said (and heard) once the note is on disk; a note that could not be
  // written says that instead.
  QPointer<Toast> shownIn(&toast);
  auto told = [shownIn, playCue, message](const std::optional<std::string>& failure) {
    postToGui([shownIn, playCue, message, failure] {
      if (failure) {
        SaveNotice::shared().remind();
        return;
      }
      if (playCue) playCue(SoundDesign::Sound::done);
      if (!shownIn) return;
      shownIn->show(QString::fromStdString(message), QStringLiteral("note.text"), false, 3.0,
                    Toast::Action{QStringLiteral("Open Notes"),
                                  [] { StickyNotesPanel::shared().show(std::nullopt, std::nullopt, false); }});
    });
  };
  store.add(text, color, std::move(told));
}

}  // namespace velmo
