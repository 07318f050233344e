#include "app/orb/views/orb_view.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QImage>
#include <QLineEdit>
#include <QMoveEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <algorithm>
#include <cmath>

#include "app/foundation/app_settings.h"
#include "app/foundation/toast.h"
#include "app/history/history_library.h"
#include "app/orb/views/saved_chats_list.h"
#include "app/look/focus_order.h"
#include "app/look/fonts.h"
#include "app/look/key_button.h"
#include "app/look/motion.h"
#include "app/look/painting.h"
#include "app/look/small_views.h"
#include "app/look/symbol_icon.h"
#include "app/look/theme.h"
#include "app/look/window_utilities.h"
#include "app/orb/views/actions_row.h"
#include "app/orb/views/approval_card.h"
#include "app/orb/views/conversation_list.h"
#include "app/orb/views/assistant_face.h"
#include "app/orb/views/context_row.h"
#include "app/orb/views/prompt_field.h"
#include "app/orb/views/markdown_view.h"
#include "app/orb/views/shared_views.h"
#include "app/orb/views/turn_view.h"
#include "app/orb/voice_indicators.h"
#include "app/voice/speech_player.h"
#include "core/chatgpt_auth.h"
#include "platform/workspace.h"

namespace velmo {

namespace {

// A symbol in a colour, as a small fixed widget.
class SymbolMark : public QWidget {
 public:
  SymbolMark(const char* name, qreal size, const ThemeColor& color, qreal opacity, QWidget* parent)
      : QWidget(parent), name_(name), size_(size), color_(color), opacity_(opacity) {
    const int side = int(SymbolIcon::boxSide(size));
    setFixedSize(side, side);
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    SymbolIcon::paint(p, QRectF(rect()), name_, size_, color_.in(this, opacity_));
  }

 private:
  const char* name_;
  qreal size_;
  const ThemeColor& color_;
  qreal opacity_;
};

// A block of the card paints the card under itself: opaque, it is moved on
// screen by copying its pixels, so a line more in the prompt moves the
// blocks below it down rather than painting them and all they hold again.
class CardBlock : public QWidget {
 public:
  CardBlock(OrbView* view, QWidget* parent) : QWidget(parent), view_(view) {
    setAttribute(Qt::WA_OpaquePaintEvent);
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    QPainter p(this);
    const QPoint at = mapTo(view_, QPoint(0, 0));
    p.translate(-at);
    view_->paintCard(p, event->rect().translated(at));
  }

