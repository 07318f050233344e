#include "app/orb/views/prompt_field.h"

#include <QAbstractTextDocumentLayout>
#include <QEnterEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/foundation/app_settings.h"
#include "app/look/fonts.h"
#include "app/look/key_button.h"
#include "app/look/painting.h"
#include "app/look/symbol_icon.h"
#include "app/look/theme.h"
#include "app/orb/orb_session.h"
#include "app/orb/views/assistant_face.h"
#include "app/orb/views/shared_views.h"
#include "app/orb/voice_indicators.h"

namespace velmo {

namespace {

// The orb's own shortcuts, which the text field leaves to the orb even where
// the field would have a meaning for them (Ctrl+D deletes forward, Ctrl+Y
// redoes on some desktops).
bool isOrbShortcut(const QKeyEvent* e) {
  const Qt::KeyboardModifiers mods = e->modifiers() & ~Qt::KeypadModifier;
  if (!(mods & Qt::ControlModifier)) return false;
  const int key = e->key();
  if (mods == Qt::ControlModifier) {
    return key == Qt::Key_D || key == Qt::Key_N || key == Qt::Key_Y || (key >= Qt::Key_1 && key <= Qt::Key_4) ||
           key == Qt::Key_Return || key == Qt::Key_Enter;
  }
  if (mods == (Qt::ControlModifier | Qt::ShiftModifier)) return key == Qt::Key_Return || key == Qt::Key_Enter;
  if (mods == (Qt::ControlModifier | Qt::AltModifier)) return key == Qt::Key_C;
  return false;
}

std::string trimmedOf(const std::string& text, std::string_view set) {
  const auto begin = text.find_first_not_of(set);
  if (begin == std::string::npos) return {};
  const auto end = text.find_last_not_of(set);
  return text.substr(begin, end - begin + 1);
}

}  // namespace

// --- PromptEdit ------------------------------------------------------------------

PromptEdit::PromptEdit(QWidget* parent) : QTextEdit(parent) {
  setObjectName(QStringLiteral("promptEdit"));
  setAccessibleName(QStringLiteral("Ask Velmo"));
  setAcceptRichText(false);
  setFrameShape(QFrame::NoFrame);
  setFont(Fonts::system(kFontSize));
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setLineWrapMode(QTextEdit::WidgetWidth);
  setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  setTabChangesFocus(true);
  document()->setDocumentMargin(0);
  // The text area fills itself with the well's colour (its palette's base,
  // set by the well): being opaque, a keystroke repaints the text alone, not
  // the card and the well behind it.
  viewport()->setAutoFillBackground(true);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
          [this] { fitHeight(); });
  fitHeight();
}

int PromptEdit::layoutLines() const {
  int lines = 0;
  for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
    const QTextLayout* layout = block.layout();
    lines += layout && layout->lineCount() > 0 ? layout->lineCount() : 1;
  }
  return std::max(1, lines);
}

void PromptEdit::fitHeight() {
  const int lines = std::clamp(layoutLines(), 1, kMaxLines);
  const int height = int(std::ceil(QFontMetricsF(font()).lineSpacing() * lines));
  const bool changed = lines != lines_;
  lines_ = lines;
  if (height != this->height() || minimumHeight() != height) setFixedHeight(height);
  if (changed) emit linesChanged();
}

QSize PromptEdit::sizeHint() const {
  return {200, int(std::ceil(QFontMetricsF(font()).lineSpacing() * lines_))};
}

QSize PromptEdit::minimumSizeHint() const { return {40, sizeHint().height()}; }

bool PromptEdit::event(QEvent* event) {
  if (event->type() == QEvent::ShortcutOverride && isOrbShortcut(static_cast<QKeyEvent*>(event))) {
    // Not taken here: the orb's shortcut runs.
    event->ignore();
    return true;
  }
  if (event->type() == QEvent::KeyPress) {
    // Tab completes the highlighted command here, before the orb's Tab
    // order would take the key on to its next control.
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Tab && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier && onTab && onTab()) {
      event->accept();
      return true;
    }
  }
  return QTextEdit::event(event);
}

