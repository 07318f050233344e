#include "app/canvas/canvas_view.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QPointer>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>
#include <memory>

#include "app/canvas/canvas_model.h"
#include "app/foundation/app_settings.h"
#include "app/look/fonts.h"
#include "app/look/held_keys.h"
#include "app/look/key_button.h"
#include "app/look/painting.h"
#include "app/look/small_views.h"
#include "app/look/symbol_icon.h"
#include "app/look/theme.h"
#include "app/orb/views/view_styles.h"
#include "core/text.h"

namespace velmo {

namespace {

// The request bar's shape: ink at 5 % in a rounded rectangle.
class RequestBar : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    Paint::fillRounded(p, QRectF(rect()), CanvasView::kBarRadius, Theme::ink.in(this, CanvasView::kBarOpacity));
  }
};

// The warning symbol before the error text.
class ErrorRow : public QWidget {
 public:
  explicit ErrorRow(QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    const int symbol = int(std::ceil(SymbolIcon::boxSide(ViewStyle::kCalloutSize)));
    layout->setContentsMargins(CanvasView::kEditorHorizontalPadding + symbol + 6, 0,
                               CanvasView::kEditorHorizontalPadding, 0);
    label = new QLabel(this);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(ViewStyle::callout());
    layout->addWidget(label);
  }
  QLabel* label;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal side = SymbolIcon::boxSide(ViewStyle::kCalloutSize);
    const qreal line = QFontMetricsF(ViewStyle::callout()).height();
    SymbolIcon::paint(p, QRectF(CanvasView::kEditorHorizontalPadding, (line - side) / 2, side, side),
                      "exclamationmark.triangle", ViewStyle::kCalloutSize, Theme::signal.in(this));
  }
};

int wordsIn(const QString& text) {
  int words = 0;
  bool inWord = false;
  for (const char32_t c : text.toUcs4()) {
    const bool space = text::isWhiteSpace(c);
    if (!space && !inWord) ++words;
    inWord = !space;
  }
  return words;
}

bool isBlank(QChar c) { return text::isNewline(c.unicode()); }

}  // namespace

// What the model says of the editor's text (its words, whether it reads as
// code), kept as the text changes at the cost of what changed rather than of
// the document: each block carries its own word count and takes it away with
// it when it goes, and only the first forty lines, which alone decide whether
// the text reads as code, are read again, when an edit falls among them.
class CanvasView::TextFacts : public QObject {
 public:
  explicit TextFacts(QTextDocument* document) : QObject(document), document_(document) {
    connect(document, &QTextDocument::contentsChange, this, &TextFacts::changed);
    changed(0, 0, document->characterCount());
  }

  int words() const { return int(*words_); }
  bool code() const { return code_; }

 private:
  struct Count : QTextBlockUserData {
    explicit Count(std::shared_ptr<long> total) : total(std::move(total)) {}
    ~Count() override { *total -= words; }
    std::shared_ptr<long> total;
    long words = 0;
  };

  void changed(int position, int, int added) {
    QTextBlock block = document_->findBlock(position);
    const QTextBlock last = document_->findBlock(position + added);
    for (; block.isValid(); block = block.next()) {
      auto* count = static_cast<Count*>(block.userData());
      if (count == nullptr) {
        count = new Count(words_);
        block.setUserData(count);
      }
      const long words = wordsIn(block.text());
      *words_ += words - count->words;
      count->words = words;
      if (block == last) break;
    }
    if (position <= headEnd_) readHead();
  }

  // The blocks up to the fortieth with more than line breaks in it, as the
  // model's plain text has them.
  void readHead() {
    QString head;
    int lines = 0;
    headEnd_ = INT_MAX;
    for (QTextBlock block = document_->begin(); block.isValid(); block = block.next()) {
      if (lines == 40) {
        headEnd_ = block.position();
        break;
      }
      const QString text = block.text();
      if (!std::all_of(text.begin(), text.end(), isBlank)) ++lines;
      if (block != document_->begin()) head += QLatin1Char('\n');
      head += text;
    }
    head.replace(QChar::Nbsp, QLatin1Char(' '));
    code_ = CanvasModel::readsAsCode(head.toStdString());
  }

