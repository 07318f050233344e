#include "app/guides/feature_detail.h"

#include <unicode/normalizer2.h>

#include <QAbstractTextDocumentLayout>
#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QShortcut>
#include <QTextBoundaryFinder>
#include <QVBoxLayout>
#include <algorithm>

#include "app/foundation/app_settings.h"
#include "app/guides/demos/feature_demo.h"
#include "app/guides/guide_model.h"
#include "app/guides/guide_text.h"
#include "app/look/fonts.h"
#include "app/look/held_keys.h"
#include "app/look/key_button.h"
#include "app/look/painting.h"
#include "app/look/small_views.h"
#include "app/look/symbol_icon.h"
#include "app/look/theme.h"

namespace velmo {

namespace {

constexpr int kColumnWidth = 380;
constexpr int kDemoWidth = 400;
constexpr int kDemoHeight = 300;
constexpr int kFixShift = 11;

// A symbol in ink at an opacity, or in the signal colour.
class DetailSymbol : public QWidget {
 public:
  DetailSymbol(QString name, qreal size, qreal opacity, QWidget* parent = nullptr)
      : QWidget(parent), name_(std::move(name)), size_(size), opacity_(opacity) {
    const int side = int(std::ceil(SymbolIcon::boxSide(size_)));
    setFixedSize(side, side);
  }
  void set(QString name, bool signal, qreal opacity) {
    name_ = std::move(name);
    signal_ = signal;
    opacity_ = opacity;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor color = signal_ ? Theme::signal.in(this) : Theme::ink.in(this, opacity_);
    SymbolIcon::paint(p, QRectF(rect()), name_.toStdString(), size_, color);
  }

 private:
  QString name_;
  qreal size_;
  qreal opacity_;
  bool signal_ = false;
};

// A step's number in an ink circle.
class StepNumber : public QWidget {
 public:
  StepNumber(int number, QWidget* parent = nullptr) : QWidget(parent), number_(number) { setFixedSize(22, 22); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Theme::ink.in(this));
    p.drawEllipse(QRectF(rect()));
    QFont font = Fonts::system(12, QFont::DemiBold);
    p.setFont(font);
    p.setPen(Theme::onInk.in(this));
    p.drawText(rect(), Qt::AlignCenter, QString::number(number_));
  }

 private:
  int number_;
};

// The readiness box: a faint ink box when ready, a faint signal box when not.
class StatusFrame : public QWidget {
 public:
  using QWidget::QWidget;
  bool ready = true;
  std::function<void()> onResize;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor fill = ready ? Theme::ink.in(this, 0.04) : Theme::signal.in(this, 0.08);
    Paint::fillRounded(p, QRectF(rect()), 10, fill);
  }
  void resizeEvent(QResizeEvent*) override {
    if (onResize) onResize();
  }
};

// The practice field's well: white at 70 % (the well colour in the dark
// appearance, where white would stand out as a light grey field), a 1-point
// ink border at 25 % while the field has the keyboard and 10 % otherwise.
// The field's text takes the ink of the appearance the well is drawn in.
class PracticeWell : public QWidget {
 public:
  PracticeWell(QPlainTextEdit* field, QWidget* parent) : QWidget(parent), field_(field) {}

  static QColor fill(Appearance appearance) {
    return appearance == Appearance::dark ? Theme::well.resolved(Appearance::dark) : QColor(255, 255, 255, int(255 * 0.7));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const Appearance appearance = Theme::appearanceOf(this);
    QPalette colours = field_->palette();
    const QColor ink = Theme::ink.resolved(appearance);
    QColor placeholder = ink;
    placeholder.setAlphaF(0.45f);
    colours.setColor(QPalette::Text, ink);
    colours.setColor(QPalette::Base, Qt::transparent);
    colours.setColor(QPalette::PlaceholderText, placeholder);
    if (colours != field_->palette()) field_->setPalette(colours);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect());
    Paint::fillRounded(p, r, 10, fill(appearance));
    Paint::strokeInside(p, r, 10, Theme::ink.in(this, field_->hasFocus() ? 0.25 : 0.10), 1);
  }

 private:
  QPlainTextEdit* field_;
};

// Splits a text into its characters (extended grapheme clusters).
std::vector<QString> graphemes(const QString& text) {
  std::vector<QString> out;
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  qsizetype start = 0;
  while (finder.toNextBoundary() != -1) {
    const qsizetype end = finder.position();
    if (end > start) out.push_back(text.mid(start, end - start));
    start = end;
  }
  return out;
}