void PromptEdit::keyPressEvent(QKeyEvent* event) {
  const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
  if (isOrbShortcut(event)) {
    // A shortcut whose control is not on screen does nothing.
    event->ignore();
    return;
  }
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (mods == Qt::ShiftModifier) {
        insertPlainText(QStringLiteral("\n"));
        return;
      }
      if (mods == Qt::NoModifier) {
        if (onReturn) onReturn();
        return;
      }
      event->ignore();
      return;
    case Qt::Key_Up:
      if (mods == Qt::NoModifier && onUp && onUp()) return;
      break;
    case Qt::Key_Down:
      if (mods == Qt::NoModifier && onDown && onDown()) return;
      break;
    default:
      break;
  }
  QTextEdit::keyPressEvent(event);
}

void PromptEdit::focusInEvent(QFocusEvent* event) {
  QTextEdit::focusInEvent(event);
  emit focusChanged(true);
}

void PromptEdit::focusOutEvent(QFocusEvent* event) {
  QTextEdit::focusOutEvent(event);
  emit focusChanged(false);
}

void PromptEdit::resizeEvent(QResizeEvent* event) {
  QTextEdit::resizeEvent(event);
  fitHeight();
}

void PromptEdit::insertFromMimeData(const QMimeData* source) {
  // Pasted text arrives as plain text, whatever else came with it.
  if (source && source->hasText()) insertPlainText(source->text());
}

// --- PromptField -------------------------------------------------------------------

PromptField::PromptField(OrbSession& session, AppSettings& settings, bool snapshot, QWidget* parent)
    : QWidget(parent),
      session_(session),
      settings_(settings),
      snapshot_(snapshot),
      edit_(new PromptEdit(this)),
      static_(new QLabel(this)),
      voice_(new VoiceActivity(session.recorder(), std::nullopt, std::nullopt, this)),
      talk_(new KeyButton(QString(), false, this)),
      mic_(new KeyButton(QString(), false, this)),
      send_(new IconKeyButton(QStringLiteral("arrow.up"), 30, this)),
      rule_(new ActivityRule(ActivityRule::State::idle, this)) {
  setObjectName(QStringLiteral("promptWell"));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* row = new QHBoxLayout;
  row->setContentsMargins(14, 8, 8, 5);
  row->setSpacing(8);
  static_->setTextFormat(Qt::PlainText);
  static_->setWordWrap(true);
  static_->setFont(Fonts::system(PromptEdit::kFontSize));
  static_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  static_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  row->addWidget(edit_, 1, Qt::AlignVCenter);
  row->addWidget(static_, 1, Qt::AlignVCenter);
  row->addWidget(voice_, 1, Qt::AlignVCenter);
  row->addWidget(talk_, 0, Qt::AlignVCenter);
  row->addWidget(mic_, 0, Qt::AlignVCenter);
  row->addWidget(send_, 0, Qt::AlignVCenter);
  column->addLayout(row);
  auto* ruleRow = new QHBoxLayout;
  ruleRow->setContentsMargins(12, 0, 12, 4);
  ruleRow->addWidget(rule_);
  column->addLayout(ruleRow);

  // The keys: only the text field takes the keyboard.
  for (QAbstractButton* button : {static_cast<QAbstractButton*>(talk_), static_cast<QAbstractButton*>(mic_),
                                  static_cast<QAbstractButton*>(send_)})
    button->setFocusPolicy(Qt::NoFocus);

  talk_->setObjectName(QStringLiteral("talkButton"));
  talk_->setAccessibleName(QStringLiteral("Talk with Velmo"));
  talk_->setToolTip(QStringLiteral("Talk with Velmo: it listens, answers aloud, and listens again (/talk)"));
  talk_->setContent(QSizeF(8, 18), [](QPainter& p, const QRectF& content, const QColor& fg) {
    const QRectF frame(content.center().x() - 9, content.center().y() - 9, 18, 18);
    SymbolIcon::paint(p, frame, "bubble.left.and.bubble.right", 13, fg, QFont::Medium);
  });
  connect(talk_, &QAbstractButton::clicked, this, [this] {
    if (session_.isConversing()) {
      session_.endConversation();
    } else {
      session_.beginConversation();
    }
  });

  mic_->setObjectName(QStringLiteral("micButton"));
  mic_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_D));
  mic_->setContent(QSizeF(6, 18), [this](QPainter& p, const QRectF& content, const QColor& fg) {
    const QRectF frame(content.center().x() - 8, content.center().y() - 9, 16, 18);
    if (session_.isListening()) {
      p.fillRect(QRectF(frame.center().x() - 5, frame.center().y() - 5, 10, 10), Theme::signal.in(mic_));
    } else {
      SymbolIcon::paint(p, frame, "mic", 14, fg, QFont::Medium);
    }
  });
  connect(mic_, &QAbstractButton::clicked, this, [this] {
    if (session_.isListening()) {
      session_.finishRecording(settings_.sendAfterDictation());
    } else {
      session_.startRecording();
    }
  });

  send_->setObjectName(QStringLiteral("sendButton"));
  connect(send_, &QAbstractButton::clicked, this, [this] {
    if (session_.isRunning()) {
      session_.stop();
    } else {
      session_.submitDraft();
    }
  });

  edit_->onReturn = [this] {
    submit();
    return true;
  };
  edit_->onUp = [this] { return moveHighlight(-1); };
  edit_->onDown = [this] { return moveHighlight(1); };
  edit_->onTab = [this] { return completeHighlighted(); };
  connect(edit_, &QTextEdit::textChanged, this, [this] {
    if (syncing_) return;
    syncing_ = true;
    session_.setDraft(edit_->toPlainText().toStdString());
    syncing_ = false;
  });
  connect(edit_, &PromptEdit::focusChanged, this, [this](bool focused) {
    focused_ = focused;
    follow();
    emit focusChanged(focused);
  });

  connect(&session_, &OrbSession::draftChanged, this, &PromptField::followDraft);
  for (auto signal : {&OrbSession::isRunningChanged, &OrbSession::isTranscribingChanged,
                      &OrbSession::transcriptionNoteChanged, &OrbSession::isListeningChanged,
                      &OrbSession::isConversingChanged, &OrbSession::turnsChanged})
    connect(&session_, signal, this, &PromptField::follow);

  edit_->setPlainText(QString::fromStdString(session_.draft()));
  followDraft();
  recolor();
}

