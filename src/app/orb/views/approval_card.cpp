#include "app/orb/views/approval_card.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QShortcutEvent>
#include <QTimer>
#include <QVBoxLayout>

#include "app/foundation/app_settings.h"
#include "app/look/fonts.h"
#include "app/look/held_keys.h"
#include "app/look/key_button.h"
#include "app/look/painting.h"
#include "app/look/small_views.h"
#include "app/look/symbol_icon.h"
#include "app/look/theme.h"
#include "app/orb/views/shared_views.h"
#include "app/orb/voice_indicators.h"
#include "app/voice/speech_player.h"
#include "core/paths.h"

namespace velmo {

namespace {

// The call's description on the dark screen fill, at most 120 points high.
class ScreenBox : public QScrollArea {
 public:
  explicit ScreenBox(QLabel* text, QWidget* parent) : QScrollArea(parent), text_(text) {
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setViewportMargins(12, 10, 12, 10);
    viewport()->setAutoFillBackground(false);
    setWidget(text);
    // setWidget() turns the text's own background on; the screen shows through.
    text->setAutoFillBackground(false);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
  }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override {
    return std::min(120, text_->heightForWidth(std::max(1, width - 24)) + 20);
  }
  QSize sizeHint() const override { return {300, heightForWidth(width() > 0 ? width() : 480)}; }

 private:
  QLabel* text_;
};

class ScreenBackground : public QWidget {
 public:
  explicit ScreenBackground(QWidget* parent) : QWidget(parent) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    Paint::fillRounded(p, QRectF(rect()), 8, Theme::screen.in(this));
  }
};

// A key whose label is a text and a key hint ("Allow  Ctrl+Return").
KeyButton* hintedKey(const QString& text, const QString& hint, bool prominent, QWidget* parent) {
  auto* key = new KeyButton(QString(), prominent, parent);
  key->setFocusPolicy(Qt::NoFocus);
  key->setAccessibleName(text);
  const QFont textFont = Fonts::system(KeyButton::kFontSize, prominent ? QFont::DemiBold : QFont::Medium);
  const QFont hintFont = Fonts::monospaced(10, QFont::Medium);
  const qreal textWidth = QFontMetricsF(textFont).horizontalAdvance(text);
  const qreal hintWidth = QFontMetricsF(hintFont).horizontalAdvance(hint);
  const qreal width = std::ceil(textWidth + 6 + hintWidth);
  key->setContent(QSizeF(width, 18), [=](QPainter& p, const QRectF& content, const QColor& fg) {
    p.setFont(textFont);
    p.setPen(fg);
    p.drawText(QRectF(content.left(), content.top(), textWidth + 1, content.height()), Qt::AlignVCenter, text);
    QColor dim = fg;
    dim.setAlphaF(0.6f);
    p.setFont(hintFont);
    p.setPen(dim);
    p.drawText(QRectF(content.left() + textWidth + 6, content.top(), hintWidth + 1, content.height()),
               Qt::AlignVCenter, hint);
  });
  return key;
}

}  // namespace

// --- DecidingKeys ----------------------------------------------------------------------

DecidingKeys::DecidingKeys(QWidget* block) : QObject(block), block_(block) {
  HeldKeys::watch();
  block->installEventFilter(this);
  restart();
}

void DecidingKeys::add(QAbstractButton* button) { button->installEventFilter(this); }

bool DecidingKeys::takes(int key) const {
  if (HeldKeys::lastPressRepeated(key)) return false;
  // The press counts from when it reached the app: one the app was slow to
  // hand on came before the block as much as one made before it.
  const std::chrono::milliseconds age = HeldKeys::lastPressAge(key).value_or(std::chrono::milliseconds(0));
  return shown_.elapsed() - age.count() >= keyReadDelay.count();
}

bool DecidingKeys::eventFilter(QObject* watched, QEvent* event) {
  if (watched == block_) {
    if (event->type() == QEvent::Show) restart();
    return false;
  }
  if (event->type() == QEvent::KeyPress) {
    // The keys that press a button with the keyboard: a press made before
    // the block could be read never reaches it (Space then has no release
    // to click on either).
    const auto* key = static_cast<QKeyEvent*>(event);
    const bool pressing = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter ||
                          key->key() == Qt::Key_Space || key->key() == Qt::Key_Select;
    return pressing && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier && !takes(key->key());
  }
  if (event->type() != QEvent::Shortcut) return false;
  auto* button = qobject_cast<QAbstractButton*>(watched);
  const auto* shortcut = static_cast<QShortcutEvent*>(event);
  if (button == nullptr || shortcut->key().isEmpty() || shortcut->isAmbiguous()) return false;
  // Clicked at once, not after the button's pressed look: what it acts on
  // is what was shown when the key went down.
  if (takes(shortcut->key()[0].key()) && button->isEnabled() && button->isVisible()) button->click();
  return true;
}

