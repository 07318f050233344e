#include "app/orb/views/turn_view.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QTextBoundaryFinder>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <cmath>

#include "app/foundation/app_settings.h"
#include "app/look/fonts.h"
#include "app/look/painting.h"
#include "app/look/small_views.h"
#include "app/look/symbol_icon.h"
#include "app/look/theme.h"
#include "app/orb/views/assistant_face.h"
#include "app/orb/views/chart_view.h"
#include "app/orb/views/comparison_columns.h"
#include "app/look/flow_layout.h"
#include "app/orb/views/markdown_view.h"
#include "app/orb/views/picture_row.h"
#include "app/orb/views/safe_links.h"
#include "app/orb/views/shared_views.h"
#include "app/orb/views/view_styles.h"
#include "app/orb/voice_indicators.h"
#include "core/chatgpt_auth.h"

namespace velmo {

namespace {

// The question's bubble: paper on a hard shadow 2.5 points down and right;
// every corner round (12) but the bottom right one (3), which points at the
// asker.
class Bubble : public QWidget {
 public:
  explicit Bubble(QWidget* parent) : QWidget(parent) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    // Drawn once per size and look, then copied: a streaming answer repaints
    // the conversation around the question many times a second.
    const std::array<QColor, 3> colors{Theme::drop.in(this), Theme::paper.in(this), Theme::edge.in(this)};
    const qreal ratio = devicePixelRatioF();
    if (picture_.isNull() || picture_.deviceIndependentSize() != QSizeF(size()) ||
        picture_.devicePixelRatio() != ratio || colors != colors_) {
      picture_ = QPixmap((QSizeF(size()) * ratio).toSize());
      picture_.setDevicePixelRatio(ratio);
      picture_.fill(Qt::transparent);
      QPainter p(&picture_);
      p.setRenderHint(QPainter::Antialiasing);
      const QRectF body = QRectF(rect()).adjusted(0, 0, -2.5, -2.5);
      p.fillPath(shape(body.translated(2.5, 2.5)), colors[0]);
      const QPainterPath outline = shape(body);
      p.fillPath(outline, colors[1]);
      p.setPen(QPen(colors[2], 1.5));
      p.setBrush(Qt::NoBrush);
      p.drawPath(shape(body.adjusted(0.75, 0.75, -0.75, -0.75), 0.75));
      colors_ = colors;
    }
    QPainter(this).drawPixmap(0, 0, picture_);
  }

 private:
  QPixmap picture_;
  std::array<QColor, 3> colors_;

  static QPainterPath shape(const QRectF& r, qreal inset = 0) {
    const qreal big = 12 - inset, small = 3 - inset;
    QPainterPath path;
    path.moveTo(r.left() + big, r.top());
    path.lineTo(r.right() - big, r.top());
    path.quadTo(r.right(), r.top(), r.right(), r.top() + big);
    path.lineTo(r.right(), r.bottom() - small);
    path.quadTo(r.right(), r.bottom(), r.right() - small, r.bottom());
    path.lineTo(r.left() + big, r.bottom());
    path.quadTo(r.left(), r.bottom(), r.left(), r.bottom() - big);
    path.lineTo(r.left(), r.top() + big);
    path.quadTo(r.left(), r.top(), r.left() + big, r.top());
    path.closeSubpath();
    return path;
  }
};

// The error's warning triangle in its own colour.
class WarningMark : public QWidget {
 public:
  explicit WarningMark(QWidget* parent) : QWidget(parent) { setFixedSize(16, 16); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    SymbolIcon::paint(p, QRectF(rect()), "exclamationmark.triangle.fill", 12, Theme::signal.in(this));
  }
};

// "Manage usage": a text link in the callout font.
class TextLink : public QAbstractButton {
 public:
  TextLink(const QString& text, QWidget* parent) : QAbstractButton(parent) {
    setText(text);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
  }
  QSize sizeHint() const override {
    const QFontMetricsF fm(ViewStyle::callout());
    return {int(std::ceil(fm.horizontalAdvance(text()))) + 1, int(std::ceil(fm.height()))};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    QFont font = ViewStyle::callout();
    font.setUnderline(underMouse());
    p.setFont(font);
    p.setPen(Theme::signal.in(this));
    p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, text());
  }
};