char PromptField::commandPrefix(const std::string& draft) {
  const std::string trimmed = trimmedOf(draft, " \t");
  return !trimmed.empty() && trimmed.front() == '@' ? '@' : '/';
}

char PromptField::commandPrefix() const { return commandPrefix(session_.draft()); }

void PromptField::setSlashIndex(int index) {
  if (slashIndex_ == index) return;
  slashIndex_ = index;
  emit highlightChanged();
}

std::optional<std::size_t> PromptField::highlightedIndex() const {
  if (suggestions_.empty()) return std::nullopt;
  return std::min<std::size_t>(suggestions_.size() - 1, static_cast<std::size_t>(std::max(0, slashIndex_)));
}

std::optional<SlashCommand> PromptField::highlightedCommand() const {
  if (const auto index = highlightedIndex()) return suggestions_[*index];
  return std::nullopt;
}

QString PromptField::placeholder() const {
  if (!session_.turns().empty()) return QStringLiteral("Follow up…");
  if (session_.context().hasSelection()) return QStringLiteral("Ask about the selection…");
  return QStringLiteral("Ask anything…");
}

void PromptField::submit() {
  if (const auto command = highlightedCommand()) session_.setDraft(std::string(1, commandPrefix()) + command->name);
  session_.submitDraft();
}

bool PromptField::moveHighlight(int step) {
  if (suggestions_.empty()) return false;
  const int n = int(suggestions_.size());
  const int h = int(*highlightedIndex());
  setSlashIndex(((h + step) % n + n) % n);
  return true;
}

bool PromptField::completeHighlighted() {
  const auto command = highlightedCommand();
  if (!command) return false;
  session_.setDraft(std::string(1, commandPrefix()) + command->name + " ");
  return true;
}

void PromptField::runSuggestion(std::size_t index) {
  if (index >= suggestions_.size()) return;
  const SlashCommand command = suggestions_[index];
  session_.setDraft(std::string(1, commandPrefix()) + command.name);
  session_.submitDraft();
}