// Characters compare by canonical equivalence: "é" typed as one or two code
// points is the same character.
QString nfc(const QString& text) { return text.normalized(QString::NormalizationForm_C); }

}  // namespace

// -- Progress dots -------------------------------------------------------------------

ProgressDots::ProgressDots(int count, int index, QWidget* parent)
    : QWidget(parent), count_(std::max(0, count)), index_(index), position_(this, index) {}

void ProgressDots::set(int count, int index) {
  count_ = std::max(0, count);
  if (index != index_) {
    index_ = index;
    position_.animateTo(index, 350, QEasingCurve::OutCubic);
  }
  updateGeometry();
  update();
}

std::vector<QRectF> ProgressDots::dots() const {
  std::vector<QRectF> out;
  qreal x = 0;
  const qreal top = (height() - kDot) / 2.0;
  for (int i = 0; i < count_; ++i) {
    const qreal near = std::clamp(1.0 - std::abs(position_.value() - i), 0.0, 1.0);
    const qreal width = kDot + (kCurrent - kDot) * near;
    out.emplace_back(x, top, width, kDot);
    x += width + kSpacing;
  }
  return out;
}

QSize ProgressDots::sizeHint() const {
  if (count_ == 0) return {0, kDot};
  return {(count_ - 1) * (kDot + kSpacing) + kCurrent, kDot};
}

void ProgressDots::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const std::vector<QRectF> all = dots();
  const QColor current = Theme::ink.in(this);
  const QColor other = Theme::ink.in(this, 0.15);
  for (int i = 0; i < int(all.size()); ++i) {
    const qreal near = std::clamp(1.0 - std::abs(position_.value() - i), 0.0, 1.0);
    QColor c = other;
    if (near > 0) {
      c.setRedF(other.redF() + (current.redF() - other.redF()) * near);
      c.setGreenF(other.greenF() + (current.greenF() - other.greenF()) * near);
      c.setBlueF(other.blueF() + (current.blueF() - other.blueF()) * near);
      c.setAlphaF(other.alphaF() + (current.alphaF() - other.alphaF()) * near);
    }
    p.fillRect(all[std::size_t(i)], c);
  }
}

// -- Pure rules -------------------------------------------------------------------

std::optional<std::string> FeatureDetail::expanded(std::string_view text, const std::vector<Snippet>& snippets,
                                                   const std::function<std::string(std::string_view)>& render) {
  const QString typed = QString::fromUtf8(text.data(), qsizetype(text.size()));
  const std::vector<QString> characters = graphemes(typed);
  for (const Snippet& snippet : snippets) {
    if (snippet.usesAI || snippet.trigger.empty()) continue;
    const std::vector<QString> trigger = graphemes(QString::fromStdString(snippet.trigger));
    if (trigger.empty() || trigger.size() > characters.size()) continue;
    const std::size_t start = characters.size() - trigger.size();
    bool match = true;
    for (std::size_t i = 0; i < trigger.size() && match; ++i)
      match = nfc(characters[start + i]) == nfc(trigger[i]);
    if (!match) continue;
    QString kept;
    for (std::size_t i = 0; i < start; ++i) kept += characters[i];
    return kept.toStdString() + render(snippet.text);
  }
  return std::nullopt;
}

bool FeatureDetail::showsSettingsButton(const Feature& feature) {
  if (!feature.settingsTab) return false;
  if (!feature.tryLabel) return true;
  return feature.tryLabel->find("Settings") == std::string::npos &&
         feature.tryLabel->find("Appearance") == std::string::npos;
}

QString FeatureDetail::placeholder(const Feature& feature, DictationKey key) {
  if (feature.id == "dictate")
    return QStringLiteral("Click here, then hold ") + QString::fromStdString(FeatureCatalog::keyName(key)) +
           QStringLiteral(" and speak\u2026");
  return QStringLiteral("Type ;date or ;sig\u2026");
}

// -- The page ---------------------------------------------------------------------