// --- ApprovalCard ----------------------------------------------------------------------

ApprovalCard::ApprovalCard(OrbSession& session, AppSettings& settings, QWidget* parent)
    : QWidget(parent), session_(session), settings_(settings) {
  setObjectName(QStringLiteral("approvalCard"));
  auto* column = new QVBoxLayout(this);
  // 14 around the content, and 3 more on the trailing and bottom sides for
  // the shadow.
  column->setContentsMargins(14, 14, 17, 17);
  column->setSpacing(10);

  auto* header = new QHBoxLayout;
  header->setSpacing(8);
  header->addWidget(new SignalLight(std::nullopt, 7, this), 0, Qt::AlignVCenter);
  header->addWidget(new Legend(QStringLiteral("Needs your OK"), this), 0, Qt::AlignVCenter);
  header->addStretch(1);
  column->addLayout(header);
  column->addWidget(new ThemedLabel(QStringLiteral("Velmo wants to"), 15, QFont::DemiBold, Theme::ink, 1, this));

  auto* screen = new ScreenBackground(this);
  auto* screenBox = new QVBoxLayout(screen);
  screenBox->setContentsMargins(0, 0, 0, 0);
  summary_ = new ThemedLabel(QString(), 12.5, QFont::Normal, Theme::onScreen, 1, nullptr);
  summary_->setFont(Fonts::monospaced(12.5));
  summary_->setWordWrap(true);
  summary_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  summary_->setAutoFillBackground(false);
  auto* scroll = new ScreenBox(summary_, screen);
  screenBox->addWidget(scroll);
  column->addWidget(screen);

  auto* bottom = new QHBoxLayout;
  bottom->setSpacing(8);
  folder_ = new ThemedLabel(QString(), 11, QFont::Normal, Theme::ink, 0.55, this);
  folder_->setFont(Fonts::monospaced(11));
  folder_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  bottom->addWidget(folder_, 1);
  // Both answers are reached by Tab (a click leaves the keyboard in the
  // prompt) and act on Return or Space.
  deny_ = new KeyButton(QStringLiteral("Deny"), false, this);
  deny_->setFocusPolicy(Qt::TabFocus);
  allow_ = hintedKey(QStringLiteral("Allow"), QStringLiteral("Ctrl+Return"), true, this);
  allow_->setFocusPolicy(Qt::TabFocus);
  allow_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return));
  bottom->addWidget(deny_);
  bottom->addWidget(allow_);
  column->addLayout(bottom);

  keys_ = new DecidingKeys(this);
  keys_->add(deny_);
  keys_->add(allow_);

  // A button answers the call it showed, never one that came since, and
  // only once it could be read: the second click of a double click on the
  // first card does not answer the next.
  const auto answer = [this](bool allow) {
    const auto& pending = session_.pendingApproval();
    if (pending && pending->id == shownID_ && keys_->takesNow()) session_.approve(allow);
  };
  connect(deny_, &QAbstractButton::clicked, this, [answer] { answer(false); });
  connect(allow_, &QAbstractButton::clicked, this, [answer] { answer(true); });
  connect(&session_, &OrbSession::pendingApprovalChanged, this, &ApprovalCard::follow);
  follow();
}

void ApprovalCard::follow() {
  const auto& pending = session_.pendingApproval();
  const std::string id = pending ? pending->id : std::string();
  if (id != shownID_) {
    shownID_ = id;
    keys_->restart();
  }
  summary_->setText(pending ? QString::fromStdString(pending->summary) : QString());
  const QString folder = QStringLiteral("in ") + QString::fromStdString(paths::expandTilde(settings_.workingDirectory()));
  folder_->setToolTip(folder);
  elideFolder();
}

void ApprovalCard::elideFolder() {
  folder_->setText(
      QFontMetricsF(folder_->font()).elidedText(folder_->toolTip(), Qt::ElideLeft, std::max(120, folder_->width())));
}

void ApprovalCard::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The label's own width is set by the layout in this same pass.
  QPointer<ApprovalCard> self(this);
  QTimer::singleShot(0, this, [self] {
    if (self) self->elideFolder();
  });
}

QString ApprovalCard::summaryText() const { return summary_->text(); }
QString ApprovalCard::folderText() const { return folder_->toolTip(); }
QString ApprovalCard::shownFolderText() const { return folder_->text(); }

void ApprovalCard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF body = QRectF(rect()).adjusted(0, 0, -3, -3);
  Paint::card(p, body, 12, Theme::paper.in(this), Theme::edge.in(this), 2, Theme::drop.in(this), {3, 3});
}