void PromptField::focusPrompt() {
  if (edit_->isVisible()) edit_->setFocus(Qt::OtherFocusReason);
}

void PromptField::followDraft() {
  const std::string& draft = session_.draft();
  if (!syncing_) {
    // The draft was set from elsewhere (a completed command, a sent
    // question, dictation): show it, with the cursor at its end.
    const QString text = QString::fromStdString(draft);
    if (edit_->toPlainText() != text) {
      syncing_ = true;
      edit_->setPlainText(text);
      edit_->moveCursor(QTextCursor::End);
      syncing_ = false;
    }
  }
  // Only a command name being typed can have suggestions: the full lists
  // are not even looked at for anything else.
  std::vector<SlashCommand> next;
  // A command name holds no space or line break: anything longer is text.
  const bool word = draft.find_first_of(" \n") == std::string::npos;
  const char prefix = word ? commandPrefix(draft) : '/';
  if (word && !draft.empty() && draft.front() == prefix) {
    const std::string_view p(&prefix, 1);
    if (prefix == '@') {
      next = SlashCommands::suggestions(draft, session_.assistantCommands(), p, kSuggestionLimit);
    } else {
      next = SlashCommands::suggestions(draft, session_.slashCommands(), p, kSuggestionLimit);
    }
  }
  const bool changed = next != suggestions_;
  suggestions_ = std::move(next);
  const bool moved = slashIndex_ != 0;
  slashIndex_ = 0;
  if (changed) emit suggestionsChanged();
  if (changed || moved) emit highlightChanged();
  followSend();
}

void PromptField::keyPressEvent(QKeyEvent* event) {
  const QString text = event->text();
  const bool letters = !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) { return c.isPrint(); });
  if (edit_->isHidden() && letters && (event->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier)) == 0) {
    QTextCursor cursor = edit_->textCursor();
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text);
    edit_->setTextCursor(cursor);
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

void PromptField::follow() {
  const bool listening = session_.isListening();
  const bool transcribing = session_.isTranscribing();
  const bool running = session_.isRunning();
  const bool voice = listening || transcribing;

  voice_->setTranscribingNote(transcribing ? std::optional<std::string>(session_.transcriptionNote().value_or(
                                                 "Transcribing"))
                                           : std::nullopt);
  voice_->setVisible(voice);
  const bool wasHidden = edit_->isHidden();
  // Hidden with the keyboard, the field would hand it to the next key of
  // its window, where letters typed on are lost and a space presses the
  // key: the field around it keeps the keyboard, and the letters.
  if (voice && edit_->hasFocus()) setFocus(Qt::OtherFocusReason);
  edit_->setVisible(!voice && !snapshot_);
  // Hidden while the user spoke, the field gave the keyboard up to nothing
  // in its window, or to the first key the window found: shown again, it
  // takes it back, so what is typed next (and what the open shortcut held
  // while it was down) lands in it. Only then, and never from another field
  // that takes text: a field that merely lost the keyboard leaves it where
  // it went.
  if (wasHidden && edit_->isVisible() && !edit_->hasFocus()) {
    const QWidget* holder = window()->focusWidget();
    if (holder == nullptr || !holder->isVisible() || !holder->testAttribute(Qt::WA_InputMethodEnabled))
      edit_->setFocus(Qt::OtherFocusReason);
  }
  static_->setVisible(!voice && snapshot_);
  edit_->setPlaceholderText(placeholder());

  talk_->setVisible(!running && !transcribing && !session_.isConversing());
  mic_->setVisible(!running && !transcribing);
  mic_->setToolTip(listening ? QStringLiteral("Stop and transcribe (Ctrl+D)")
                             : QStringLiteral("Dictate (Ctrl+D), or hold the hotkey"));
  mic_->setAccessibleName(listening ? QStringLiteral("Stop and transcribe") : QStringLiteral("Dictate"));
  mic_->update();

  rule_->setState(listening               ? ActivityRule::State::listening
                  : transcribing || running ? ActivityRule::State::working
                  : focused_                ? ActivityRule::State::focused
                                            : ActivityRule::State::idle);
  if (listening != shownListening_) {
    shownListening_ = listening;
    update();  // the border
  }
  followSend();
}