// The question: plain text in the ink, selectable, wrapped at word
// boundaries or, for a word longer than the line, anywhere; exactly as tall
// as its text.
class QuestionText : public QTextEdit {
 public:
  explicit QuestionText(QWidget* parent) : QTextEdit(parent) {
    setObjectName(QStringLiteral("turnQuestion"));
    setReadOnly(true);
    setUndoRedoEnabled(false);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    setFocusPolicy(Qt::NoFocus);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    setFont(TurnView::questionFont());
    document()->setDocumentMargin(0);
    document()->setDefaultFont(TurnView::questionFont());
    recolor();
  }

  // Shows a text laid out in a width, and takes the size it needs.
  void present(const QString& text, int width) {
    // The width first: a new text is then laid out once, at it.
    document()->setTextWidth(width);
    if (toPlainText() != text) setPlainText(text);
    // Measured on a document of its own: the view's lays itself out later.
    QTextDocument measure;
    measure.setDocumentMargin(0);
    measure.setDefaultFont(font());
    measure.setDefaultTextOption(document()->defaultTextOption());
    measure.setPlainText(text);
    measure.setTextWidth(width);
    setFixedSize(width, int(std::ceil(measure.size().height())));
  }

 protected:
  void changeEvent(QEvent* event) override {
    QTextEdit::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && !recoloring_) recolor();
  }
  void resizeEvent(QResizeEvent* event) override {
    QTextEdit::resizeEvent(event);
    // The text keeps the width it was cut for, not the viewport's.
    if (document()->textWidth() != width()) document()->setTextWidth(width());
  }

 private:
  void recolor() {
    recoloring_ = true;
    QPalette p = palette();
    const QColor ink = Theme::ink.in(this);
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
      p.setColor(group, QPalette::Text, ink);
      p.setColor(group, QPalette::Base, Qt::transparent);
    }
    setPalette(p);
    recoloring_ = false;
  }
  bool recoloring_ = false;
};

// The lines of one paragraph laid out in a width, as the question view
// lays them out: each as its start and length.
std::vector<std::pair<int, int>> wrappedLines(const QString& paragraph, const QFont& font, qreal width) {
  QTextLayout layout(paragraph, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  std::vector<std::pair<int, int>> lines;
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width);
    lines.emplace_back(line.textStart(), line.textLength());
  }
  layout.endLayout();
  if (lines.empty()) lines.emplace_back(0, 0);
  return lines;
}

// The question with each of its line breaks as "\n": the text view also
// breaks lines at a lone "\r" and at the Unicode line and paragraph
// separators, and the bubble counts its lines by "\n".
QString withNewlines(QString text) {
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  for (const QChar breaker : {QChar(u'\r'), QChar(QChar::LineSeparator), QChar(QChar::ParagraphSeparator)})
    text.replace(breaker, QLatin1Char('\n'));
  return text;
}

QVBoxLayout* plainColumn(QWidget* owner, int spacing) {
  auto* column = new QVBoxLayout(owner);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(spacing);
  return column;
}

}  // namespace

// --- CitationChip -------------------------------------------------------------------------

CitationChip::CitationChip(const Citation& citation, QWidget* parent) : QAbstractButton(parent), citation_(citation) {
  setObjectName(QStringLiteral("citationChip"));
  setToolTip(QString::fromStdString(citation.url));
  setAccessibleName(QString::fromStdString(citation.title));
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::NoFocus);
  connect(this, &QAbstractButton::clicked, this,
          [this] { SafeLinks::open(QUrl(QString::fromStdString(citation_.url), QUrl::StrictMode)); });
}

