#include "app/automation/settings_rows.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLayout>
#include <QMouseEvent>
#include <QPointer>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QToolTip>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <algorithm>
#include <cmath>
#include <utility>

#include "app/look/appearance.h"
#include "app/look/elided_label.h"
#include "app/look/fonts.h"
#include "app/look/handheld_form.h"
#include "app/look/motion.h"
#include "app/look/form_controls.h"
#include "app/look/symbol_icon.h"
#include "app/look/theme.h"

namespace velmo {

namespace {

bool isSpace(QChar c) { return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space; }

// A plain-text editor's own background left out; after a switch of
// appearance, its text in the ink of the one it is drawn in now.
void sheet(QPlainTextEdit* editor, bool switched) {
  const QString sheet = switched ? QStringLiteral("QPlainTextEdit { background: transparent; color: %1; }")
                                       .arg(Theme::ink.in(editor).name(QColor::HexArgb))
                                 : QStringLiteral("QPlainTextEdit { background: transparent; }");
  if (editor->styleSheet() != sheet) editor->setStyleSheet(sheet);
}

// Paints a rounded rectangle of ink at an opacity behind a plain-text editor.
class EditorBackdrop : public QObject {
 public:
  EditorBackdrop(QPlainTextEdit* editor, qreal opacity) : QObject(editor), editor_(editor), opacity_(opacity) {
    editor->viewport()->installEventFilter(this);
    // A style sheet fixes the editor's palette as it is when polished: after
    // a switch of appearance its text kept the old ink, dark on the dark
    // backdrop. The sheet names the ink, and is set again at a switch.
    connect(&AppearanceCenter::shared(), &AppearanceCenter::appearanceChanged, this,
            [editor] { sheet(editor, true); });
  }
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      QPainter p(editor_->viewport());
      p.setRenderHint(QPainter::Antialiasing);
      p.setPen(Qt::NoPen);
      p.setBrush(Theme::ink.in(editor_, opacity_));
      p.drawRoundedRect(QRectF(editor_->viewport()->rect()), 8, 8);
    }
    return false;
  }

 private:
  QPlainTextEdit* editor_;
  qreal opacity_;
};

}  // namespace

QString trimSpaces(const QString& text) {
  qsizetype start = 0, end = text.size();
  while (start < end && isSpace(text[start])) ++start;
  while (end > start && isSpace(text[end - 1])) --end;
  return text.mid(start, end - start);
}

QString trimAll(const QString& text) { return text.trimmed(); }

QWidget* fieldRow(const QString& label, QWidget* field) {
  field->setSizePolicy(QSizePolicy::Expanding, field->sizePolicy().verticalPolicy());
  // Readers name the field after its label, as the eye does.
  if (field->accessibleName().isEmpty()) field->setAccessibleName(label);
  return hbox({formLabel(label), field}, 12);
}

QWidget* labelledColumn(const QString& label, QWidget* content, int spacing) {
  if (content->accessibleName().isEmpty()) content->setAccessibleName(label);
  auto* box = new QWidget;
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(spacing);
  column->addWidget(formLabel(label));
  column->addWidget(content);
  return box;
}

CaptionLabel* secondaryNote(const QString& text) {
  auto* note = new CaptionLabel(text);
  note->setFont(Fonts::system(13));
  return note;
}

void styleTextEditor(QPlainTextEdit* editor, const QFont& font, int height, qreal opacity) {
  editor->setFont(font);
  editor->setFixedHeight(height);
  editor->setFrameShape(QFrame::NoFrame);
  editor->viewport()->setAutoFillBackground(false);
  editor->setAutoFillBackground(false);
  sheet(editor, false);
  editor->document()->setDocumentMargin(6);
  // Tab and Shift+Tab walk the page: a tab typed into the user's text by a
  // walk through the form would be saved with it.
  editor->setTabChangesFocus(true);
  new EditorBackdrop(editor, opacity);
}