void PromptField::followSend() {
  // Called at every keystroke: only what changed is touched.
  const bool running = session_.isRunning();
  const bool empty = session_.draft().find_first_not_of(" \t\n\r\v\f") == std::string::npos;
  const QString symbol = running ? QStringLiteral("stop.fill") : QStringLiteral("arrow.up");
  if (send_->symbol() != symbol) send_->setSymbol(symbol);
  send_->setActive(!empty || running);
  if (send_->isEnabled() != (running || !empty)) send_->setEnabled(running || !empty);
  const QString tip = running ? QStringLiteral("Stop") : QStringLiteral("Send (Return)");
  if (send_->toolTip() != tip) {
    send_->setToolTip(tip);
    send_->setAccessibleName(running ? QStringLiteral("Stop") : QStringLiteral("Send"));
  }
  if (snapshot_) {
    const bool none = session_.draft().empty();
    static_->setText(none ? placeholder() : QString::fromStdString(session_.draft()));
    QPalette p = static_->palette();
    p.setColor(QPalette::WindowText, Theme::ink.in(this, none ? 0.35 : 1.0));
    static_->setPalette(p);
  }
}

void PromptField::recolor() {
  QPalette p = edit_->palette();
  for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    p.setColor(group, QPalette::Text, Theme::ink.in(this));
    p.setColor(group, QPalette::PlaceholderText, Theme::ink.in(this, 0.35));
    p.setColor(group, QPalette::Base, Theme::well.in(this));
  }
  edit_->setPalette(p);
  follow();
}

void PromptField::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // The field's own palette is set on its children only, so this does not
  // come back here.
  if (event->type() == QEvent::PaletteChange) recolor();
}

void PromptField::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r = rect();
  Paint::fillRounded(p, r, kRadius, Theme::well.in(this));
  p.fillRect(QRectF(10, 2, std::max<qreal>(0, r.width() - 20), 3), Theme::ink.in(this, 0.08));
  Paint::strokeInside(p, r, kRadius, session_.isListening() ? Theme::signal.in(this) : Theme::edge.in(this), kBorder);
}

// --- SuggestionList --------------------------------------------------------------------

namespace {

// One suggestion: icon, prefixed name, detail and, when highlighted, the
// Return hint, on a rounded highlight.
class SuggestionRow : public QAbstractButton {
 public:
  SuggestionRow(PromptField& field, const SlashCommand& command, char prefix, std::optional<AvatarCharacter> face,
                std::size_t index, QWidget* parent)
      : QAbstractButton(parent), field_(field), command_(command), prefix_(prefix), face_(face), index_(index) {
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAttribute(Qt::WA_Hover);
    setAccessibleName(QString(QChar(prefix)) + QString::fromStdString(command.name));
    connect(this, &QAbstractButton::clicked, this, [this] { field_.runSuggestion(index_); });
  }

  bool highlighted() const {
    const auto h = field_.highlightedIndex();
    return h && *h == index_;
  }

  QSize sizeHint() const override {
    const qreal h = std::max<qreal>(18, std::ceil(QFontMetricsF(nameFont()).height()));
    return {200, int(std::ceil(h)) + 10};
  }