QString CitationChip::shownTitle() const {
  const QFontMetricsF fm(ViewStyle::caption());
  const qreal room = kMaximumWidth - 2 * kHorizontalPadding - SymbolIcon::boxSide(9) - 4;
  return fm.elidedText(QString::fromStdString(citation_.title).simplified(), Qt::ElideMiddle, room);
}

QSize CitationChip::sizeHint() const {
  const QFontMetricsF fm(ViewStyle::caption());
  const qreal width = 2 * kHorizontalPadding + SymbolIcon::boxSide(9) + 4 + fm.horizontalAdvance(shownTitle());
  return {int(std::ceil(std::min(width, kMaximumWidth))), int(std::ceil(fm.height() + 2 * kVerticalPadding))};
}

void CitationChip::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r(rect());
  Paint::fillRounded(p, r, kRadius, Theme::paper.in(this));
  Paint::strokeInside(p, r, kRadius, Theme::ink.in(this, 0.35), 1);
  const qreal side = SymbolIcon::boxSide(9);
  SymbolIcon::paint(p, QRectF(kHorizontalPadding, (r.height() - side) / 2, side, side), "link", 9,
                    Theme::ink.in(this));
  p.setFont(ViewStyle::caption());
  p.setPen(Theme::ink.in(this));
  p.drawText(QRectF(kHorizontalPadding + side + 4, 0, r.width() - kHorizontalPadding * 2 - side - 4, r.height()),
             Qt::AlignLeft | Qt::AlignVCenter, shownTitle());
}

// --- TurnView --------------------------------------------------------------------------------

int TurnView::heightForWidth(int width) const {
  // A turn none of whose parts wraps (a question waiting for its answer, its
  // bubble cut to its text) has no height for a width: its hint is its height.
  const int height = QWidget::heightForWidth(width);
  return height >= 0 ? height : sizeHint().height();
}

TurnView::TurnView(const OrbSession::Turn& turn, bool isRunning, QWidget* parent)
    : TurnView(turn, isRunning, nullptr, parent) {}