FeatureDetail::FeatureDetail(GuideModel& model, const Feature& feature, GuideServices& services, QWidget* parent)
    : QWidget(parent), model_(model), feature_(feature), services_(services) {
  setFocusPolicy(Qt::StrongFocus);
  setAccessibleName(QString::fromStdString(feature_.title));
  auto* page = new QVBoxLayout(this);
  page->setContentsMargins(0, 0, 0, 0);
  page->setSpacing(0);
  bar_ = buildTopBar();
  page->addWidget(bar_);

  scroll_ = new QScrollArea;
  scroll_->setAccessibleName(QString::fromStdString(feature_.title));
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  scroll_->viewport()->setAutoFillBackground(false);
  content_ = new QWidget;
  content_->setAutoFillBackground(false);
  auto* row = new QHBoxLayout(content_);
  row->setContentsMargins(44, 28, 44, 28);
  row->setSpacing(40);
  row->addStretch(1);
  row->addWidget(buildTextColumn(content_), 0, Qt::AlignTop);
  // The demo keeps its size at every width; the text column gives way.
  demo_ = new FeatureDemo(feature_.demo);
  demo_->setFixedSize(kDemoWidth, kDemoHeight);
  row->addWidget(demo_, 0, Qt::AlignTop);
  row->addStretch(1);
  scroll_->setWidget(content_);
  body_ = new SlideBox(scroll_);
  page->addWidget(body_, 1);
  content_->installEventFilter(this);

  // The keys act on the whole page, but a focused practice field keeps its
  // arrows for the caret. Escape goes back to all features from anywhere.
  // A held key moves one page.
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  escape->setContext(Qt::WidgetWithChildrenShortcut);
  connect(escape, &QShortcut::activated, this, [this] {
    if (!HeldKeys::lastPressRepeated(Qt::Key_Escape)) this->escape();
  });
  auto* left = new QShortcut(QKeySequence(Qt::Key_Left), this);
  left->setContext(Qt::WidgetWithChildrenShortcut);
  connect(left, &QShortcut::activated, this, [this] {
    if (!(practice_ && practice_->hasFocus()) && previous_->isEnabled() && !HeldKeys::lastPressRepeated(Qt::Key_Left))
      step(-1);
  });
  auto* right = new QShortcut(QKeySequence(Qt::Key_Right), this);
  right->setContext(Qt::WidgetWithChildrenShortcut);
  connect(right, &QShortcut::activated, this, [this] {
    if (!(practice_ && practice_->hasFocus()) && next_->isEnabled() && !HeldKeys::lastPressRepeated(Qt::Key_Right))
      step(1);
  });

  refresh();
}

void FeatureDetail::escape() { model_.setSelected(std::nullopt); }

void FeatureDetail::leave() {
  if (demo_) demo_->freeze();
}

QWidget* FeatureDetail::buildTopBar() {
  auto* bar = new QWidget;
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(28, 34, 28, 0);
  back_ = new KeyButton(QStringLiteral("All features"));
  back_->setSymbol(QStringLiteral("chevron.left"));
  back_->setFocusPolicy(Qt::TabFocus);
  connect(back_, &QAbstractButton::clicked, this, [this] { model_.setSelected(std::nullopt); });
  row->addWidget(back_, 0, Qt::AlignVCenter);
  row->addStretch(1);
  dots_ = new ProgressDots(0, 0);
  row->addWidget(dots_, 0, Qt::AlignVCenter);
  row->addStretch(1);
  auto* arrows = new QHBoxLayout;
  arrows->setSpacing(2);
  previous_ = new KeyButton;
  previous_->setSymbol(QStringLiteral("arrow.left"));
  previous_->setAccessibleName(QStringLiteral("Previous feature"));
  previous_->setFocusPolicy(Qt::TabFocus);
  next_ = new KeyButton;
  next_->setSymbol(QStringLiteral("arrow.right"));
  next_->setAccessibleName(QStringLiteral("Next feature"));
  next_->setFocusPolicy(Qt::TabFocus);
  connect(previous_, &QAbstractButton::clicked, this, [this] { step(-1); });
  connect(next_, &QAbstractButton::clicked, this, [this] { step(1); });
  arrows->addWidget(previous_);
  arrows->addWidget(next_);
  row->addLayout(arrows);
  return bar;
}