FilledLabel::FilledLabel(qreal opacity, QWidget* parent) : QLabel(parent), opacity_(opacity) {
  setTextFormat(Qt::PlainText);
  setContentsMargins(8, 8, 8, 8);
  setAlignment(Qt::AlignLeading | Qt::AlignTop);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void FilledLabel::paintEvent(QPaintEvent* event) {
  {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Theme::ink.in(this, opacity_));
    p.drawRoundedRect(QRectF(rect()), 8, 8);
  }
  QLabel::paintEvent(event);
}

SymbolView::SymbolView(const QString& symbol, qreal size, int frameWidth, QWidget* parent)
    : QWidget(parent), symbol_(symbol), size_(size), frameWidth_(frameWidth) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SymbolView::setSymbol(const QString& symbol) {
  symbol_ = symbol;
  update();
}

void SymbolView::setInkOpacity(std::optional<qreal> opacity) {
  opacity_ = opacity;
  update();
}

void SymbolView::setRotation(qreal degrees) {
  rotation_ = degrees;
  update();
}

QSize SymbolView::sizeHint() const { return {frameWidth_, int(std::ceil(size_ * 1.3))}; }

void SymbolView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor color = opacity_ ? Theme::ink.in(this, *opacity_) : Theme::secondary(this);
  const QRectF r(rect());
  p.translate(r.center());
  p.rotate(rotation_);
  p.translate(-r.center());
  SymbolIcon::paint(p, r, symbol_.toStdString(), size_, color);
}

RowHeader::RowHeader(QWidget* parent) : QAbstractButton(parent), layout_(new QHBoxLayout(this)) {
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(10);
  setCursor(Qt::ArrowCursor);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void RowHeader::add(QWidget* widget) {
  if (!widget) {
    layout_->addStretch(1);
    return;
  }
  widget->setAttribute(Qt::WA_TransparentForMouseEvents);
  layout_->addWidget(widget, 0, Qt::AlignVCenter);
}

QSize RowHeader::sizeHint() const { return layout_->sizeHint(); }

void RowHeader::describe(const QString& name, const QString& detail) {
  if (accessibleName() != name) setAccessibleName(name);
  if (accessibleDescription() != detail) setAccessibleDescription(detail);
}

bool RowHeader::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    // Its labels take no pointer: the row shows what they cut short.
    QStringList whole;
    for (const ElidedLabel* label : findChildren<ElidedLabel*>())
      if (label->isVisible() && label->isElided()) whole << label->text();
    const auto* help = static_cast<QHelpEvent*>(event);
    if (whole.isEmpty()) {
      QToolTip::hideText();
      event->ignore();
    } else {
      QToolTip::showText(help->globalPos(), whole.join(QLatin1Char('\n')), this);
    }
    return true;
  }
  return QAbstractButton::event(event);
}

void RowHeader::paintEvent(QPaintEvent*) {}

void RowHeader::mouseReleaseEvent(QMouseEvent* event) {
  const QPointer<RowHeader> self(this);
  pointerClick_ = true;
  QAbstractButton::mouseReleaseEvent(event);
  if (self) pointerClick_ = false;
}

void RowHeader::mouseDoubleClickEvent(QMouseEvent* event) {
  // The second click belongs with the first, which opened or closed the
  // row: taken as a click of its own it would close or open it again.
  event->accept();
}

namespace {
class SecondClickFilter : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject*, QEvent* event) override {
    // Swallowed whole: a button that never went down makes no click as
    // the second release comes.
    return event->type() == QEvent::MouseButtonDblClick;
  }
};
}  // namespace

void clickOncePerDoubleClick(QAbstractButton* button) { button->installEventFilter(new SecondClickFilter(button)); }

TitleColumn titleColumn(int spacing, CaptionStyle style) {
  TitleColumn c;
  c.widget = new QWidget;
  auto* column = new QVBoxLayout(c.widget);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(spacing);
  // A name of any length stays on the row, cut at its edge.
  c.title = new ElidedLabel;
  c.title->setFont(Fonts::system(13, QFont::Medium));
  if (style == CaptionStyle::wrapped) {
    c.caption = new CaptionLabel;
  } else {
    c.caption = new ElidedLabel(Qt::ElideRight, true);
    c.caption->setFont(style == CaptionStyle::monospacedLine ? Fonts::monospaced(CaptionLabel::kFontSize)
                                                             : Fonts::system(CaptionLabel::kFontSize));
  }
  column->addWidget(c.title);
  column->addWidget(c.caption);
  return c;
}

}  // namespace velmo