TurnView::TurnView(const OrbSession::Turn& turn, bool isRunning, OrbSession* session, QWidget* parent,
                   bool shownLinesOnly)
    : QWidget(parent), session_(session), column_(plainColumn(this, kSpacing)), shownLinesOnly_(shownLinesOnly) {
  setObjectName(QStringLiteral("turnView"));
  // Laid out from the top: a turn that grows repaints only what is new.
  setAttribute(Qt::WA_StaticContents);
  // The turn is as tall as heightForWidth() says; its parts' smallest
  // heights (text measured at a narrow width) must not stretch it.
  column_->setSizeConstraint(QLayout::SetNoConstraint);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);

  auto* bubbleRow = new QHBoxLayout;
  bubbleRow->setContentsMargins(kBubbleInset, 0, 0, 0);
  bubbleRow->addStretch(1);
  bubble_ = new Bubble(this);
  auto* bubbleBox = new QVBoxLayout(bubble_);
  // Padding 13 by 8 around the text, and room for the 2.5-point shadow.
  bubbleBox->setContentsMargins(13, 8, 13 + 3, 8 + 3);
  question_ = new QuestionText(bubble_);
  bubbleBox->addWidget(question_);
  bubbleRow->addWidget(bubble_);
  column_->addLayout(bubbleRow);

  header_ = new QWidget(this);
  auto* headerRow = new QHBoxLayout(header_);
  headerRow->setContentsMargins(0, 0, 0, 0);
  headerRow->setSpacing(6);
  column_->addWidget(header_);
  header_->hide();

  chartBox_ = new QWidget(this);
  plainColumn(chartBox_, kSpacing);
  column_->addWidget(chartBox_);
  chartBox_->hide();

  markdown_ = new MarkdownView(this);
  // Nothing of the answer shows until the list says what does.
  if (shownLinesOnly_) markdown_->setShownLines(0, -1);
  column_->addWidget(markdown_);

  sources_ = new QWidget(this);
  sources_->setObjectName(QStringLiteral("turnSources"));
  auto* sourceColumn = plainColumn(sources_, 6);
  sourceColumn->addWidget(new Legend(QStringLiteral("Sources"), sources_), 0, Qt::AlignLeft);
  auto* flowHolder = new QWidget(sources_);
  sourceFlow_ = new FlowLayout(6, std::nullopt, false, flowHolder);
  QSizePolicy flowPolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  flowPolicy.setHeightForWidth(true);
  flowHolder->setSizePolicy(flowPolicy);
  sourceColumn->addWidget(flowHolder);
  column_->addWidget(sources_);
  sources_->hide();

  working_ = new QWidget(this);
  auto* workingRow = new QHBoxLayout(working_);
  workingRow->setContentsMargins(0, 0, 0, 0);
  workingRow->setSpacing(8);
  dots_ = new ThinkingDots(working_);
  workingText_ = new ThemedLabel(QString(), 13, QFont::Normal, Theme::ink, 0.55, working_);
  workingRow->addWidget(dots_, 0, Qt::AlignVCenter);
  workingRow->addWidget(workingText_, 0, Qt::AlignVCenter);
  workingRow->addStretch(1);
  column_->addWidget(working_);

  errorRow_ = new QWidget(this);
  errorRow_->setObjectName(QStringLiteral("turnError"));
  auto* errorLine = new QHBoxLayout(errorRow_);
  errorLine->setContentsMargins(0, 0, 0, 0);
  errorLine->setSpacing(6);
  errorLine->addWidget(new WarningMark(errorRow_), 0, Qt::AlignTop);
  auto* errorColumn = new QVBoxLayout;
  errorColumn->setSpacing(4);
  error_ = new ThemedLabel(QString(), ViewStyle::kCalloutSize, QFont::Normal, Theme::ink, 1, errorRow_);
  error_->setWordWrap(true);
  error_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  errorColumn->addWidget(error_);
  ran_ = new ThemedLabel(QString(), ViewStyle::kCalloutSize, QFont::Normal, Theme::ink, 0.6, errorRow_);
  ran_->setWordWrap(true);
  ran_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  errorColumn->addWidget(ran_);
  manageUsage_ = new TextLink(QStringLiteral("Manage usage"), errorRow_);
  connect(static_cast<TextLink*>(manageUsage_), &QAbstractButton::clicked, this,
          [] { SafeLinks::open(QUrl(QString::fromUtf8(ChatGPTAuth::manageUsageURL.data(),
                                                      qsizetype(ChatGPTAuth::manageUsageURL.size())))); });
  errorColumn->addWidget(manageUsage_, 0, Qt::AlignLeft);
  unlockKeyring_ = new TextLink(QStringLiteral("Unlock Keyring"), errorRow_);
  connect(static_cast<TextLink*>(unlockKeyring_), &QAbstractButton::clicked, this, [this] {
    if (session_ && session_->services().unlockKeyring) session_->services().unlockKeyring();
  });
  errorColumn->addWidget(unlockKeyring_, 0, Qt::AlignLeft);
  errorLine->addLayout(errorColumn, 1);
  column_->addWidget(errorRow_);

  setTurn(turn, isRunning);
}

bool TurnView::setShownLines(int top, int bottom) {
  if (!shownLinesOnly_ || markdown_->isHidden()) return false;
  // The answer's place in the turn as laid out now.
  column_->activate();
  const int at = markdown_->y();
  return markdown_->setShownLines(top - at, bottom - at);
}