 private:
  OrbView* view_;
};

// Cut with "…" where the title bar is short of room: the whole text is in
// the tooltip and, for readers, in the accessible name.
void paintLegendText(QPainter& p, const QRectF& rect, const QString& text, const QColor& color) {
  p.setFont(Legend::legendFont());
  p.setPen(color);
  p.drawText(rect, Qt::AlignLeft | Qt::AlignVCenter,
             QFontMetricsF(p.font()).elidedText(text.toUpper(), Qt::ElideRight, rect.width()));
}

qreal legendWidth(const QString& text) { return QFontMetricsF(Legend::legendFont()).horizontalAdvance(text.toUpper()); }

}  // namespace

OrbView::OrbView(OrbSession& session, AppSettings& settings, std::function<void()> onClose,
                 std::function<void()> onMoved, bool snapshot, QWidget* parent)
    : QWidget(parent),
      session_(session),
      settings_(settings),
      onClose_(std::move(onClose)),
      onMoved_(std::move(onMoved)),
      snapshot_(snapshot),
      clip_(new QWidget(this)),
      card_(new QWidget(clip_)) {
  setObjectName(QStringLiteral("orbView"));
  Snapshot::set(this, snapshot);
  setAttribute(Qt::WA_TranslucentBackground);
  // A new height repaints what moved and the card's bottom edge (see
  // setShownHeight()), not the whole card and what stayed in place on it.
  for (QWidget* w : {static_cast<QWidget*>(this), clip_, card_}) w->setAttribute(Qt::WA_StaticContents);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // Dragging the card's background moves the orb as well.
  WindowDragArea::install(this, false);

  auto* column = new QVBoxLayout(card_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(buildTitleBar());

  // The saved chats, made the first time they are shown.
  historyBlock_ = new QWidget(card_);
  blocks_.push_back(historyBlock_);
  auto* historyBox = new QVBoxLayout(historyBlock_);
  historyBox->setContentsMargins(14, 0, 14, 14);
  column->addWidget(historyBlock_);

  // The prompt block: the items are inset 8 points more than the suggestion
  // list, which reaches 8 points beyond the block's edges.
  promptBlock_ = new QWidget(card_);
  auto* prompt = new QVBoxLayout(promptBlock_);
  prompt->setContentsMargins(14 - 8, 0, 14 - 8, 14);
  prompt->setSpacing(10);
  prompt_ = new PromptField(session_, settings_, snapshot_);
  prompt->addWidget(wrap(prompt_, 8, 0, 8, 0));
  SpeechPlayer& speech = session_.services().speech ? *session_.services().speech : SpeechPlayer::shared();
  strip_ = new ConversationStrip(speech);
  stripBlock_ = wrap(strip_, 8, 0, 8, 0);
  prompt->addWidget(stripBlock_);
  suggestions_ = new SuggestionList(*prompt_, settings_, promptBlock_);
  prompt->addWidget(suggestions_);
  notice_ = new AccessibilityNotice;
  noticeBlock_ = wrap(notice_, 8, 0, 8, 0);
  prompt->addWidget(noticeBlock_);
  contextRow_ = new ContextRow(session_, settings_);
  contextBlock_ = wrap(contextRow_, 8, 0, 8, 0);
  prompt->addWidget(contextBlock_);
  actions_ = new ActionsRow(session_, settings_, snapshot_);
  actionsBlock_ = wrap(actions_, 8, 0, 8, 0);
  prompt->addWidget(actionsBlock_);
  column->addWidget(promptBlock_);
  // The prompt block holds wrapped blocks itself: it comes after them.
  blocks_.push_back(promptBlock_);

  conversation_ = new ConversationList(session_, snapshot_);
  for (QScrollBar* bar : {conversation_->scrollArea()->verticalScrollBar(),
                          conversation_->scrollArea()->horizontalScrollBar()})
    connect(bar, &QScrollBar::rangeChanged, this, [this] { scrollBarsDue_ = true; });
  conversationBlock_ = wrap(conversation_, 16, 0, 16, 12);
  column->addWidget(conversationBlock_);

  // The approval card, made the first time a tool call waits for the user.
  approvalBlock_ = wrap(nullptr, 12, 0, 12, 12);
  column->addWidget(approvalBlock_);

  errorBlock_ = new CardBlock(this, card_);
  blocks_.push_back(errorBlock_);
  auto* errorRow = new QHBoxLayout(errorBlock_);
  errorRow->setContentsMargins(16, 0, 16, 10);
  errorRow->setSpacing(6);
  errorRow->addWidget(new SymbolMark("info.circle", 12, Theme::signal, 1, errorBlock_), 0, Qt::AlignTop);
  error_ = new ThemedLabel(QString(), 12, QFont::Normal, Theme::signal, 1, errorBlock_);
  error_->setObjectName(QStringLiteral("voiceError"));
  error_->setWordWrap(true);
  errorRow->addWidget(error_, 1);
  column->addWidget(errorBlock_);

  // The tip decides itself whether it shows.
  tip_ = new BetterVoiceTip(speech);
  tipBlock_ = wrap(tip_, 0, 0, 0, 0);
  column->addWidget(tipBlock_);

  footer_ = new AnswerFooter(session_);
  footerBlock_ = wrap(footer_, 14, 0, 14, 12);
  WindowDragArea::install(footer_, false, [this] {
    if (onMoved_) onMoved_();
  });
  column->addWidget(footerBlock_);
  // The rows the card holds below its content (see contentChanged()).
  column->addStretch(1);

  // Session and settings changes that decide what shows.
  for (auto signal : {&OrbSession::showingHistoryChanged, &OrbSession::assistantChanged, &OrbSession::projectChanged,
                      &OrbSession::turnsChanged, &OrbSession::isRunningChanged, &OrbSession::pendingApprovalChanged,
                      &OrbSession::voiceErrorChanged, &OrbSession::isListeningChanged,
                      &OrbSession::isTranscribingChanged, &OrbSession::isConversingChanged})
    connect(&session_, signal, this, &OrbView::refresh);
  connect(&session_, &OrbSession::assistantChanged, this, &OrbView::refreshAssistant);
  connect(&settings_, &AppSettings::providerChanged, this, &OrbView::refresh);
  connect(&settings_, &AppSettings::saveHistoryChanged, this, &OrbView::refresh);
  connect(&settings_, &AppSettings::actionsChanged, this, &OrbView::refresh);
  connect(prompt_, &PromptField::suggestionsChanged, this, &OrbView::refresh);
  connect(prompt_, &PromptField::focusChanged, this, [this](bool focused) {
    if (focused) promptTookKeyboard_ = true;
  });

  // What changes the card's height: the blocks say so to their holders, and
  // the card is measured again on the next turn of the event loop.
  relayout_ = new QTimer(this);
  relayout_->setSingleShot(true);
  relayout_->setInterval(0);
  connect(relayout_, &QTimer::timeout, this, &OrbView::contentChanged);
  for (auto signal : {&OrbSession::turnsChanged, &OrbSession::isRunningChanged, &OrbSession::pendingApprovalChanged,
                      &OrbSession::voiceErrorChanged, &OrbSession::showingHistoryChanged,
                      &OrbSession::isListeningChanged, &OrbSession::isTranscribingChanged,
                      &OrbSession::isConversingChanged, &OrbSession::includeWindowInfoChanged,
                      &OrbSession::includeSelectionChanged, &OrbSession::autoPlaceChanged})
    connect(&session_, signal, this, &OrbView::blocksChanged);
  // A turn's new text is measured at once: the conversation takes its new
  // height before its scroll area sees the taller content, so no frame
  // shows the new text laid out in the old height (scrolled, with a scroll
  // bar).
  connect(&session_, &OrbSession::turnChanged, this, [this] {
    blocksChanged();
    relayout_->stop();
    contentChanged();
  });
  connect(prompt_, &PromptField::suggestionsChanged, this, &OrbView::blocksChanged);
  connect(prompt_->edit(), &PromptEdit::linesChanged, this, &OrbView::blocksChanged);
  connect(strip_, &ConversationStrip::endRequested, this, [this] { session_.endConversation(); });
  // Trust granted: the notice goes.
  connect(notice_, &AccessibilityNotice::trustAnswered, this, [this] {
    refresh();
    blocksChanged();
  });

  // A change of the card's content asks the card, or (once the card's own
  // layout has run) the card's holder, to lay out again.
  card_->installEventFilter(this);
  clip_->installEventFilter(this);
  // A block that moves is moved on screen by copying its pixels, the card's
  // bottom edge included where the block reaches past it.
  for (QWidget* block : blocks_) block->installEventFilter(this);
  refreshAssistant();
  refresh();
  recolor();
  flags_ = layoutFlags();
  contentChanged();
}

OrbView::~OrbView() = default;

QWidget* OrbView::wrap(QWidget* inner, int left, int top, int right, int bottom) {
  auto* box = new CardBlock(this, card_);
  blocks_.push_back(box);
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(left, top, right, bottom);
  layout->setSpacing(0);
  if (inner) layout->addWidget(inner);
  return box;
}

QWidget* OrbView::buildTitleBar() {
  titleBar_ = new QWidget(card_);
  titleBar_->setObjectName(QStringLiteral("titleBar"));
  titleBar_->setToolTip(QStringLiteral("Drag to move"));
  auto* column = new QVBoxLayout(titleBar_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* rowWidget = new QWidget(titleBar_);
  rowWidget->setFixedHeight(kTitleRowHeight);
  auto* row = new QHBoxLayout(rowWidget);
  row->setContentsMargins(14, 0, 10, 0);
  row->setSpacing(8);

  // Identity: the assistant's button, or the character (the clock while the
  // saved chats show) and the title.
  assistantButton_ = new PressableButton(rowWidget, 0.94);
  assistantButton_->setObjectName(QStringLiteral("assistantButton"));
  assistantButton_->setFocusPolicy(Qt::TabFocus);
  connect(assistantButton_, &QAbstractButton::clicked, this, [this] { session_.setAssistant(std::nullopt); });
  row->addWidget(assistantButton_, 0, Qt::AlignVCenter);
  auto* identity = new QWidget(rowWidget);
  auto* identityRow = new QHBoxLayout(identity);
  identityRow->setContentsMargins(0, 0, 0, 0);
  identityRow->setSpacing(8);
  AssistantStatus& status = session_.services().status ? *session_.services().status : AssistantStatus::shared();
  mini_ = new MiniCharacter(status, settings_, identity);
  mini_->setBackdrop([this](QPainter& p) {
    const QPoint at = mini_->mapTo(this, QPoint(0, 0));
    p.translate(-at);
    paintCard(p, QRect(at, mini_->size()));
  });
  historySymbol_ = new SymbolMark("clock.arrow.circlepath", 13, Theme::ink, 0.7, identity);
  identityRow->addWidget(mini_, 0, Qt::AlignVCenter);
  identityRow->addWidget(historySymbol_, 0, Qt::AlignVCenter);
  title_ = new Legend(QString(), identity);
  title_->setObjectName(QStringLiteral("orbTitle"));
  identityRow->addWidget(title_, 0, Qt::AlignVCenter);
  row->addWidget(identity, 0, Qt::AlignVCenter);

  project_ = new QWidget(rowWidget);
  project_->setObjectName(QStringLiteral("projectLabel"));
  project_->setToolTip(QStringLiteral("Project: its notes and files go with your questions. Type /project none to "
                                      "leave it."));
  auto* projectRow = new QHBoxLayout(project_);
  projectRow->setContentsMargins(0, 0, 0, 0);
  projectRow->setSpacing(4);
  projectRow->addWidget(new SymbolMark("folder", 11, Theme::ink, 0.55, project_), 0, Qt::AlignVCenter);
  projectText_ = new ThemedLabel(QString(), 11, QFont::Normal, Theme::ink, 0.55, project_);
  projectRow->addWidget(projectText_, 0, Qt::AlignVCenter);
  row->addWidget(project_, 0, Qt::AlignVCenter);

  row->addSpacerItem(new QSpacerItem(12, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));

  plan_ = new PressableButton(rowWidget, 0.94);
  plan_->setObjectName(QStringLiteral("planButton"));
  plan_->setFocusPolicy(Qt::TabFocus);
  plan_->setToolTip(QStringLiteral("Using your ChatGPT plan · Manage usage"));
  const QString planText = QStringLiteral("ChatGPT plan");
  plan_->setContentSize(QSize(int(std::ceil(legendWidth(planText))) + 6, kTitleRowHeight - 20));
  plan_->setContentPainter([this, planText](QPainter& p, const QRectF& r) {
    paintLegendText(p, r.adjusted(0, 0, -6, 0), planText, Theme::secondary(plan_));
  });
  connect(plan_, &QAbstractButton::clicked, this, [] {
    Workspace::open(std::string(ChatGPTAuth::manageUsageURL), [](bool ok, std::string message) {
      if (!ok) Toast::shared().show(QString::fromStdString(message), QStringLiteral("exclamationmark.circle"), false, 4);
    });
  });
  row->addWidget(plan_, 0, Qt::AlignVCenter);

  newChat_ = new TitleBarButton(QStringLiteral("square.and.pencil"), QStringLiteral("New chat (Ctrl+N)"), false,
                                [this] { session_.startNewChat(); }, rowWidget);
  newChat_->setObjectName(QStringLiteral("newChatButton"));
  newChat_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
  row->addWidget(newChat_, 0, Qt::AlignVCenter);
  historyButton_ = new TitleBarButton(QStringLiteral("clock.arrow.circlepath"), QStringLiteral("History (Ctrl+Y)"),
                                      false, [this] { session_.setShowingHistory(!session_.showingHistory()); },
                                      rowWidget);
  historyButton_->setObjectName(QStringLiteral("historyButton"));
  historyButton_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Y));
  row->addWidget(historyButton_, 0, Qt::AlignVCenter);
  close_ = new TitleBarButton(QStringLiteral("xmark"), QStringLiteral("Close (Esc)"), false,
                              [this] {
                                if (onClose_) onClose_();
                              },
                              rowWidget);
  close_->setObjectName(QStringLiteral("closeButton"));
  row->addWidget(close_, 0, Qt::AlignVCenter);
  column->addWidget(rowWidget);

  auto* ruleBox = new QWidget(titleBar_);
  auto* ruleLayout = new QVBoxLayout(ruleBox);
  ruleLayout->setContentsMargins(14, 0, 14, 12);
  titleRule_ = new DottedRule(Theme::ink.in(this, 0.3), ruleBox);
  ruleLayout->addWidget(titleRule_);
  column->addWidget(ruleBox);

  WindowDragArea::install(titleBar_, true, [this] {
    if (onMoved_) onMoved_();
  });
  return titleBar_;
}

// --- What shows ----------------------------------------------------------------------

OrbView::LayoutFlags OrbView::layoutFlags() const {
  return {session_.turns().empty(),          session_.showingHistory(),         session_.isRunning(),
          !session_.latestResponse(),        !session_.pendingApproval(),       !session_.voiceError(),
          session_.isListening(),            session_.isTranscribing()};
}

QString OrbView::titleHelp(const CapturedContext& context, Provider provider, const std::string& model) {
  QStringList lines;
  if (context.windowTitle && !context.windowTitle->empty()) lines << QString::fromStdString(*context.windowTitle);
  lines << QString::fromStdString(provider::label(provider)) + QStringLiteral(" · ") +
               (model.empty() ? QStringLiteral("no model chosen") : QString::fromStdString(model));
  return lines.join(QLatin1Char('\n'));
}

QString OrbView::titleHelp() const { return titleHelp(session_.context(), settings_.provider(), settings_.model()); }

QString OrbView::titleText() const { return title_->text(); }

QString OrbView::voiceErrorText() const { return shows(errorBlock_) ? error_->text() : QString(); }

bool OrbView::shows(const QWidget* block) {
  if (!block) return false;
  for (const QWidget* w = block; w; w = w->parentWidget()) {
    if (w->isHidden()) return false;
    if (qobject_cast<const OrbView*>(w)) return true;
  }
  return true;
}

void OrbView::refreshAssistant() {
  const auto& assistant = session_.assistant();
  if (!assistant) return;
  const QString name = QString::fromStdString(assistant->name);
  const AvatarCharacter character = avatar_character::fromStored(assistant->character);
  assistantButton_->setToolTip(QStringLiteral("Talking to %1. Click to go back to Velmo, or type @ to pick another.")
                                   .arg(name));
  assistantButton_->setAccessibleName(name);
  assistantButton_->setContentSize(QSize(16 + 6 + int(std::ceil(legendWidth(name))), 20));
  // A long name gives way to the title bar's keys, down to a few letters.
  assistantButton_->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
  assistantButton_->setMinimumWidth(16 + 6 + int(std::ceil(legendWidth(QStringLiteral("Mmm…")))));
  assistantButton_->setContentPainter([this, name, character](QPainter& p, const QRectF& r) {
    AssistantFace::paint(p, QRectF(r.left(), r.center().y() - 8, 16, 16), character,
                         Theme::appearanceOf(assistantButton_) == Appearance::dark);
    paintLegendText(p, r.adjusted(22, 0, 0, 0), name, Theme::secondary(assistantButton_));
  });
}

void OrbView::refresh() {
  const bool history = session_.showingHistory();
  const bool noTurns = session_.turns().empty();
  const bool running = session_.isRunning();

  // Title bar.
  const bool withAssistant = session_.assistant().has_value() && !history;
  assistantButton_->setVisible(withAssistant);
  title_->parentWidget()->setVisible(!withAssistant);
  mini_->setVisible(!history);
  historySymbol_->setVisible(history);
  title_->setText(history ? QStringLiteral("History")
                          : QString::fromStdString(session_.context().appName.value_or("Velmo")));
  title_->setToolTip(titleHelp());
  const auto& project = session_.project();
  project_->setVisible(project.has_value() && !history);
  if (project) projectText_->setText(QString::fromStdString(project->name));
  plan_->setVisible(settings_.provider() == Provider::chatGPT);
  newChat_->setVisible(!noTurns && !history);
  historyButton_->setVisible(settings_.saveHistory());
  historyButton_->setOn(history);
  historyButton_->setToolTip(history ? QStringLiteral("Back to the chat (Ctrl+Y)") : QStringLiteral("History (Ctrl+Y)"));

  // Saved chats, or the working area.
  if (history && !historyList_) {
    HistoryLibrary& library = session_.services().history ? *session_.services().history : HistoryLibrary::shared();
    QPointer<OrbSession> s(&session_);
    historyList_ = new HistoryListView(library, [s](const ConversationRecord& record) {
      if (s) s->open(record);
    }, historyBlock_);
    // Readers hear the search field and the list by what they are.
    historyList_->searchField()->setAccessibleName(historyList_->searchField()->placeholderText());
    historyList_->rows()->setAccessibleName(QStringLiteral("Saved chats"));
    historyBlock_->layout()->addWidget(historyList_);
    if (isVisible()) {
      // The saved chats open with the cursor in their search field, as the
      // prompt had it: typing narrows the list, the arrows and Return pick.
      QPointer<QLineEdit> field(historyList_->searchField());
      QTimer::singleShot(0, this, [field] {
        if (field && field->isVisible()) field->setFocus(Qt::OtherFocusReason);
      });
    }
  } else if (!history && historyList_) {
    // The list is made afresh each time the saved chats open, its search empty.
    historyList_->deleteLater();
    historyList_ = nullptr;
  }
  historyBlock_->setVisible(history);
  const bool promptReturns = history != promptBlock_->isHidden() && !history;
  promptBlock_->setVisible(!history);
  if (promptReturns && isVisible()) {
    // Back from the saved chats: the cursor goes back into the prompt.
    QPointer<PromptField> prompt(prompt_);
    QTimer::singleShot(0, this, [prompt] {
      if (prompt) prompt->focusPrompt();
    });
  }

  const bool suggesting = !prompt_->suggestions().empty();
  const bool trusted = !session_.services().accessibilityTrusted || session_.services().accessibilityTrusted();
  stripBlock_->setVisible(session_.isConversing());
  strip_->setSessionState(session_.isListening(), session_.isTranscribing(), running);
  suggestions_->setVisible(suggesting);
  noticeBlock_->setVisible(!suggesting && noTurns && !trusted && !snapshot_);
  contextBlock_->setVisible(!suggesting && noTurns);
  actionsBlock_->setVisible(!suggesting && noTurns && session_.context().hasSelection() &&
                            !settings_.actions().empty());

  conversationBlock_->setVisible(!history && !noTurns);
  if (session_.pendingApproval() && !approval_) {
    approval_ = new ApprovalCard(session_, settings_);
    approvalBlock_->layout()->addWidget(approval_);
  }
  const bool approvalShown = !history && session_.pendingApproval().has_value();
  // An answer given from the card's keys gives the keyboard back to the
  // prompt, not to whatever Tab would reach after the card.
  if (!approvalShown && approval_ && approval_->isAncestorOf(QApplication::focusWidget()))
    prompt_->focusPrompt();
  approvalBlock_->setVisible(approvalShown);
  errorBlock_->setVisible(!history && session_.voiceError().has_value());
  error_->setText(session_.voiceError() ? QString::fromStdString(*session_.voiceError()) : QString());
  tipBlock_->setVisible(!history);
  footerBlock_->setVisible(!history && session_.latestResponse().has_value() && !running);
  if (footerBlock_->isVisibleTo(this)) footer_->follow();
}

// --- Height ------------------------------------------------------------------------------

void OrbView::contentChanged() {
  if (measuring_) return;
  measuring_ = true;
  QLayout* layout = card_->layout();
  layout->activate();
  const int natural = layout->hasHeightForWidth() ? layout->totalHeightForWidth(kCardWidth)
                                                  : layout->totalSizeHint().height();
  // The card is laid out a few lines taller than its content, out of sight:
  // its layout places the blocks as soon as one of them changes, at the
  // height the card has then, so a block growing by a line (the prompt
  // wrapping) pushes the ones below it to where they go at once, rather
  // than squeezing them into the old height first (the conversation shrunk
  // and scrolled) and growing them back.
  card_->setGeometry(0, 0, kCardWidth, natural + kSpareRows);
  measuring_ = false;

  const LayoutFlags flags = layoutFlags();
  const bool flagsChanged = flags != flags_;
  flags_ = flags;
  target_ = natural;
  if (!flagsChanged && isAnimating()) {
    // Content that changes on the way keeps the movement going to its new end.
    animation_->setEndValue(double(natural));
    return;
  }
  if (shown_ == 0 || !flagsChanged || Motion::reduced() || !isVisible()) {
    if (animation_) animation_->stop();
    setShownHeight(natural);
    return;
  }
  // The blocks that come or go: the card grows or shrinks to them. A card
  // growing to an answer's first text shows its first line from the first
  // frame on: the growth starts there, not with the question alone.
  const int from = natural > shown_ ? std::clamp(firstLineHeight(), shown_, natural) : shown_;
  if (!animation_) {
    animation_ = new QVariantAnimation(this);
    animation_->setEasingCurve(QEasingCurve::OutCubic);
    connect(animation_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { setShownHeight(int(std::lround(value.toDouble()))); });
  }
  animation_->stop();
  animation_->setDuration(kAnimationMs);
  animation_->setStartValue(double(from));
  animation_->setEndValue(double(natural));
  animation_->start();
}

int OrbView::firstLineHeight() const {
  const std::size_t turns = session_.turns().size();
  const TurnView* last = turns > 0 ? conversation_->turnView(turns - 1) : nullptr;
  if (!shows(conversationBlock_) || !last) return 0;
  const MarkdownView* answer = last->markdown();
  if (answer->isHidden() || answer->text().empty()) return 0;
  // The answer's topmost block, and its first line.
  const QWidget* first = nullptr;
  for (const QObject* child : answer->children()) {
    const auto* block = qobject_cast<const QWidget*>(child);
    if (block && !block->isHidden() && (!first || block->y() < first->y())) first = block;
  }
  if (!first) first = answer;
  const int line = std::min(first->height(), QFontMetrics(first->font()).height());
  return first->mapTo(card_, QPoint(0, 0)).y() + line + int(std::ceil(kBorder));
}

void OrbView::blocksChanged() {
  // Each block drops its remembered size in its holder's layout, so the
  // card measures what it holds now.
  for (QWidget* block : blocks_) block->updateGeometry();
  relayout_->start();
}

bool OrbView::isAnimating() const { return animation_ && animation_->state() == QAbstractAnimation::Running; }

void OrbView::setShownHeight(int height) {
  if (height == shown_) return;
  const int before = shown_;
  shown_ = height;
  clip_->setGeometry(kPadding, kPadding, kCardWidth, shown_);
  updateGeometry();
  // The card's bottom edge and shadow, where they were and where they are.
  repaintBottomEdge(std::min(before, shown_), std::abs(shown_ - before));
}

void OrbView::repaintBottomEdge(int shown, int reach) {
  // Also on the blocks there: each paints the card under itself, and a
  // block that paints all of itself is not painted again with its holder.
  const int from = shown + 2 * kPadding + kShadow - kBottomRows;
  const QRect edge(0, from, width(), reach + kBottomRows);
  update(edge);
  for (QWidget* block : blocks_) {
    const QRect on(block->mapTo(this, QPoint(0, 0)), block->size());
    if (block->isVisible() && on.intersects(edge)) block->update(edge.intersected(on).translated(-on.topLeft()));
  }
}

QSize OrbView::sizeHint() const { return {kWidth, shown_ + 2 * kPadding + kShadow}; }

bool OrbView::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Move && watched != card_ && watched != clip_ && watched->isWidgetType()) {
    // A block moved by a line (the prompt wrapping above it) carries the
    // card's bottom edge it had painted down or up with it: the edge's rows
    // as far as it moved are painted afresh.
    const auto* move = static_cast<QMoveEvent*>(event);
    const int moved = std::abs(move->pos().y() - move->oldPos().y());
    if (moved > 0) repaintBottomEdge(shown_ - moved, 2 * moved);
  } else if ((watched == card_ || watched == clip_) && event->type() == QEvent::LayoutRequest) {
    // Let the card's own layout take the request first.
    relayout_->start();
  } else if (watched == window() && event->type() == QEvent::UpdateRequest) {
    // The window is about to paint: the layout still due comes first, so
    // no frame shows new content laid out in the old height (the
    // conversation scrolled, or a scroll bar it no longer needs).
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    if (relayout_->isActive()) {
      relayout_->stop();
      contentChanged();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    }
    // The scroll area shows or hides its scroll bar on a queued call, after
    // a new range. Only then: a look for posted events that passes over
    // others leaves the event loop to wake once more for nothing, after
    // each paint of an orb at rest.
    if (scrollBarsDue_) {
      scrollBarsDue_ = false;
      QCoreApplication::sendPostedEvents(conversation_->scrollArea(), QEvent::MetaCall);
    }
  }
  return QWidget::eventFilter(watched, event);
}

