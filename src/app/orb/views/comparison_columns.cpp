#include "app/orb/views/comparison_columns.h"

#include "app/orb/views/markdown_view.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/look/fonts.h"
#include "app/look/key_button.h"
#include "app/look/painting.h"
#include "app/look/small_views.h"
#include "app/look/theme.h"
#include "app/orb/views/view_styles.h"

namespace velmo {

namespace {

CompareView::AnswerText& answerText() {
  // Each column's answer is drawn as Markdown, like the orb's own answers.
  static CompareView::AnswerText text{
      [](QWidget* parent) -> QWidget* { return new MarkdownView(parent); },
      [](QWidget* widget, const std::string& markdown) {
        if (auto* view = qobject_cast<MarkdownView*>(widget)) view->setText(markdown);
      }};
  return text;
}

// A small busy spinner: a three-quarter ring turning once a second.
class MiniSpinner : public QWidget {
 public:
  static constexpr int kSide = 12;

  explicit MiniSpinner(QWidget* parent) : QWidget(parent), timer_(new QTimer(this)) {
    setFixedSize(kSide, kSide);
    timer_->setInterval(40);
    connect(timer_, &QTimer::timeout, this, [this] {
      angle_ = (angle_ + 14) % 360;
      update();
    });
  }

 protected:
  void showEvent(QShowEvent*) override { timer_->start(); }
  void hideEvent(QHideEvent*) override { timer_->stop(); }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF ring = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
    p.setPen(QPen(Theme::ink.in(this, 0.15), 1.6));
    p.drawEllipse(ring);
    p.setPen(QPen(Theme::secondary(this), 1.6, Qt::SolidLine, Qt::RoundCap));
    p.drawArc(ring, (90 - angle_) * 16, -270 * 16);
  }

 private:
  QTimer* timer_;
  int angle_ = 0;
};

// The column's card: ink at 4 % in a rounded rectangle.
class ColumnCard : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    Paint::fillRounded(p, QRectF(rect()), CompareView::kColumnRadius,
                       Theme::ink.in(this, CompareView::kColumnOpacity));
  }
};

// Plain wrapped text that follows the appearance.
class PlainAnswer : public QLabel {
 public:
  explicit PlainAnswer(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setFont(Fonts::system(13));
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    recolor();
  }

 protected:
  void changeEvent(QEvent* event) override {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) recolor();
  }

 private:
  void recolor() {
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, Theme::ink.in(this));
    setPalette(palette);
  }
};

}  // namespace

CompareView::AnswerText CompareView::AnswerText::plain() {
  AnswerText text;
  text.make = [](QWidget* parent) -> QWidget* { return new PlainAnswer(parent); };
  text.set = [](QWidget* widget, const std::string& markdown) {
    if (auto* label = qobject_cast<QLabel*>(widget)) label->setText(QString::fromStdString(markdown));
  };
  return text;
}

void CompareView::setAnswerText(AnswerText text) { answerText() = std::move(text); }

CompareView::CompareView(OrbSession& session, const OrbSession::Turn& shown, QWidget* parent)
    : QWidget(parent), session_(session), turnID_(shown.id) {
  outer_ = new QVBoxLayout(this);
  outer_->setContentsMargins(0, 0, 0, 0);
  outer_->setSpacing(kSpacing);
  columnsHost_ = new QWidget(this);
  outer_->addWidget(columnsHost_);
  merge_ = new KeyButton(QStringLiteral("Merge into One Answer"), false, this);
  auto* mergeRow = new QHBoxLayout;
  mergeRow->setContentsMargins(0, 0, 0, 0);
  mergeRow->addWidget(merge_);
  mergeRow->addStretch(1);
  outer_->addLayout(mergeRow);
  connect(merge_, &KeyButton::clicked, this, [this] {
    // The session may change the turn (and so this view) while it merges.
    if (const OrbSession::Turn* t = turn()) {
      const OrbSession::Turn copy = *t;
      session_.merge(copy);
    }
  });
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);

  connect(&session_, &OrbSession::turnChanged, this, [this](int index) {
    const auto& turns = session_.turns();
    if (index >= 0 && std::size_t(index) < turns.size() && turns[std::size_t(index)].id == turnID_) update();
  });
  connect(&session_, &OrbSession::turnsChanged, this, [this] { update(); });
  update();
}

const OrbSession::Turn* CompareView::turn() const {
  for (const auto& t : session_.turns()) {
    if (t.id == turnID_) return &t;
  }
  return nullptr;
}

QWidget* CompareView::column(int index) const {
  return index >= 0 && index < columnCount() ? columns_[std::size_t(index)].widget : nullptr;
}

KeyButton* CompareView::useKey(int index) const {
  return index >= 0 && index < columnCount() ? columns_[std::size_t(index)].use : nullptr;
}

bool CompareView::isSpinning(int index) const {
  return index >= 0 && index < columnCount() && !columns_[std::size_t(index)].spinner->isHidden();
}

QString CompareView::bodyText(int index) const {
  if (index < 0 || index >= columnCount()) return {};
  const Column& c = columns_[std::size_t(index)];
  if (!c.note->isHidden()) return c.note->text();
  return QString::fromStdString(c.shownText);
}