int TurnView::guessedHeight(const OrbSession::Turn& turn, int width) {
  static const auto [perCharacter, line] = [] {
    const QFontMetricsF fm(questionFont());
    const QString sample = QStringLiteral("How does this part of the system work, and what does it need?");
    return std::pair(fm.horizontalAdvance(sample) / qreal(sample.size()), fm.height());
  }();
  // The bubble: as wide as the question's longest line up to the row less
  // its insets, and at most five lines at that width.
  std::vector<qreal> lineWidths;
  qreal natural = 0;
  for (const QString& text : withNewlines(QString::fromStdString(turn.prompt)).split(QLatin1Char('\n'))) {
    lineWidths.push_back(qreal(text.size()) * perCharacter);
    natural = std::max(natural, lineWidths.back());
  }
  const qreal shown = std::max(qreal(1), std::min(natural + 1, qreal(std::max(40, width - kBubbleInset - 29))));
  int lines = 0;
  for (const qreal w : lineWidths) lines += std::max(1, int(std::ceil(w / shown)));
  int height = int(std::ceil(std::min(lines, kQuestionLines) * line)) + 8 + 8 + 3;
  const auto add = [&](int part) { height += kSpacing + part; };
  // The other parts, at about their usual heights.
  if (turn.assistant && !turn.response.empty()) add(16);
  if (!turn.alternatives.empty()) add(200);
  for (std::size_t i = 0; i < turn.charts.size(); ++i) add(240);
  if (!turn.images.empty()) add(140);
  if (!turn.response.empty()) add(MarkdownView::guessedHeight(turn.response, width));
  if (!turn.response.empty() && !turn.citations.empty()) add(50);
  if (turn.error) add(int(std::ceil(line)));
  if (turn.error && !ranLine(turn).isEmpty()) add(int(std::ceil(line)));
  return height;
}

QString TurnView::ranLine(const OrbSession::Turn& turn) {
  QStringList ran;
  for (const auto& tool : turn.tools)
    if (tool.ran) ran.push_back(QString::fromStdString(tool.summary));
  return ran.isEmpty() ? QString() : QStringLiteral("Ran: ") + ran.join(QStringLiteral("; "));
}

bool TurnView::holdsSelection() const {
  if (question_->textCursor().hasSelection() || error_->hasSelectedText() || ran_->hasSelectedText()) return true;
  const QList<MarkdownText*> texts = findChildren<MarkdownText*>();
  return std::any_of(texts.begin(), texts.end(), [](const MarkdownText* text) { return text->hasSelection(); });
}

QString TurnView::workingLabel(const OrbSession::Turn& turn) {
  for (const auto& tool : turn.tools) {
    if (tool.status == OrbSession::ToolLog::Status::running && tool.summary == OrbSession::webSearchSummary)
      return QStringLiteral("Searching the web…");
  }
  return QStringLiteral("Thinking…");
}

bool TurnView::isLinkAddress(const std::string& url) {
  if (url.empty()) return false;
  const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
  return parsed.isValid() && !parsed.isEmpty();
}

QFont TurnView::questionFont() { return Fonts::system(13); }

QString TurnView::bubbleText(const QString& question, const QFont& font, qreal width) {
  const QString prompt = withNewlines(question);
  const QStringList paragraphs = prompt.split(QLatin1Char('\n'));
  int lines = 0;
  for (qsizetype p = 0; p < paragraphs.size(); ++p) {
    const QString& paragraph = paragraphs[p];
    const std::vector<std::pair<int, int>> laid = wrappedLines(paragraph, font, width);
    const bool more = p + 1 < paragraphs.size();
    if (lines + int(laid.size()) < kQuestionLines || (lines + int(laid.size()) == kQuestionLines && !more)) {
      lines += int(laid.size());
      continue;
    }
    // The fifth line is here: it ends the bubble, with "…" after as much of
    // it as fits beside the sign.
    const auto [start, length] = laid[std::size_t(kQuestionLines - lines - 1)];
    QString last = paragraph.mid(start, length);
    while (!last.isEmpty() && last.back().isSpace()) last.chop(1);
    const QString kept = paragraphs.mid(0, p).join(QLatin1Char('\n')) + (p > 0 ? QStringLiteral("\n") : QString()) +
                         paragraph.left(start);
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, last);
    for (;;) {
      const QString candidate = last + QStringLiteral("…");
      if (last.isEmpty() || wrappedLines(candidate, font, width).size() == 1) return kept + candidate;
      graphemes.setPosition(int(last.size()));
      const qsizetype previous = graphemes.toPreviousBoundary();
      last.truncate(previous > 0 ? previous : 0);
      while (!last.isEmpty() && last.back().isSpace()) last.chop(1);
    }
  }
  return prompt;
}