QWidget* FeatureDetail::buildTextColumn(QWidget* content) {
  column_ = new QWidget(content);
  column_->setMaximumWidth(kColumnWidth);
  column_->setMinimumWidth(200);
  auto* column = new QVBoxLayout(column_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(18);

  auto* heading = new QHBoxLayout;
  heading->setSpacing(8);
  heading->addWidget(new DetailSymbol(QString::fromStdString(feature_.symbol), 15, 0.6), 0, Qt::AlignVCenter);
  heading->addWidget(new Legend(QString::fromStdString(feature_section::rawValue(feature_.section))), 0,
                     Qt::AlignVCenter);
  heading->addStretch(1);
  column->addLayout(heading);
  column->addWidget(new GuideText(QString::fromStdString(feature_.title), 32, QFont::Light, 1, true));
  column->addWidget(new GuideText(QString::fromStdString(feature_.tagline), 15, QFont::Normal, 0.6, true));

  column->addSpacing(6);
  auto* steps = new QVBoxLayout;
  steps->setSpacing(14);
  for (std::size_t i = 0; i < feature_.steps.size(); ++i) {
    auto* stepRow = new QHBoxLayout;
    stepRow->setSpacing(12);
    stepRow->addWidget(new StepNumber(int(i) + 1), 0, Qt::AlignTop);
    auto* text = new GuideText(QString::fromStdString(feature_.steps[i]), 14, QFont::Normal, 0.85, true);
    // The text's first line sits on the number's line.
    text->setContentsMargins(0, std::max(0, (22 - text->fontMetrics().height()) / 2), 0, 0);
    stepRow->addWidget(text, 1);
    steps->addLayout(stepRow);
  }
  column->addLayout(steps);
  column->addWidget(buildStatusBox());
  if (feature_.practice) column->addWidget(buildPractice());

  column->addSpacing(4);
  buttonRow_ = new QWidget(column_);
  column->addWidget(buttonRow_);
  if (feature_.tryLabel) {
    try_ = new KeyButton(QString::fromStdString(*feature_.tryLabel), true, content);
    connect(try_, &QAbstractButton::clicked, this, [this] { FeatureCatalog::tryIt(feature_, services_); });
  }
  if (showsSettingsButton(feature_)) {
    settings_ = new KeyButton(QStringLiteral("Settings"), false, content);
    connect(settings_, &QAbstractButton::clicked, this, [this] {
      if (services_.openSettings) services_.openSettings(QString::fromStdString(*feature_.settingsTab));
    });
  }
  int height = 0;
  if (try_) height = std::max(height, try_->sizeHint().height());
  if (settings_) height = std::max(height, settings_->sizeHint().height());
  buttonRow_->setFixedHeight(height);
  buttonRow_->installEventFilter(this);
  column_->installEventFilter(this);
  return column_;
}

QWidget* FeatureDetail::buildStatusBox() {
  auto* frame = new StatusFrame;
  statusBox_ = frame;
  auto* icon = new DetailSymbol(QStringLiteral("checkmark.circle.fill"), 13, 0.5, frame);
  icon->setObjectName(QStringLiteral("statusSymbol"));
  statusNote_ = new GuideText(QString(), 13, QFont::Normal, 0.7, true, frame);
  fix_ = new KeyButton(QString(), false, frame);
  fix_->hide();
  connect(fix_, &QAbstractButton::clicked, this, [this] {
    if (readiness_.fix && readiness_.fix->run) {
      const auto run = readiness_.fix->run;
      run();
    }
  });
  frame->onResize = [this] { layoutStatus(); };
  return frame;
}

void FeatureDetail::layoutStatus() {
  auto* frame = static_cast<StatusFrame*>(statusBox_);
  auto* icon = frame->findChild<QWidget*>(QStringLiteral("statusSymbol"));
  const int padX = 12;
  const int padY = 10;
  const int width = frame->width() > 0 ? frame->width() : kColumnWidth;
  const int textX = padX + icon->width() + 10;
  const int textWidth = std::max(40, width - textX - padX);
  const int noteHeight = statusNote_->heightForWidth(textWidth);
  const QFontMetrics fm(statusNote_->font());
  icon->move(padX, padY + std::max(0, (fm.height() - icon->height()) / 2));
  statusNote_->setGeometry(textX, padY, textWidth, noteHeight);
  int height = padY + noteHeight;
  if (!fix_->isHidden()) {
    const QSize hint = fix_->sizeHint();
    fix_->setGeometry(textX - kFixShift, height + 4, hint.width(), hint.height());
    height += 4 + hint.height();
  }
  height += padY;
  if (frame->minimumHeight() != height) frame->setFixedHeight(height);
}

QWidget* FeatureDetail::buildPractice() {
  auto* box = new QWidget;
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  column->addWidget(new Legend(QStringLiteral("Try it here")));

  practice_ = new QPlainTextEdit;
  practice_->setFrameShape(QFrame::NoFrame);
  practice_->setFont(Fonts::system(15));
  practice_->setPlaceholderText(placeholder(feature_, services_.settings->dictationKey()));
  practice_->setAccessibleName(QStringLiteral("Practice"));
  practice_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  practice_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  practice_->viewport()->setAutoFillBackground(false);
  practice_->document()->setDocumentMargin(0);
  practice_->setTabChangesFocus(true);
  // The well sets the field's colours for the appearance it is drawn in.
  auto* well = new PracticeWell(practice_, box);
  auto* inside = new QVBoxLayout(well);
  inside->setContentsMargins(12, 12, 12, 12);
  inside->addWidget(practice_);
  column->addWidget(well);

  // Two to five lines tall, growing with the text.
  const auto fit = [this, well] {
    const int line = practice_->fontMetrics().lineSpacing();
    const int lines = std::clamp(int(practice_->document()->documentLayout()->documentSize().height()), 2, 5);
    const int height = lines * line + 2 * int(practice_->document()->documentMargin()) + 4;
    practice_->setFixedHeight(height);
    well->update();
  };
  fit();
  connect(practice_->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this, fit);
  practice_->installEventFilter(this);
  connect(practice_, &QPlainTextEdit::textChanged, this, [this] {
    if (!settingPractice_) expandSnippet(practice_->toPlainText());
  });
  return box;
}

void FeatureDetail::expandSnippet(const QString& text) {
  if (feature_.id != "snippets") return;
  const std::optional<std::string> result =
      expanded(text.toStdString(), services_.settings->snippets(),
               [](std::string_view snippetText) { return Snippet::render(snippetText); });
  if (!result) return;
  // Set as the field's own content, not as an edit of the user's: the
  // expansion is never expanded again, even when it ends in a trigger.
  settingPractice_ = true;
  practice_->setPlainText(QString::fromStdString(*result));
  practice_->moveCursor(QTextCursor::End);
  settingPractice_ = false;
  if (services_.playInsertSound) services_.playInsertSound();
}

bool FeatureDetail::eventFilter(QObject* watched, QEvent* event) {
  const auto type = event->type();
  if ((watched == buttonRow_ || watched == column_ || watched == content_) &&
      (type == QEvent::Move || type == QEvent::Resize || type == QEvent::LayoutRequest))
    placeButtons();
  if (watched == practice_ && (type == QEvent::FocusIn || type == QEvent::FocusOut)) {
    if (practice_->parentWidget()) practice_->parentWidget()->update();
  }
  return QWidget::eventFilter(watched, event);
}

// The buttons stand on the scroll content, not in the column, so the
// Settings button alone can reach 11 points out of it.
void FeatureDetail::placeButtons() {
  if (!buttonRow_ || !content_) return;
  const QPoint origin = buttonRow_->mapTo(content_, QPoint(0, 0));
  int x = origin.x();
  if (try_) {
    const QSize hint = try_->sizeHint();
    try_->setGeometry(x, origin.y(), hint.width(), hint.height());
    x += hint.width() + 8;
  } else {
    x -= kFixShift;
  }
  if (settings_) {
    const QSize hint = settings_->sizeHint();
    settings_->setGeometry(x, origin.y(), hint.width(), hint.height());
  }
}

void FeatureDetail::step(int places) {
  const auto index = model_.indexOf(feature_);
  const long target = long(index.value_or(0)) + places;
  if (target < 0 || target >= long(model_.features().size())) return;
  model_.setSelected(model_.features()[std::size_t(target)]);
}

void FeatureDetail::refresh() {
  readiness_ = FeatureCatalog::status(feature_, services_);
  auto* frame = static_cast<StatusFrame*>(statusBox_);
  frame->ready = readiness_.ready;
  auto* icon = static_cast<DetailSymbol*>(frame->findChild<QWidget*>(QStringLiteral("statusSymbol")));
  icon->set(readiness_.ready ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("exclamationmark.circle"),
            !readiness_.ready, 0.5);
  const QString note = readiness_.note ? QString::fromStdString(*readiness_.note)
                       : readiness_.ready ? QStringLiteral("Ready to use")
                                          : QStringLiteral("Needs setup");
  if (statusNote_->text() != note) statusNote_->setText(note);
  if (readiness_.fix) {
    fix_->setText(QString::fromStdString(readiness_.fix->title));
    fix_->show();
  } else {
    fix_->hide();
  }
  layoutStatus();
  frame->update();

  const auto index = model_.indexOf(feature_);
  const int count = int(model_.features().size());
  const int position = int(index.value_or(0));
  previous_->setEnabled(index && *index > 0);
  next_->setEnabled(count != position + 1 && count > 0);
  dots_->set(count, position);
}

QString FeatureDetail::statusText() const { return statusNote_->text(); }

}  // namespace velmo