// --- Drawing -----------------------------------------------------------------------------

QRegion OrbView::panelShape() const {
  return WindowShape::card(QRectF(kPadding, kPadding, kCardWidth, shown_), kRadius, QPointF(kShadow, kShadow));
}

void OrbView::paintEvent(QPaintEvent* event) {
  QPainter p(this);
  paintCard(p, event->rect());
  p.end();
  emit painted();
}

void OrbView::paintCard(QPainter& p, const QRect& area) {
  const QColor paper = Theme::paper.in(this), edge = Theme::edge.in(this), drop = Theme::drop.in(this);
  const auto draw = [&](QPainter& painter, int shown) {
    ++cardDraws_;
    painter.setRenderHint(QPainter::Antialiasing);
    Paint::card(painter, QRectF(kPadding, kPadding, kCardWidth, shown), kRadius, paper, edge, kBorder, drop,
                QPointF(kShadow, kShadow));
  };
  constexpr int top = kTopRows, bottom = kBottomRows;
  const int height = shown_ + 2 * kPadding + kShadow;
  if (height < top + bottom + 1) {
    p.save();
    p.setClipRect(area);
    draw(p, shown_);
    p.restore();
    return;
  }
  // The card is drawn once at the least height that has a middle row, and
  // its middle row stretched to each height (a new line in the prompt, a
  // frame of the growth): its rows between the corners are all alike, and
  // its shapes would otherwise be laid out again for every height and under
  // whatever repaints on it (the character's frames, the caret).
  const qreal ratio = devicePixelRatioF();
  const int least = top + 1 + bottom;
  const CardKey key{QSize(width(), least) * ratio, paper.rgba(), edge.rgba(), drop.rgba()};
  if (key != cardKey_ || cardPicture_.isNull()) {
    cardPicture_ = QImage(key.size, QImage::Format_ARGB32_Premultiplied);
    cardPicture_.setDevicePixelRatio(ratio);
    cardPicture_.fill(Qt::transparent);
    QPainter picture(&cardPicture_);
    draw(picture, least - 2 * kPadding - kShadow);
    cardKey_ = key;
  }
  // Each band of rows, only where it meets the area: a block on the card
  // paints the rows under itself.
  const int w = width();
  const auto band = [&](int from, int rows, int source, bool stretched) {
    const QRect shown = QRect(0, from, w, rows).intersected(area);
    if (shown.isEmpty()) return;
    const int sourceTop = stretched ? source : source + shown.y() - from;
    const int sourceRows = stretched ? 1 : shown.height();
    p.drawImage(QRectF(shown), cardPicture_,
                QRectF(shown.x() * ratio, sourceTop * ratio, shown.width() * ratio, sourceRows * ratio));
  };
  band(0, top, 0, false);
  band(top, height - top - bottom, top, true);
  band(height - bottom, bottom, top + 1, false);
}