  QTextDocument* document_;
  std::shared_ptr<long> words_ = std::make_shared<long>(0);
  bool code_ = false;
  int headEnd_ = INT_MAX;
};

CanvasView::CanvasView(CanvasModel& model, AppSettings& settings, QWidget* parent)
    : QWidget(parent), model_(model), settings_(settings) {
  // A held "Insert in …" shortcut inserts once.
  HeldKeys::watch();
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  // Header.
  auto* header = new QWidget(this);
  header->setFixedHeight(kHeaderHeight);
  auto* headerRow = new QHBoxLayout(header);
  headerRow->setContentsMargins(kHeaderPadding, 0, kHeaderPadding, 0);
  headerRow->setSpacing(kHeaderSpacing);
  headerRow->addWidget(new Legend(QStringLiteral("Canvas"), header), 0, Qt::AlignVCenter);
  words_ = new QLabel(header);
  words_->setTextFormat(Qt::PlainText);
  words_->setFont(ViewStyle::caption());
  headerRow->addWidget(words_, 0, Qt::AlignVCenter);
  headerRow->addStretch(1);
  undo_ = new KeyButton(QStringLiteral("Undo Revision"), false, header);
  save_ = new KeyButton(QStringLiteral("Save…"), false, header);
  copy_ = new KeyButton(QStringLiteral("Copy"), false, header);
  insert_ = new KeyButton(QString(), true, header);
  insert_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return));
  for (KeyButton* key : {undo_, save_, copy_, insert_}) headerRow->addWidget(key, 0, Qt::AlignVCenter);
  column->addWidget(header);

  // Editor.
  auto* editorBox = new QVBoxLayout;
  editorBox->setContentsMargins(kEditorHorizontalPadding, kEditorVerticalPadding, kEditorHorizontalPadding,
                                kEditorVerticalPadding);
  editor_ = new QPlainTextEdit(this);
  editor_->setFrameShape(QFrame::NoFrame);
  editor_->setAccessibleName(QStringLiteral("Draft"));
  editor_->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; border: none; }"));
  editor_->viewport()->setAutoFillBackground(false);
  editor_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  // Tab types a tab into the document (code needs them); Ctrl+Tab and
  // Ctrl+Shift+Tab take the keyboard on to the keys and the request field,
  // as in the desktop's other text views.
  editor_->installEventFilter(this);
  facts_ = new TextFacts(editor_->document());
  editorBox->addWidget(editor_);
  column->addLayout(editorBox, 1);

  // Error.
  auto* errorRow = new ErrorRow(this);
  errorRow_ = errorRow;
  error_ = errorRow->label;
  column->addWidget(errorRow_);

  // Request bar.
  auto* barBox = new QVBoxLayout;
  barBox->setContentsMargins(kBarPadding, kBarPadding, kBarPadding, kBarPadding);
  bar_ = new RequestBar(this);
  auto* barRow = new QHBoxLayout(bar_);
  barRow->setContentsMargins(kBarPadding, kBarInnerVertical, kBarPadding, kBarInnerVertical);
  barRow->setSpacing(kBarSpacing);
  request_ = new QLineEdit(bar_);
  request_->setFrame(false);
  request_->setFont(Fonts::system(kRequestSize));
  request_->setPlaceholderText(QStringLiteral("Ask for a change: shorter, friendlier, add tests…"));
  request_->setAccessibleName(request_->placeholderText());
  request_->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; padding: 0; }"));
  barRow->addWidget(request_, 1);
  stop_ = new KeyButton(QStringLiteral("Stop"), false, bar_);
  barRow->addWidget(stop_);
  send_ = new IconKeyButton(QStringLiteral("arrow.up"), 28, bar_);
  send_->setAccessibleName(QStringLiteral("Send"));
  barRow->addWidget(send_);
  barBox->addWidget(bar_);
  column->addLayout(barBox);

  refresh_ = new QTimer(this);
  refresh_->setSingleShot(true);
  refresh_->setInterval(33);
  connect(refresh_, &QTimer::timeout, this, [this] {
    showText();
    follow();
  });

  // The user's side.
  connect(editor_, &QPlainTextEdit::textChanged, this, [this] {
    if (applying_) return;
    // The user's own edit (or undo) ends the revision's step.
    step_.reset();
    // The model reads the text when it needs it, not at every key.
    typing_ = true;
    model_.setTypedText(
        [editor = QPointer<QPlainTextEdit>(editor_)] {
          return editor ? editor->toPlainText().toStdString() : std::string();
        },
        facts_->words(), facts_->code());
    typing_ = false;
  });
  connect(request_, &QLineEdit::textEdited, this,
          [this](const QString& text) { model_.setRequest(text.toStdString()); });
  connect(request_, &QLineEdit::returnPressed, this, [this] { model_.revise(); });
  connect(send_, &IconKeyButton::clicked, this, [this] { model_.revise(); });
  connect(stop_, &KeyButton::clicked, this, [this] { model_.stop(); });
  connect(undo_, &KeyButton::clicked, this, [this] { model_.undoRevision(); });
  connect(save_, &KeyButton::clicked, this, [this] { model_.save(); });
  connect(copy_, &KeyButton::clicked, this, [this] { model_.copy(); });
  connect(insert_, &KeyButton::clicked, this, [this] { model_.insert(); });

  // The model's side.
  connect(&model_, &CanvasModel::textChanged, this, [this] {
    // The user's key: the editor holds it already.
    if (typing_) {
      showFont();
      follow();
      return;
    }
    // While a revision streams, the editor and the word count catch up
    // about thirty times a second rather than at every piece.
    if (model_.isRevising()) {
      if (!refresh_->isActive()) refresh_->start();
    } else {
      showText();
      follow();
    }
  });
  for (auto signal : {&CanvasModel::requestChanged, &CanvasModel::isRevisingChanged, &CanvasModel::errorChanged,
                      &CanvasModel::versionsChanged, &CanvasModel::contextChanged}) {
    connect(&model_, signal, this, [this] { follow(); });
  }
  connect(&model_, &CanvasModel::isRevisingChanged, this, [this] {
    if (model_.isRevising()) return;
    // A revision stopped, undone or replaced: the model puts the document's
    // text next, which takes the revision's step back.
    if (step_ && step_->revision != model_.revision()) return;
    showText();
    follow();
    // The revision's step is whole.
    step_.reset();
  });
  connect(&settings_, &AppSettings::useCustomAccentChanged, this, [this] { recolor(); });
  connect(&settings_, &AppSettings::accentHexChanged, this, [this] { recolor(); });

  recolor();
  showText();
  follow();
}