// --- AnswerFooter -----------------------------------------------------------------------

AnswerFooter::AnswerFooter(OrbSession& session, QWidget* parent) : QWidget(parent), session_(session) {
  setObjectName(QStringLiteral("answerFooter"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  rule_ = new DottedRule(Theme::ink.in(this, 0.3), this);
  column->addWidget(rule_);
  column->addSpacing(12);
  auto* row = new QHBoxLayout;
  row->setSpacing(8);
  speakSlot_ = new QWidget(this);
  auto* slot = new QHBoxLayout(speakSlot_);
  slot->setContentsMargins(0, 0, 0, 0);
  row->addWidget(speakSlot_, 0, Qt::AlignVCenter);
  row->addStretch(1);

  canvas_ = new KeyButton(QString(), false, this);
  canvas_->setSymbol(QStringLiteral("arrow.up.left.and.arrow.down.right"));
  canvas_->setToolTip(QStringLiteral("Open in Canvas to edit it (/canvas)"));
  canvas_->setAccessibleName(QStringLiteral("Open in Canvas"));
  copy_ = hintedKey(QStringLiteral("Copy"), QStringLiteral("Ctrl+Alt+C"), false, this);
  copy_->setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_C));
  copy_->setToolTip(QStringLiteral("Copy (Ctrl+Alt+C)"));
  replace_ = hintedKey(QStringLiteral("Replace"), QStringLiteral("Ctrl+Shift+Return"), false, this);
  replace_->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Return));
  replace_->setToolTip(QStringLiteral("Replace the selection (Ctrl+Shift+Return)"));
  insert_ = hintedKey(QStringLiteral("Insert"), QStringLiteral("Ctrl+Return"), true, this);
  insert_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return));
  insert_->setToolTip(insertHelp(session.context()));
  // Tab reaches each key (a click leaves the keyboard in the prompt).
  for (KeyButton* key : {canvas_, copy_, replace_, insert_}) {
    key->setFocusPolicy(Qt::TabFocus);
    row->addWidget(key, 0, Qt::AlignVCenter);
  }
  column->addLayout(row);
  keys_ = new DecidingKeys(this);
  for (KeyButton* key : {canvas_, copy_, replace_, insert_}) keys_->add(key);

  QPointer<OrbSession> s(&session_);
  connect(canvas_, &QAbstractButton::clicked, this, [s] {
    if (!s) return;
    if (const auto answer = s->latestResponse(); answer && s->services().openCanvas)
      s->services().openCanvas(*answer, s->context());
  });
  connect(copy_, &QAbstractButton::clicked, this, [s] {
    if (!s) return;
    const auto answer = s->latestResponse();
    if (!answer) return;
    if (s->services().copyToClipboard) s->services().copyToClipboard(*answer);
    if (s->services().playCue) s->services().playCue(SoundDesign::Sound::copy);
  });
  connect(replace_, &QAbstractButton::clicked, this, [s] {
    if (s) s->deliver(TextInserter::Mode::replace);
  });
  connect(insert_, &QAbstractButton::clicked, this, [s] {
    if (s) s->deliver(TextInserter::Mode::insert);
  });
  connect(&session_, &OrbSession::turnsChanged, this, &AnswerFooter::follow);
  follow();
}

void AnswerFooter::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::PaletteChange) rule_->setColor(Theme::ink.in(this, 0.3));
}

QString AnswerFooter::insertHelp(const CapturedContext& context) {
  return QStringLiteral("Paste the answer into ") + QString::fromStdString(context.appName.value_or("the app")) +
         QStringLiteral(" (Ctrl+Return)");
}

void AnswerFooter::follow() {
  replace_->setVisible(session_.context().hasSelection());
  const auto& turns = session_.turns();
  const std::string last = turns.empty() ? std::string() : turns.back().id;
  if (last == speakTurn_) return;
  speakTurn_ = last;
  keys_->restart();
  if (speak_) {
    speak_->hide();
    speak_->deleteLater();
    speak_ = nullptr;
  }
  if (turns.empty()) return;
  SpeechPlayer& speech = session_.services().speech ? *session_.services().speech : SpeechPlayer::shared();
  QPointer<OrbSession> s(&session_);
  speak_ = new SpeakButton(last, [s, last] {
    if (!s) return;
    for (const auto& turn : s->turns()) {
      if (turn.id == last) {
        s->toggleSpeech(turn);
        return;
      }
    }
  }, speech, speakSlot_);
  speak_->setFocusPolicy(Qt::TabFocus);
  keys_->add(speak_);
  speakSlot_->layout()->addWidget(speak_);
}

}  // namespace velmo