void OrbView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The window's paints are watched for layout still due (the panel takes
  // the view after it was made).
  window()->installEventFilter(this);
  refresh();
  // The cursor goes into the prompt as soon as the orb shows. Given now,
  // before the window is active, the keyboard lands there on activation,
  // not on the first key of the title bar, so keys typed as the orb opens
  // reach the prompt.
  // The later call only makes up for a window manager that gave the
  // keyboard elsewhere: once the prompt had it, a Tab pressed since keeps
  // where it went.
  promptTookKeyboard_ = false;
  prompt_->focusPrompt();
  QTimer::singleShot(kFocusDelayMs, this, [this] {
    if (!promptTookKeyboard_) prompt_->focusPrompt();
  });
}

bool OrbView::focusNextPrevChild(bool next) { return tabInReadingOrder(next) || QWidget::focusNextPrevChild(next); }

bool OrbView::tabInReadingOrder(bool next) {
  // Tab goes round the orb in reading order, line by line from the top and
  // left to right in a line, whatever order its keys were made in: the
  // chips, the text actions and the footer's keys are made again as the
  // conversation changes.
  struct Stop {
    QWidget* widget;
    QRect rect;
  };
  std::vector<Stop> stops;
  for (QWidget* w : FocusOrder::stops(this))
    if (w->isVisible() && w->isEnabled()) stops.push_back({w, QRect(w->mapTo(this, QPoint(0, 0)), w->size())});
  if (stops.empty()) return false;
  std::stable_sort(stops.begin(), stops.end(), [](const Stop& a, const Stop& b) { return a.rect.top() < b.rect.top(); });
  // A stop whose middle lies within the first of a line's height is on
  // that line; a stop that holds others (the conversation's scroll area)
  // is a line of its own, before what it holds.
  for (std::size_t start = 0; start < stops.size();) {
    const QRect first = stops[start].rect;
    std::size_t end = start + 1;
    while (end < stops.size() && stops[end].rect.center().y() <= first.bottom() &&
           !first.contains(stops[end].rect) && !stops[end].rect.contains(first))
      ++end;
    std::stable_sort(stops.begin() + std::ptrdiff_t(start), stops.begin() + std::ptrdiff_t(end),
                     [](const Stop& a, const Stop& b) { return a.rect.left() < b.rect.left(); });
    start = end;
  }
  const QWidget* focus = QApplication::focusWidget();
  const int count = int(stops.size());
  int at = next ? -1 : count;
  for (int i = 0; focus && i < count; ++i)
    if (stops[std::size_t(i)].widget == focus || stops[std::size_t(i)].widget->isAncestorOf(focus)) at = i;
  const int to = ((at + (next ? 1 : -1)) % count + count) % count;
  stops[std::size_t(to)].widget->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
  return true;
}

void OrbView::recolor() { titleRule_->setColor(Theme::ink.in(this, 0.3)); }

void OrbView::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::PaletteChange) recolor();
}

}  // namespace velmo
