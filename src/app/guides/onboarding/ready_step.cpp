#include "app/guides/onboarding/ready_step.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include "app/foundation/app_settings.h"
#include "app/guides/onboarding/login_item_writer.h"
#include "app/guides/onboarding/setup_status.h"
#include "app/guides/onboarding/setup_text.h"
#include "app/guides/onboarding/step_header.h"
#include "app/look/key_button.h"
#include "app/look/theme.h"

namespace velmo {

namespace {

// The well-coloured card the checklist sits in.
class ListCard : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Theme::edge.in(this), 1));
    p.setBrush(Theme::well.in(this));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), ReadyStep::kRadius, ReadyStep::kRadius);
  }
};

// A thin line in the edge colour, indented from the leading side.
class Divider : public QWidget {
 public:
  explicit Divider(QWidget* parent) : QWidget(parent) { setFixedHeight(1); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(QRect(ReadyStep::kDividerIndent, 0, width() - ReadyStep::kDividerIndent, 1), Theme::edge.in(this));
  }
};

}  // namespace

QString ReadyStep::title(int done, int total) {
  return done == total ? QStringLiteral("You're all set") : QStringLiteral("Almost there");
}

QString ReadyStep::subtitle(int done, int total, bool aiConnected) {
  return QString::number(done) + QStringLiteral(" of ") + QString::number(total) + QStringLiteral(" enabled. ") +
         (aiConnected ? QStringLiteral("Turn on the rest to get the most out of Velmo.")
                      : QStringLiteral("Connect an AI first; Velmo can't answer without one."));
}

ReadyStep::ReadyStep(SetupStatus& status, AppSettings& settings, Go go, QWidget* parent)
    : ReadyStep(status, settings, std::move(go), nullptr, parent) {}

ReadyStep::ReadyStep(SetupStatus& status, AppSettings& settings, Go go, LoginItemWriter* writer, QWidget* parent)
    : QWidget(parent), status_(status), settings_(settings), go_(std::move(go)), writer_(writer) {
  if (writer_ == nullptr) writer_ = new LoginItemWriter(this);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  header_ = new StepHeader(QString(), QString(), this);
  column->addWidget(header_);
  column->addSpacing(14);
  card_ = new ListCard(this);
  card_->setFixedWidth(kListWidth);
  list_ = new QVBoxLayout(card_);
  list_->setContentsMargins(0, 4, 0, 4);
  list_->setSpacing(0);
  column->addLayout(SetupText::centred(card_));
  column->addSpacing(12);
  auto* note = new SetupText::Label(
      QStringLiteral("You can reopen this guide from the tray icon → Help → Setup Guide."),
      Fonts::system(SetupText::kCaption), SetupText::tertiary(), false, this);
  note->setAlignment(Qt::AlignHCenter);
  column->addWidget(note);
  column->addStretch(1);

  connect(&status, &SetupStatus::refreshed, this, &ReadyStep::refresh);
  connect(&settings, &AppSettings::providerChanged, this, &ReadyStep::refresh);
  connect(&settings, &AppSettings::webSearchChanged, this, &ReadyStep::refresh);
  connect(&settings, &AppSettings::toolsEnabledChanged, this, &ReadyStep::refresh);
  connect(&settings, &AppSettings::atAtTriggerChanged, this, &ReadyStep::refresh);
  connect(&settings, &AppSettings::triggersChanged, this, &ReadyStep::refresh);
  refresh();
}