CompareView::Column CompareView::makeColumn(const OrbSession::Alternative& alternative) {
  Column c;
  c.id = alternative.id;
  auto* card = new ColumnCard(columnsHost_);
  card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  c.widget = card;
  auto* layout = new QVBoxLayout(card);
  // The key under the answer stands 11 points to the leading side of the text.
  layout->setContentsMargins(kColumnPadding - kButtonOverhang, kColumnPadding, kColumnPadding, kColumnPadding);
  layout->setSpacing(kColumnSpacing);
  layout->setAlignment(Qt::AlignTop);

  auto* content = new QVBoxLayout;
  content->setContentsMargins(kButtonOverhang, 0, 0, 0);
  content->setSpacing(kColumnSpacing);
  auto* header = new QHBoxLayout;
  header->setContentsMargins(0, 0, 0, 0);
  c.legend = new Legend(QString::fromStdString(alternative.label), card);
  header->addWidget(c.legend);
  header->addStretch(1);
  c.spinner = new MiniSpinner(card);
  header->addWidget(c.spinner);
  content->addLayout(header);

  c.note = new QLabel(card);
  c.note->setTextFormat(Qt::PlainText);
  c.note->setWordWrap(true);
  content->addWidget(c.note);
  c.answer = answerText().make(card);
  content->addWidget(c.answer);
  layout->addLayout(content);

  auto* keyRow = new QHBoxLayout;
  keyRow->setContentsMargins(0, 0, 0, 0);
  c.use = new KeyButton(QStringLiteral("Use This"), false, card);
  keyRow->addWidget(c.use);
  keyRow->addStretch(1);
  layout->addLayout(keyRow);
  layout->addStretch(1);

  const std::string id = alternative.id;
  connect(c.use, &KeyButton::clicked, this, [this, id] {
    const OrbSession::Turn* t = turn();
    if (!t) return;
    for (const auto& a : t->alternatives) {
      if (a.id != id) continue;
      // Choosing clears the turn's alternatives, and with them this column:
      // the session gets copies.
      const OrbSession::Alternative alternative = a;
      const OrbSession::Turn copy = *t;
      session_.choose(alternative, copy);
      return;
    }
  });
  return c;
}

void CompareView::relayout(std::size_t count) {
  // Columns leave later: one of their keys may be what is being clicked.
  for (auto& c : columns_) {
    c.widget->hide();
    c.widget->deleteLater();
  }
  columns_.clear();
  delete columnsLayout_;
  sideBySide_ = count == 2;
  if (sideBySide_) {
    auto* row = new QHBoxLayout;
    row->setAlignment(Qt::AlignTop);
    columnsLayout_ = row;
  } else {
    columnsLayout_ = new QVBoxLayout;
  }
  columnsLayout_->setContentsMargins(kButtonOverhang, 0, 0, 0);
  columnsLayout_->setSpacing(kSpacing);
  columnsHost_->setLayout(columnsLayout_);
}

void CompareView::update() {
  const OrbSession::Turn* t = turn();
  const std::vector<OrbSession::Alternative> none;
  const auto& alternatives = t ? t->alternatives : none;

  bool same = alternatives.size() == columns_.size();
  for (std::size_t i = 0; same && i < alternatives.size(); ++i) same = alternatives[i].id == columns_[i].id;
  if (!same) {
    relayout(alternatives.size());
    for (const auto& alternative : alternatives) {
      columns_.push_back(makeColumn(alternative));
      columnsLayout_->addWidget(columns_.back().widget, 1, Qt::AlignTop);
    }
  }

  bool anyRunning = false;
  int answered = 0;
  for (std::size_t i = 0; i < alternatives.size(); ++i) {
    const auto& a = alternatives[i];
    Column& c = columns_[i];
    anyRunning = anyRunning || a.isRunning;
    if (!a.response.empty()) ++answered;
    if (c.legend->text() != QString::fromStdString(a.label)) c.legend->setText(QString::fromStdString(a.label));
    c.spinner->setVisible(a.isRunning);
    QPalette palette = c.note->palette();
    if (a.error) {
      c.note->setFont(ViewStyle::callout());
      palette.setColor(QPalette::WindowText, Theme::signal.in(this));
      c.note->setText(QString::fromStdString(*a.error));
    } else {
      c.note->setFont(Fonts::system(13));
      palette.setColor(QPalette::WindowText, ViewStyle::secondary(this));
      c.note->setText(QStringLiteral("Thinking…"));
    }
    c.note->setPalette(palette);
    const bool showsAnswer = !a.error && !a.response.empty();
    c.note->setVisible(!showsAnswer);
    c.answer->setVisible(showsAnswer);
    if (showsAnswer && c.shownText != a.response) {
      c.shownText = a.response;
      answerText().set(c.answer, a.response);
    }
    // A model that wrote something before it failed can still be chosen.
    c.use->setVisible(!a.isRunning && !a.response.empty());
  }
  merge_->setVisible(!alternatives.empty() && !anyRunning && answered > 1);
  columnsHost_->setVisible(!alternatives.empty());
  updateGeometry();
}

}  // namespace velmo