// The model's text is read from the editor while the user types: it is taken
// while the editor is still there.
CanvasView::~CanvasView() { model_.text(); }

QString CanvasView::errorText() const { return errorRow_->isHidden() ? QString() : error_->text(); }

void CanvasView::showText() {
  refresh_->stop();
  const QString text = QString::fromStdString(model_.text());
  showFont();
  if (editor_->toPlainText() == text) return;
  applying_ = true;
  const int position = editor_->textCursor().position();
  QScrollBar* bar = editor_->verticalScrollBar();
  const bool atEnd = bar->value() == bar->maximum();
  const int scroll = bar->value();
  replaceText(text);
  QTextCursor cursor = editor_->textCursor();
  cursor.setPosition(std::min(position, int(text.size())));
  editor_->setTextCursor(cursor);
  // A streaming document follows its end; an edited one stays where it was.
  bar->setValue(model_.isRevising() && atEnd ? bar->maximum() : scroll);
  applying_ = false;
}

void CanvasView::showFont() {
  QFont font = model_.isCode() ? Fonts::monospaced(kCodeSize) : Fonts::system(kProseSize);
  if (editor_->font() != font) editor_->setFont(font);
}

void CanvasView::replaceText(const QString& text) {
  QTextDocument* document = editor_->document();
  const QString old = editor_->toPlainText();
  // The first document: nothing to go back to.
  if (old.isEmpty() && !document->isUndoAvailable()) {
    editor_->setPlainText(text);
    return;
  }
  // A revision that failed (its text put back) or was stopped, undone or
  // replaced by a new document while it streamed: its step is taken back
  // rather than followed by another.
  if (step_ && (text == step_->before || step_->revision != model_.revision())) {
    step_.reset();
    if (document->isUndoAvailable()) {
      editor_->undo();
      if (editor_->toPlainText() == text) return;
    }
    replaceText(text);
    return;
  }
  const bool joining = step_.has_value();
  // Only what differs is replaced: a streamed piece adds to the end.
  const qsizetype shorter = std::min(old.size(), text.size());
  qsizetype prefix = 0;
  while (prefix < shorter && old[prefix] == text[prefix]) ++prefix;
  qsizetype suffix = 0;
  while (suffix < shorter - prefix && old[old.size() - 1 - suffix] == text[text.size() - 1 - suffix]) ++suffix;
  QTextCursor cursor(document);
  if (joining)
    cursor.joinPreviousEditBlock();
  else
    cursor.beginEditBlock();
  cursor.setPosition(int(prefix));
  cursor.setPosition(int(old.size() - suffix), QTextCursor::KeepAnchor);
  cursor.insertText(text.mid(prefix, text.size() - suffix - prefix));
  cursor.endEditBlock();
  if (!joining && model_.isRevising()) step_ = RevisionStep{model_.revision(), old};
}

