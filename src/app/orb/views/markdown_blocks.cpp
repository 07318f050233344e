#include "app/orb/views/markdown_blocks.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QEvent>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <cmath>
#include <type_traits>
#include <variant>

#include "app/foundation/sound_player.h"
#include "app/look/button_keys.h"
#include "app/look/fonts.h"
#include "app/look/painting.h"
#include "app/look/small_views.h"
#include "app/look/theme.h"

namespace velmo {

namespace {

QFont bodyFont() { return Fonts::system(MarkdownView::kBodySize); }

}  // namespace

// --- TextBlock ---------------------------------------------------------------------------

TextBlock::TextBlock(Kind kind, int level, MarkdownView* view)
    : Block(view),
      kind_(kind),
      level_(level),
      // Placed by hand, not by a layout: a streamed piece then costs no
      // layout pass of its own.
      inset_(kind == Kind::quote ? 11 : 0, kind == Kind::heading ? 2 : 0) {
  const bool heading = kind == Kind::heading;
  text_ = new MarkdownText(heading ? MarkdownView::headingFont(level) : bodyFont(), Theme::ink,
                           kind == Kind::quote ? 0.55 : 1, !heading, this);
  text_->move(inset_);
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

int TextBlock::heightForWidth(int width) const {
  return text_->heightForWidth(std::max(0, width - inset_.x())) + inset_.y();
}

QSize TextBlock::sizeHint() const { return text_->sizeHint() + QSize(inset_.x(), inset_.y()); }

void TextBlock::resizeEvent(QResizeEvent*) {
  const QRect inner(inset_, QSize(std::max(0, width() - inset_.x()), std::max(0, height() - inset_.y())));
  if (text_->geometry() != inner) text_->setGeometry(inner);
}

void TextBlock::paintEvent(QPaintEvent*) {
  if (kind_ != Kind::quote) return;
  QPainter p(this);
  p.fillRect(QRectF(0, 0, 3, height()), Theme::ink.in(this, 0.3));
}

// --- ListBlock ---------------------------------------------------------------------------

namespace {

// The small ink square of a bullet, centred on the first line of its item.
class BulletMark : public QWidget {
 public:
  explicit BulletMark(QWidget* parent) : QWidget(parent) {
    setFixedSize(6, int(std::ceil(QFontMetricsF(bodyFont()).height())));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal y = (height() - 5) / 2.0 - 0.5;
    p.fillRect(QRectF(0.5, y, 5, 5), Theme::ink.in(this));
  }
};

}  // namespace

// A page of rows: tells the list when its rows measured anew.
class ListBlock::Page : public QWidget {
 public:
  explicit Page(ListBlock* list) : QWidget(list), list_(list) {}

 protected:
  bool event(QEvent* event) override {
    if (event->type() == QEvent::LayoutRequest) list_->pageChanged(this);
    return QWidget::event(event);
  }

 private:
  ListBlock* list_;
};

// A list number in monospaced digits, in the secondary ink.
class ListBlock::ThemedNumber : public QLabel {
 public:
  explicit ThemedNumber(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setFont(Fonts::monospaced(MarkdownView::kBodySize));
    recolor();
  }

 protected:
  void changeEvent(QEvent* event) override {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && palette().color(QPalette::WindowText) != Theme::secondary(this))
      recolor();
  }

 private:
  void recolor() {
    QPalette p = palette();
    p.setColor(QPalette::WindowText, Theme::secondary(this));
    setPalette(p);
  }
};

ListBlock::ListBlock(bool numbered, MarkdownView* view) : Block(view), numbered_(numbered) {
  // The view lets the last list hang from the top (see holdTail()).
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

bool ListBlock::shows(std::int64_t start, const std::vector<std::string>& items, std::size_t from) const {
  if (start != start_ || items.size() != rows_.size()) return false;
  for (std::size_t i = from; i < items.size(); ++i)
    if (rows_[i].text->markdown() != items[i]) return false;
  return true;
}

bool ListBlock::set(std::int64_t start, const std::vector<std::string>& items, std::size_t from) {
  std::size_t first = rows_.size();  // the first row measured or placed anew
  while (rows_.size() > items.size()) {
    Row row = rows_.back();
    rows_.pop_back();
    delete row.mark;
    delete row.text;
    first = rows_.size();
  }
  while (pages_.size() > (rows_.size() + kPageRows - 1) / kPageRows) {
    delete pages_.back();
    pages_.pop_back();
  }
  if (start != start_) {
    // Every number changes.
    start_ = start;
    from = 0;
    for (std::size_t i = 0; i < rows_.size(); ++i) number(i);
    first = 0;
  }
  for (std::size_t i = std::min(from, rows_.size()); i < items.size(); ++i) {
    if (i == rows_.size()) {
      rows_.push_back(makeRow(i));
      number(i);
      first = std::min(first, i);
    }
    // A row that kept its height leaves the list's measures as they are.
    Row& row = rows_[i];
    if ((row.text->markdown() != items[i] || row.text->document()->isEmpty()) && row.text->setMarkdown(items[i]))
      first = std::min(first, i);
  }
  holdLastPage();
  if (first == rows_.size() && measured_.size() == rows_.size()) return false;
  other_ = {-1, 0};
  arrange(first);
  return true;
}

int ListBlock::heightForWidth(int width) const {
  if (width == laidWidth_ && measured_.size() == rows_.size()) return total_;
  if (other_.first == width) return other_.second;
  int total = rows_.empty() ? 0 : -MarkdownView::kListSpacing;
  for (const Row& row : rows_) total += rowHeight(row, width) + MarkdownView::kListSpacing;
  other_ = {width, total};
  return total;
}

QSize ListBlock::sizeHint() const {
  const int w = width() > 0 ? width() : 480;
  return {w, heightForWidth(w)};
}

void ListBlock::setHeld(bool held) {
  if (held == held_) return;
  held_ = held;
  setAttribute(Qt::WA_StaticContents, held);
  if (!pages_.empty()) pages_.back()->setAttribute(Qt::WA_StaticContents, held);
}

void ListBlock::pageChanged(QWidget* page) {
  if (laidWidth_ <= 0) return;
  const auto at = std::find(pages_.begin(), pages_.end(), page);
  if (at == pages_.end()) return;
  const std::size_t begin = std::size_t(at - pages_.begin()) * kPageRows;
  const std::size_t end = std::min(rows_.size(), begin + kPageRows);
  std::size_t first = end;
  for (std::size_t i = begin; i < end; ++i) {
    const QSize mark = rows_[i].markSize;
    measureMark(rows_[i]);
    if (rows_[i].markSize != mark || i >= measured_.size() || rowHeight(rows_[i], laidWidth_) != measured_[i]) {
      first = i;
      break;
    }
  }
  for (std::size_t i = first; i < end; ++i) measureMark(rows_[i]);
  if (first == end) return;
  other_ = {-1, 0};
  arrange(first);
  updateGeometry();
  notifyView();
}

void ListBlock::resizeEvent(QResizeEvent*) {
  // Only a new width measures the rows again; the height is theirs.
  if (width() != laidWidth_) arrange(0);
}

void ListBlock::measureMark(Row& row) {
  row.markSize = row.mark->sizeHint().expandedTo(row.mark->minimumSize()).boundedTo(row.mark->maximumSize());
}

int ListBlock::rowHeight(const Row& row, int width) {
  const QSize mark = row.markSize;
  return std::max(mark.height(), row.text->heightForWidth(std::max(0, width - mark.width() - kMarkSpacing)));
}

void ListBlock::arrange(std::size_t first) {
  // Not placed yet: its width is a default, and every row measured at it
  // would be laid out again at the one it is given.
  if (width() <= 0 || !testAttribute(Qt::WA_Resized)) return;
  if (width() != laidWidth_) {
    laidWidth_ = width();
    first = 0;
  }
  first = std::min(first, measured_.size());
  measured_.resize(rows_.size());
  tops_.resize(rows_.size());
  int y = first == 0 ? 0 : tops_[first - 1] + measured_[first - 1] + MarkdownView::kListSpacing;
  for (std::size_t i = first; i < rows_.size(); ++i) {
    measured_[i] = rowHeight(rows_[i], laidWidth_);
    tops_[i] = y;
    y += measured_[i] + MarkdownView::kListSpacing;
  }
  total_ = rows_.empty() ? 0 : y - MarkdownView::kListSpacing;
  for (std::size_t p = first / kPageRows; p < pages_.size(); ++p) {
    const std::size_t top = p * kPageRows;
    const std::size_t last = std::min(rows_.size(), top + kPageRows) - 1;
    const QRect place(0, tops_[top], laidWidth_, tops_[last] + measured_[last] - tops_[top]);
    if (pages_[p]->geometry() != place) pages_[p]->setGeometry(place);
  }
  for (std::size_t i = first; i < rows_.size(); ++i) {
    const Row& row = rows_[i];
    const int pageTop = tops_[i / kPageRows * kPageRows];
    const QSize mark = row.markSize;
    const int textLeft = mark.width() + kMarkSpacing;
    const QRect markPlace(0, tops_[i] - pageTop, mark.width(), std::min(mark.height(), measured_[i]));
    if (row.mark->geometry() != markPlace) row.mark->setGeometry(markPlace);
    const QRect textPlace(textLeft, tops_[i] - pageTop, std::max(0, laidWidth_ - textLeft), measured_[i]);
    if (row.text->geometry() != textPlace) row.text->setGeometry(textPlace);
  }
}

ListBlock::Row ListBlock::makeRow(std::size_t index) {
  while (pages_.size() <= index / kPageRows) {
    auto* page = new Page(this);
    if (held_ && !pages_.empty()) pages_.back()->setAttribute(Qt::WA_StaticContents, false);
    pages_.push_back(page);
    if (held_) page->setAttribute(Qt::WA_StaticContents, true);
    page->show();
  }
  QWidget* page = pages_[index / kPageRows];
  Row row;
  if (numbered_) {
    auto* number = new ThemedNumber(page);
    row.number = number;
    row.mark = number;
  } else {
    row.mark = new BulletMark(page);
  }
  row.text = new MarkdownText(bodyFont(), Theme::ink, 1, true, page);
  row.mark->show();
  row.text->show();
  measureMark(row);
  return row;
}

void ListBlock::number(std::size_t i) {
  Row& row = rows_[i];
  if (!row.number) return;
  const QString marker = QString::number(start_ + std::int64_t(i)) + QLatin1Char('.');
  if (row.number->text() == marker) return;
  row.number->setText(marker);
  measureMark(row);
}

void ListBlock::holdLastPage() {
  if (held_ && !pages_.empty() && !pages_.back()->testAttribute(Qt::WA_StaticContents))
    pages_.back()->setAttribute(Qt::WA_StaticContents, true);
}

// --- CodeBlock ---------------------------------------------------------------------------

namespace {

QFont codeLabelFont() {
  QFont font = Fonts::monospaced(MarkdownView::kCodeLabelSize, QFont::Medium);
  font.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
  return font;
}

// "COPY", "COPIED": a small text key on the code block's screen.
class CopyKey : public QAbstractButton {
 public:
  explicit CopyKey(QWidget* parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    // Tab reaches it; a click leaves the keyboard where it was.
    setFocusPolicy(Qt::TabFocus);
    setText(QStringLiteral("COPY"));
  }
  QSize sizeHint() const override {
    const QFontMetricsF fm(codeLabelFont());
    return {int(std::ceil(fm.horizontalAdvance(QStringLiteral("COPIED")))) + 12, int(std::ceil(fm.height())) + 6};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (isDown()) {
      const QPointF c = QRectF(rect()).center();
      p.translate(c);
      p.scale(0.94, 0.94);
      p.translate(-c);
    }
    p.setFont(codeLabelFont());
    p.setPen(Theme::onScreen.in(this, 0.85));
    p.drawText(QRectF(rect()).adjusted(6, 3, -6, -3), Qt::AlignRight | Qt::AlignVCenter, text());
    if (ButtonKeys::showsFocus(this)) ButtonKeys::paintRing(p, QRectF(rect()), 4, this, Theme::screen.in(this));
  }
  void keyPressEvent(QKeyEvent* event) override {
    if (!ButtonKeys::keyPress(this, event)) QAbstractButton::keyPressEvent(event);
  }
};

}  // namespace

CodeBlock::CodeBlock(MarkdownView* view) : Block(view) {
  setObjectName(QStringLiteral("codeBlock"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* header = new QHBoxLayout;
  header->setContentsMargins(12, 6, 6, 0);
  language_ = new QLabel(this);
  language_->setTextFormat(Qt::PlainText);
  language_->setFont(codeLabelFont());
  header->addWidget(language_, 0, Qt::AlignVCenter);
  header->addStretch(1);
  copy_ = new CopyKey(this);
  header->addWidget(copy_, 0, Qt::AlignVCenter);
  column->addLayout(header);

  // The code is the answer's own text view, verbatim and unwrapped: a
  // streamed piece lays out only the lines it touched.
  box_ = new QWidget;
  code_ = new MarkdownText(Fonts::monospaced(MarkdownView::kCodeSize), Theme::onScreen, 1, true, box_);
  code_->setObjectName(QStringLiteral("code"));
  code_->setVerbatim();
  code_->move(kCodeInset.left(), kCodeInset.top());
  scroll_ = new QScrollArea(this);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setWidgetResizable(false);
  scroll_->setAutoFillBackground(false);
  scroll_->viewport()->setAutoFillBackground(false);
  scroll_->setWidget(box_);
  // setWidget() turns the code's own background on; the screen shows through.
  box_->setAutoFillBackground(false);
  column->addWidget(scroll_);
  recolor();
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

  QPointer<CodeBlock> self(this);
  connect(copy_, &QAbstractButton::clicked, this, [this] {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(QString::fromStdString(code_->markdown()));
    SoundPlayer::shared().play(SoundDesign::Sound::copy);
    copy_->setText(QStringLiteral("COPIED"));
    QPointer<CodeBlock> self(this);
    QTimer::singleShot(1500, this, [self] {
      if (self) self->copy_->setText(QStringLiteral("COPY"));
    });
  });
}

bool CodeBlock::shows(const std::optional<std::string>& language, const std::string& code) const {
  return code_->markdown() == code && language_->text() == QString::fromStdString(language.value_or("code")).toUpper();
}

bool CodeBlock::set(const std::optional<std::string>& language, const std::string& code) {
  const QString label = QString::fromStdString(language.value_or("code")).toUpper();
  if (language_->text() != label) {
    language_->setText(label);
    // The code's area takes the keyboard (it scrolls sideways): readers
    // hear what it holds.
    scroll_->setAccessibleName(language ? QString::fromStdString(*language) + QStringLiteral(" code")
                                        : QStringLiteral("Code"));
  }
  // Only a new size of the code's text moves anything around it.
  if (!code_->setMarkdown(code) && code_->size() == code_->sizeHint()) return false;
  const QSize size = code_->sizeHint();
  code_->resize(size);
  box_->resize(size.grownBy(kCodeInset));
  return fit(width());
}

void CodeBlock::setScrollBar(bool shown) {
  scrollBar_ = shown;
  fit(width());
}

int CodeBlock::heightForWidth(int width) const {
  return QWidget::sizeHint().height() - scroll_->height() + box_->height() + barHeight(width);
}

void CodeBlock::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  Paint::fillRounded(p, QRectF(rect()), 8, Theme::screen.in(this));
}

void CodeBlock::changeEvent(QEvent* event) {
  Block::changeEvent(event);
  if (event->type() == QEvent::PaletteChange && !recoloring_) recolor();
}

void CodeBlock::resizeEvent(QResizeEvent* event) {
  Block::resizeEvent(event);
  if (event->size().width() != event->oldSize().width()) fit(event->size().width());
}

int CodeBlock::barHeight(int width) const {
  return scrollBar_ && box_->width() > width ? scroll_->horizontalScrollBar()->sizeHint().height() : 0;
}

bool CodeBlock::fit(int width) {
  const int bar = barHeight(width);
  scroll_->setHorizontalScrollBarPolicy(bar > 0 ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
  if (scroll_->height() == box_->height() + bar) return false;
  scroll_->setFixedHeight(box_->height() + bar);
  updateGeometry();
  return true;
}

void CodeBlock::recolor() {
  recoloring_ = true;
  QPalette label = language_->palette();
  label.setColor(QPalette::WindowText, Theme::onScreen.in(this, 0.6));
  language_->setPalette(label);
  recoloring_ = false;
}

// --- RuleBlock ---------------------------------------------------------------------------

RuleBlock::RuleBlock(MarkdownView* view) : Block(view) {
  setFixedHeight(DottedRule::kDot);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void RuleBlock::paintEvent(QPaintEvent*) {
  // The look's dotted rule, square dots, in ink at 30 %.
  QPainter p(this);
  QPainterPath dots;
  for (const int x : DottedRule::dotPositions(width())) dots.addRect(x, 0, DottedRule::kDot, DottedRule::kDot);
  p.fillPath(dots, Theme::ink.in(this, 0.3));
}

// --- Guesses -----------------------------------------------------------------------------

namespace {

// What a guess knows of a font: the width of a character of running text,
// on average, and the height of a line.
struct Measure {
  qreal perCharacter;
  qreal line;
};

Measure measureOf(const QFont& font) {
  static const QString sample =
      QStringLiteral("The answer goes on in plain sentences, with a comma here and there and a number like 42.");
  const QFontMetricsF fm(font);
  return {fm.horizontalAdvance(sample) / qreal(sample.size()), fm.height()};
}

const Measure& bodyMeasure() {
  static const Measure measure = measureOf(bodyFont());
  return measure;
}

const Measure& headingMeasure(int level) {
  static const std::array<Measure, 3> measures = {measureOf(MarkdownView::headingFont(1)),
                                                   measureOf(MarkdownView::headingFont(2)),
                                                   measureOf(MarkdownView::headingFont(3))};
  return measures[std::size_t(std::clamp(level, 1, 3) - 1)];
}

const Measure& codeMeasure() {
  static const Measure measure = measureOf(Fonts::monospaced(MarkdownView::kCodeSize));
  return measure;
}

// A code block less its lines: the label's row and the insets around the code.
int codeFrame() {
  static const int frame = [] {
    const int label = int(std::ceil(QFontMetricsF(codeLabelFont()).height()));
    return 6 + label + 6 + 4 + 12;
  }();
  return frame;
}

// The lines a text takes in a width, each of its own lines wrapped.
int guessedLines(std::string_view text, qreal width, const Measure& measure) {
  const double perLine = std::max(1.0, std::floor(std::max(qreal(1), width) / measure.perCharacter));
  int lines = 0;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::size_t characters = 0;
    for (std::size_t i = start; i < end; ++i)
      if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++characters;
    lines += std::max(1, int(std::ceil(double(characters) / perLine)));
    if (end == text.size()) break;
    start = end + 1;
  }
  return lines;
}

int textHeight(std::string_view text, qreal width, const Measure& measure) {
  return int(std::ceil(guessedLines(text, width, measure) * measure.line));
}

int listHeight(const std::vector<std::string>& items, int width, int markWidth) {
  int height = items.empty() ? 0 : -MarkdownView::kListSpacing;
  for (const std::string& item : items)
    height += textHeight(item, width - markWidth - ListBlock::kMarkSpacing, bodyMeasure()) + MarkdownView::kListSpacing;
  return height;
}

}  // namespace

int MarkdownGuess::block(const MarkdownBlock& block, int width) {
  return std::visit(
      [width](const auto& b) -> int {
        using T = std::decay_t<decltype(b)>;
        if constexpr (std::is_same_v<T, MarkdownBlock::Heading>) {
          return textHeight(b.text, width, headingMeasure(b.level)) + 2;
        } else if constexpr (std::is_same_v<T, MarkdownBlock::Paragraph>) {
          return textHeight(b.text, width, bodyMeasure());
        } else if constexpr (std::is_same_v<T, MarkdownBlock::Quote>) {
          return textHeight(b.text, width - 11, bodyMeasure());
        } else if constexpr (std::is_same_v<T, MarkdownBlock::Bullets>) {
          return listHeight(b.items, width, 6);
        } else if constexpr (std::is_same_v<T, MarkdownBlock::Numbered>) {
          return listHeight(b.items, width, int(std::ceil(3 * codeMeasure().perCharacter)));
        } else if constexpr (std::is_same_v<T, MarkdownBlock::Code>) {
          const auto lines = std::count(b.code.begin(), b.code.end(), '\n') + (b.code.empty() ? 0 : 1);
          return codeFrame() + int(std::ceil(double(lines) * codeMeasure().line));
        } else {
          return DottedRule::kDot;
        }
      },
      block.value);
}

int MarkdownGuess::text(std::string_view markdown, int width) {
  // Blocks are runs of lines between blank lines, or fenced code.
  qreal height = 0;
  int blocks = 0;
  bool inBlock = false, fenced = false;
  std::size_t start = 0;
  while (start < markdown.size()) {
    std::size_t end = markdown.find('\n', start);
    if (end == std::string_view::npos) end = markdown.size();
    const std::string_view line = markdown.substr(start, end - start);
    start = end + 1;
    const std::size_t text = line.find_first_not_of(" \t\r");
    const std::string_view trimmed = text == std::string_view::npos ? std::string_view() : line.substr(text);
    if (trimmed.starts_with("```") || trimmed.starts_with("~~~")) {
      if (!fenced) {
        ++blocks;
        height += codeFrame();
      }
      fenced = !fenced;
      inBlock = false;
    } else if (fenced) {
      height += codeMeasure().line;
    } else if (trimmed.empty()) {
      inBlock = false;
    } else {
      if (!inBlock) ++blocks;
      inBlock = true;
      height += guessedLines(trimmed, width, bodyMeasure()) * bodyMeasure().line;
    }
  }
  return blocks == 0 ? 0 : int(std::ceil(height)) + (blocks - 1) * MarkdownView::kBlockSpacing;
}

}  // namespace velmo