#include "app/foundation/app_settings.h"

namespace velmo {
void storeStarterAssistants(AppSettings& settings) {
  if (settings.defaults().persistentObject("assistants")) return;
  settings.setAssistants(settings.assistants());
}

void showAssistants(MenuPicker* picker, const AppSettings& settings, const std::optional<std::string>& assistantID) {
  QStringList titles{QStringLiteral("Velmo")};
  int current = assistantID ? -1 : 0;
  const auto& assistants = settings.assistants();
  for (std::size_t i = 0; i < assistants.size(); ++i) {
    titles << QString::fromStdString(assistants[i].name);
    if (assistantID && *assistantID == assistants[i].id) current = int(i) + 1;
  }
  picker->setTitles(titles);
  picker->setCurrentIndex(current);
}

std::optional<std::string> assistantAt(AppSettings& settings, int index) {
  std::optional<std::string> chosen;
  if (index > 0 && std::size_t(index) <= settings.assistants().size())
    chosen = settings.assistants()[std::size_t(index - 1)].id;
  storeStarterAssistants(settings);
  return chosen;
}
}  // namespace velmo

#include <QFontMetrics>

namespace velmo {

QString tildePath(const QString& path, const QString& home) {
  if (home.isEmpty() || home == QStringLiteral("/")) return path;
  QString base = home;
  while (base.size() > 1 && base.endsWith(QLatin1Char('/'))) base.chop(1);
  if (path == base) return QStringLiteral("~");
  if (path.startsWith(base + QLatin1Char('/'))) return QStringLiteral("~") + path.mid(base.size());
  return path;
}

MiddleElidedLabel::MiddleElidedLabel(const QString& text, QWidget* parent) : QLabel(text, parent), full_(text) {
  setTextFormat(Qt::PlainText);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  setToolTip(text);
}

QSize MiddleElidedLabel::minimumSizeHint() const { return {20, QLabel::minimumSizeHint().height()}; }

QSize MiddleElidedLabel::sizeHint() const { return {20, QLabel::sizeHint().height()}; }

void MiddleElidedLabel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setPen(palette().color(foregroundRole()));
  const QString shown = fontMetrics().elidedText(full_, Qt::ElideMiddle, contentsRect().width());
  p.drawText(contentsRect(), Qt::AlignVCenter | Qt::AlignLeading, shown);
}

}  // namespace velmo

namespace velmo {

// The frame's one item, the editor: the frame asks for `fraction` of the
// editor's height, and the editor is given the whole of it whatever the
// frame got.
class DisclosureFrame::Layout : public QLayout {
 public:
  explicit Layout(DisclosureFrame* frame) : QLayout(frame), frame_(frame) {
    setContentsMargins(0, 0, 0, 0);
    // The frame's own minimum is what it asks for now, not a fixed one.
    setSizeConstraint(QLayout::SetNoConstraint);
  }
  ~Layout() override { delete item_; }

  void addItem(QLayoutItem* item) override {
    delete item_;
    item_ = item;
    wholeAt_ = {-1, 0};
  }
  int count() const override { return item_ ? 1 : 0; }
  QLayoutItem* itemAt(int index) const override { return index == 0 ? item_ : nullptr; }
  QLayoutItem* takeAt(int index) override {
    if (index != 0) return nullptr;
    wholeAt_ = {-1, 0};
    return std::exchange(item_, nullptr);
  }