std::vector<ReadyStep::Item> ReadyStep::items() {
  QPointer<ReadyStep> self(this);
  AppSettings* settings = &settings_;
  std::vector<Item> list{
      {QStringLiteral("AI connected"), QStringLiteral("sparkles"), status_.aiConnected(),
       QString::fromStdString(provider::label(settings_.provider())), OnboardingStep::connect, {}},
      {QStringLiteral("Sees your window and selection"), QStringLiteral("accessibility"), status_.accessibility(),
       QStringLiteral("Accessibility"), OnboardingStep::permissions, {}},
      {QStringLiteral("Can attach screenshots"), QStringLiteral("camera.viewfinder"), status_.screenRecording(),
       QStringLiteral("Screen Recording"), OnboardingStep::permissions, {}},
      {QStringLiteral("Can hear you"), QStringLiteral("mic"), status_.microphone(),
       QStringLiteral("Microphone, transcribed on this computer"), OnboardingStep::permissions, {}},
      {QStringLiteral("Searches the web"), QStringLiteral("globe"), settings_.webSearch(),
       QStringLiteral("Up-to-date answers with sources"), std::nullopt, [settings] { settings->setWebSearch(true); }},
      {QStringLiteral("Works with files and the shell"), QStringLiteral("hammer"), settings_.toolsEnabled(),
       QStringLiteral("Asks before changing anything"), std::nullopt,
       [settings] { settings->setToolsEnabled(true); }},
      {QStringLiteral("Opens at login"), QStringLiteral("power"), status_.launchAtLogin(),
       QStringLiteral("Always one keystroke away"), std::nullopt,
       [self] {
         if (!self) return;
         self->writer_->set(true, [self] {
           if (self) self->status_.refresh();
         });
       }},
  };
  if (!settings_.atAtTrigger()) {
    list.push_back({QStringLiteral("Opens with ") + QString::fromStdString(settings_.triggerText()),
                    QStringLiteral("asterisk"), false, QStringLiteral("Type it in any text field"), std::nullopt,
                    [settings] { settings->setAtAtTrigger(true); }});
  }
  return list;
}

void ReadyStep::refresh() {
  const std::vector<Item> list = items();
  int done = 0;
  QString shown;
  for (const Item& item : list) {
    done += item.ok ? 1 : 0;
    shown += item.id + QLatin1Char('\n') + item.symbol + QLatin1Char('\n') + (item.ok ? u'1' : u'0') +
             item.detail + QLatin1Char('\n');
  }
  const int total = int(list.size());
  header_->setTitle(title(done, total));
  header_->setSubtitle(subtitle(done, total, status_.aiConnected()));
  if (shown == shown_) return;
  shown_ = shown;

  // A button of the old rows may be the one being clicked now: the old rows
  // go once the click is over.
  rows_.clear();
  while (QLayoutItem* item = list_->takeAt(0)) {
    if (QWidget* widget = item->widget()) {
      widget->hide();
      widget->deleteLater();
    }
    delete item;
  }
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Item& item = list[i];
    auto* row = new QWidget(card_);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(14, 8, 14, 8);
    line->setSpacing(10);
    line->addWidget(new SetupText::Glyph(item.ok ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("circle"),
                                         SetupText::kTitle3, item.ok ? SetupText::primary() : SetupText::inkAt(0.25),
                                         0, row));
    line->addWidget(new SetupText::Glyph(item.symbol, SetupText::kBody, SetupText::secondary(), 22, row));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    texts->addWidget(
        new SetupText::Label(item.id, Fonts::system(SetupText::kBody, QFont::Medium), SetupText::primary()));
    texts->addWidget(
        new SetupText::Label(item.detail, Fonts::system(SetupText::kCaption), SetupText::secondary()));
    line->addLayout(texts, 1);
    if (!item.ok && (item.fix || item.toggle)) {
      auto* button = new KeyButton(item.fix ? QStringLiteral("Fix") : QStringLiteral("Turn On"), false, row);
      button->setAccessibleName(button->text() + QStringLiteral(": ") + item.id);
      if (item.fix) {
        const OnboardingStep step = *item.fix;
        connect(button, &QAbstractButton::clicked, this, [this, step] {
          if (go_) go_(step);
        });
      } else {
        connect(button, &QAbstractButton::clicked, this, [toggle = item.toggle] { toggle(); });
      }
      line->addWidget(button);
    }
    row->setObjectName(item.id);
    list_->addWidget(row);
    rows_.push_back(row);
    if (i + 1 < list.size()) list_->addWidget(new Divider(card_));
  }
}

}  // namespace velmo