 protected:
  void enterEvent(QEnterEvent* event) override {
    field_.setSlashIndex(int(index_));
    QAbstractButton::enterEvent(event);
  }

  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = rect();
    const bool on = highlighted();
    if (on) Paint::fillRounded(p, r, 8, Theme::ink.in(this, 0.07));
    const QRectF content = r.adjusted(8, 5, -8, -5);
    qreal x = content.left();
    const QRectF icon(x, content.center().y() - 9, 18, 18);
    if (face_) {
      AssistantFace::paint(p, icon, *face_, Theme::appearanceOf(this) == Appearance::dark);
    } else {
      SymbolIcon::paint(p, icon, command_.symbol, 12, Theme::ink.in(this, 0.6));
    }
    x = icon.right() + 10;
    // Right to left: the Return hint, then the name, then the detail in the rest.
    qreal right = content.right();
    if (on) {
      const QFont hintFont = Fonts::system(11);
      const QString hint = QStringLiteral("Return");
      const qreal w = QFontMetricsF(hintFont).horizontalAdvance(hint);
      p.setFont(hintFont);
      p.setPen(Theme::ink.in(this, 0.4));
      p.drawText(QRectF(right - w, content.top(), w, content.height()), Qt::AlignVCenter | Qt::AlignRight, hint);
      right -= w + 8;
    } else {
      right -= 8;
    }
    const QFont name = nameFont();
    const QString nameText = QString(QChar(prefix_)) + QString::fromStdString(command_.name);
    const QFontMetricsF nameMetrics(name);
    const QString shownName = nameMetrics.elidedText(nameText, Qt::ElideRight, std::max<qreal>(0, right - x));
    p.setFont(name);
    p.setPen(Theme::ink.in(this));
    p.drawText(QRectF(x, content.top(), right - x, content.height()), Qt::AlignVCenter | Qt::AlignLeft, shownName);
    x += nameMetrics.horizontalAdvance(shownName) + 10;
    if (x < right) {
      const QFont detailFont = Fonts::system(12);
      const QString detail =
          QFontMetricsF(detailFont).elidedText(QString::fromStdString(command_.detail), Qt::ElideRight, right - x);
      p.setFont(detailFont);
      p.setPen(Theme::ink.in(this, 0.5));
      p.drawText(QRectF(x, content.top(), right - x, content.height()), Qt::AlignVCenter | Qt::AlignLeft, detail);
    }
  }

 private:
  static QFont nameFont() { return Fonts::monospaced(13, QFont::Medium); }

  PromptField& field_;
  SlashCommand command_;
  char prefix_;
  std::optional<AvatarCharacter> face_;
  std::size_t index_;
};

}  // namespace

SuggestionList::SuggestionList(PromptField& field, AppSettings& settings, QWidget* parent)
    : QWidget(parent), field_(field), settings_(settings), rowsBox_(new QWidget(this)),
      hint_(new ThemedLabel(QString(), 11, QFont::Normal, Theme::ink, 0.4, this)) {
  setObjectName(QStringLiteral("suggestionList"));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(kRowSpacing);
  auto* rows = new QVBoxLayout(rowsBox_);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(kRowSpacing);
  column->addWidget(rowsBox_);
  hint_->setContentsMargins(8, 2, 8, 0);
  column->addWidget(hint_);
  connect(&field_, &PromptField::suggestionsChanged, this, &SuggestionList::rebuild);
  connect(&field_, &PromptField::highlightChanged, this, &SuggestionList::followHighlight);
  rebuild();
}

QString SuggestionList::hint(char prefix) {
  return prefix == '@' ? QStringLiteral("↑↓ to choose · Return to switch · Tab to ask it something")
                       : QStringLiteral("↑↓ to choose · Return to run · Tab to add text after it");
}

QString SuggestionList::hintText() const { return hint_->text(); }

std::vector<QWidget*> SuggestionList::rows() const { return rows_; }

void SuggestionList::rebuild() {
  for (QWidget* row : rows_) {
    row->hide();
    row->deleteLater();
  }
  rows_.clear();
  auto* layout = static_cast<QVBoxLayout*>(rowsBox_->layout());
  while (QLayoutItem* item = layout->takeAt(0)) delete item;
  const char prefix = field_.commandPrefix();
  const auto& suggestions = field_.suggestions();
  for (std::size_t i = 0; i < suggestions.size(); ++i) {
    const SlashCommand& command = suggestions[i];
    std::optional<AvatarCharacter> face;
    if (command.kind.kase == SlashCommand::Kind::Case::assistant) {
      for (const Assistant& assistant : settings_.assistants()) {
        if (assistant.id == command.kind.payload) {
          face = avatar_character::fromStored(assistant.character);
          break;
        }
      }
    }
    auto* row = new SuggestionRow(field_, command, prefix, face, i, rowsBox_);
    layout->addWidget(row);
    rows_.push_back(row);
  }
  hint_->setText(hint(prefix));
  updateGeometry();
}

void SuggestionList::followHighlight() {
  for (QWidget* row : rows_) row->update();
}

}  // namespace velmo