void TurnView::setTurn(const OrbSession::Turn& turn, bool isRunning) {
  id_ = turn.id;
  const QString prompt = QString::fromStdString(turn.prompt);
  if (prompt != prompt_) {
    prompt_ = prompt;
    questionWidth_ = -1;
    fitBubble();
  }

  // Comparison columns, straight under the question; the view follows the
  // session's changes of the turn by itself.
  if (session_ && !turn.alternatives.empty() && !compare_) {
    compare_ = new CompareView(*session_, turn, this);
    column_->insertWidget(column_->indexOf(header_), compare_);
  } else if (compare_ && turn.alternatives.empty()) {
    delete compare_;
    compare_ = nullptr;
  }

  setAssistant(turn, isRunning);
  setCharts(turn.charts);
  if (!turn.images.empty()) {
    if (!pictures_) {
      pictures_ = new PictureStrip(turn.images, this);
      column_->insertWidget(column_->indexOf(markdown_), pictures_);
    } else {
      pictures_->setPaths(turn.images);
    }
  } else if (pictures_) {
    delete pictures_;
    pictures_ = nullptr;
  }

  const bool hasResponse = !turn.response.empty();
  markdown_->setText(turn.response);
  markdown_->setVisible(hasResponse);
  setSources(hasResponse ? turn.citations : std::vector<Citation>{});
  working_->setVisible(!hasResponse && isRunning);
  const QString label = workingLabel(turn);
  if (workingText_->text() != label) workingText_->setText(label);

  const QString error = turn.error ? QString::fromStdString(*turn.error) : QString();
  if (error_->text() != error) error_->setText(error);
  errorRow_->setVisible(turn.error.has_value());
  const QString ran = turn.error ? ranLine(turn) : QString();
  if (ran_->text() != ran) ran_->setText(ran);
  ran_->setVisible(!ran.isEmpty());
  manageUsage_->setVisible(error.startsWith(QStringLiteral("Usage limit reached")));
  unlockKeyring_->setVisible(turn.error && turn.keyringLocked && session_ && session_->services().unlockKeyring);
  // No updateGeometry() here: each part asks for a new layout itself when
  // its size changes, and a streamed piece that fits the answer's last line
  // changes no size at all.
}