void CanvasView::follow() {
  const int words = model_.wordCount();
  words_->setText(QString::number(words) + QStringLiteral(" words"));
  undo_->setVisible(!model_.versions().empty());
  const auto& context = model_.context();
  const bool canInsert = context && context->appName;
  insert_->setVisible(canInsert);
  const QString insertTitle = canInsert ? QStringLiteral("Insert in ") + QString::fromStdString(*context->appName) : QString();
  if (insert_->text() != insertTitle) {
    insert_->setText(insertTitle);
    // Setting a button's text replaces its shortcut with the text's mnemonic.
    insert_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return));
  }
  editor_->setEnabled(!model_.isRevising());
  if (model_.error()) error_->setText(QString::fromStdString(*model_.error()));
  errorRow_->setVisible(model_.error().has_value());
  const QString request = QString::fromStdString(model_.request());
  if (request_->text() != request) request_->setText(request);
  stop_->setVisible(model_.isRevising());
  send_->setVisible(!model_.isRevising());
  const bool hasRequest = !model_.request().empty();
  send_->setActive(hasRequest);
  send_->setEnabled(hasRequest);
}

void CanvasView::recolor() {
  QPalette palette = Theme::palette(Theme::appearanceOf(this));
  if (const auto accent = settings_.accentColor()) {
    for (const auto group : {QPalette::Active, QPalette::Inactive}) palette.setColor(group, QPalette::Highlight, *accent);
  }
  for (QWidget* field : std::initializer_list<QWidget*>{editor_, request_}) {
    QPalette p = palette;
    p.setColor(QPalette::PlaceholderText, Theme::secondary(this));
    field->setPalette(p);
  }
  QPalette caption = words_->palette();
  caption.setColor(QPalette::WindowText, Theme::secondary(this));
  words_->setPalette(caption);
  QPalette error = error_->palette();
  error.setColor(QPalette::WindowText, Theme::signal.in(this));
  error_->setPalette(error);
  update();
}

void CanvasView::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::PaletteChange) recolor();
}

bool CanvasView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == editor_ && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
    if ((key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) &&
        (modifiers == Qt::ControlModifier || modifiers == (Qt::ControlModifier | Qt::ShiftModifier))) {
      const bool next = key->key() == Qt::Key_Tab && !(modifiers & Qt::ShiftModifier);
      focusNextPrevChild(next);
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void CanvasView::focusDocument() {
  if (!editor_->isEnabled()) {
    request_->setFocus(Qt::OtherFocusReason);
    return;
  }
  editor_->moveCursor(QTextCursor::Start);
  editor_->setFocus(Qt::OtherFocusReason);
}

void CanvasView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Theme::paper.in(this));
}

}  // namespace velmo