  QSize sizeHint() const override {
    if (item_ == nullptr || item_->isEmpty()) return {0, 0};
    const QSize whole = item_->sizeHint();
    return {whole.width(), shown(whole.height())};
  }
  QSize minimumSize() const override {
    if (item_ == nullptr || item_->isEmpty()) return {0, 0};
    // As narrow as the editor may be, however little of it shows.
    const QSize least = item_->minimumSize();
    return {least.width(), shown(least.height())};
  }
  Qt::Orientations expandingDirections() const override {
    return item_ ? item_->expandingDirections() : Qt::Orientations();
  }
  bool hasHeightForWidth() const override { return item_ != nullptr && item_->hasHeightForWidth(); }
  int heightForWidth(int width) const override {
    return item_ == nullptr || item_->isEmpty() ? 0 : shown(whole(width));
  }

  void setGeometry(const QRect& rect) override {
    QLayout::setGeometry(rect);
    if (item_ != nullptr) item_->setGeometry(QRect(rect.topLeft(), QSize(rect.width(), whole(rect.width()))));
  }

  void invalidate() override {
    wholeAt_ = {-1, 0};
    QLayout::invalidate();
  }

 private:
  // The editor's whole height at a width. Kept until the editor changes
  // (which invalidates this layout): each frame of an opening asks it
  // again, and its wrapped texts would be laid out anew at every one.
  int whole(int width) const {
    if (wholeAt_.first == width) return wholeAt_.second;
    const int asked = item_->hasHeightForWidth() ? item_->heightForWidth(width) : -1;
    const int height = asked >= 0 ? asked : item_->sizeHint().height();
    wholeAt_ = {width, height};
    return height;
  }
  int shown(int height) const { return std::max(0, int(std::lround(height * frame_->fraction_))); }

  DisclosureFrame* frame_;
  QLayoutItem* item_ = nullptr;
  mutable std::pair<int, int> wholeAt_{-1, 0};
};

DisclosureFrame::DisclosureFrame(QWidget* editor, QWidget* parent) : QWidget(parent), editor_(editor) {
  (new Layout(this))->addWidget(editor);
}

void DisclosureFrame::setFraction(qreal fraction) {
  if (fraction == fraction_) return;
  fraction_ = fraction;
  updateGeometry();
}

RowDisclosure::RowDisclosure(QWidget* editor)
    : QObject(editor), editor_(editor), frame_(new DisclosureFrame(editor)), animation_(new QVariantAnimation(this)) {
  // The editor is laid out by the frame, at its whole height: its own
  // layout must not size it.
  if (editor_->layout()) editor_->layout()->setSizeConstraint(QLayout::SetNoConstraint);
  editor_->hide();
  frame_->setFraction(0);
  frame_->hide();
  animation_->setDuration(durationMs);
  // Eased like a critically damped spring: fast at first, no overshoot.
  animation_->setEasingCurve(QEasingCurve::OutCubic);
  connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) { apply(value.toReal()); });
  connect(animation_, &QVariantAnimation::finished, this, &RowDisclosure::settle);
}

bool RowDisclosure::isMoving() const { return animation_->state() == QAbstractAnimation::Running; }

void RowDisclosure::setOpen(bool open) {
  if (open == open_) return;
  open_ = open;
  const qreal from = isMoving() ? fraction_ : (open ? 0.0 : 1.0);
  animation_->stop();
  if (Motion::reduced() || !editor_->window()->isVisible()) {
    fraction_ = open ? 1.0 : 0.0;
    settle();
    return;
  }
  // Closed before it shows, so it never flashes whole.
  apply(from);
  editor_->show();
  frame_->show();
  animation_->setStartValue(from);
  animation_->setEndValue(open ? 1.0 : 0.0);
  animation_->start();
}

void RowDisclosure::apply(qreal fraction) {
  fraction_ = fraction;
  frame_->setFraction(fraction);
  // A frame lays out this row and the rows in view, not the whole list.
  if (animation_->state() != QAbstractAnimation::Stopped) HandheldSectionCard::easeFrame(frame_);
}

void RowDisclosure::settle() {
  fraction_ = open_ ? 1.0 : 0.0;
  frame_->setFraction(fraction_);
  editor_->setVisible(open_);
  frame_->setVisible(open_);
  HandheldSectionCard::easeDone(frame_);
}

}  // namespace velmo