void TurnView::setAssistant(const OrbSession::Turn& turn, bool isRunning) {
  const Assistant* found = nullptr;
  if (turn.assistant && (!turn.response.empty() || isRunning) && session_ && session_->services().settings) {
    for (const Assistant& assistant : session_->services().settings->assistants()) {
      if (assistant.name == *turn.assistant) {
        found = &assistant;
        break;
      }
    }
  }
  const QString name = found ? QString::fromStdString(found->name) : QString();
  if (name == headerName_) return;
  headerName_ = name;
  auto* row = static_cast<QHBoxLayout*>(header_->layout());
  while (QLayoutItem* item = row->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  if (found) {
    row->addWidget(new AssistantFace(*found, 16, header_), 0, Qt::AlignVCenter);
    row->addWidget(new Legend(name, header_), 0, Qt::AlignVCenter);
    row->addStretch(1);
  }
  header_->setVisible(found != nullptr);
}

void TurnView::setCharts(const std::vector<ChartSpec>& charts) {
  if (charts == chartSpecs_) return;
  chartSpecs_ = charts;
  for (ChartCard* card : charts_) delete card;
  charts_.clear();
  for (const ChartSpec& chart : charts) {
    auto* card = new ChartCard(chart, chartBox_);
    chartBox_->layout()->addWidget(card);
    charts_.push_back(card);
  }
  chartBox_->setVisible(!charts_.empty());
}

void TurnView::setSources(const std::vector<Citation>& citations) {
  if (citations == citations_) return;
  citations_ = citations;
  while (QLayoutItem* item = sourceFlow_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  // The first eight; an address that is no link keeps its place but has no
  // chip.
  for (std::size_t i = 0; i < citations.size() && i < kMaximumSources; ++i) {
    if (!isLinkAddress(citations[i].url)) continue;
    auto* chip = new CitationChip(citations[i], sourceFlow_->parentWidget());
    sourceFlow_->addWidget(chip);
  }
  sources_->setVisible(!citations.empty());
}

void TurnView::fitBubble() {
  // As wide as the question's longest line, up to the row less the 70
  // points kept free on the left and the bubble's padding; cut to five
  // lines at that width.
  const QFont font = questionFont();
  const QFontMetricsF fm(font);
  qreal natural = 0;
  const QString prompt = withNewlines(prompt_);
  const QStringList lines = prompt.split(QLatin1Char('\n'));
  for (const QString& line : lines) natural = std::max(natural, fm.horizontalAdvance(line));
  const int available = std::max(40, (width() > 0 ? width() : 508) - kBubbleInset - 29);
  int shown = std::min(int(std::ceil(natural)) + 1, available);
  // Five lines or fewer that each fit unwrapped show whole: no need to lay
  // them out to find where a fifth line ends.
  const bool whole = lines.size() <= kQuestionLines && natural < shown;
  if (!whole && natural < shown) {
    // More lines than five, none wrapped: the fifth ends in "…", and the
    // bubble makes room for the sign where the row has it, rather than
    // cutting the end of that line (all of a line as wide as the widest).
    QString fifth = lines[kQuestionLines - 1];
    while (!fifth.isEmpty() && fifth.back().isSpace()) fifth.chop(1);
    const qreal ended = fm.horizontalAdvance(fifth + QStringLiteral("…"));
    shown = std::min(std::max(shown, int(std::ceil(ended)) + 1), available);
  }
  if (shown == questionWidth_) return;
  questionWidth_ = shown;
  static_cast<QuestionText*>(question_)->present(whole ? prompt : bubbleText(prompt, font, shown), shown);
}

void TurnView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The bubble follows the width only: a growing answer makes the turn
  // taller on every line.
  if (event->size().width() != event->oldSize().width()) fitBubble();
}

QString TurnView::responseText() const {
  return markdown_->isHidden() ? QString() : QString::fromStdString(markdown_->text());
}
QString TurnView::errorText() const { return errorRow_->isHidden() ? QString() : error_->text(); }

QString TurnView::ranText() const { return errorRow_->isHidden() || ran_->isHidden() ? QString() : ran_->text(); }
bool TurnView::showsWorking() const { return !working_->isHidden(); }
bool TurnView::showsManageUsage() const { return !errorRow_->isHidden() && !manageUsage_->isHidden(); }

QAbstractButton* TurnView::unlockKeyringLink() const {
  return errorRow_->isHidden() || unlockKeyring_->isHidden() ? nullptr : static_cast<TextLink*>(unlockKeyring_);
}
QString TurnView::assistantShown() const { return header_->isHidden() ? QString() : headerName_; }
bool TurnView::showsSources() const { return !sources_->isHidden(); }

std::vector<CitationChip*> TurnView::sourceChips() const {
  std::vector<CitationChip*> out;
  for (int i = 0; i < sourceFlow_->count(); ++i)
    if (auto* chip = qobject_cast<CitationChip*>(sourceFlow_->itemAt(i)->widget())) out.push_back(chip);
  return out;
}

}  // namespace velmo
