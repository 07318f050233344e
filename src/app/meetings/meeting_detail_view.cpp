#include "app/meetings/meeting_detail_view.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/actions/action_item.h"
#include "app/avatar/character_portrait.h"
#include "app/foundation/app_settings.h"
#include "app/foundation/async_wait.h"
#include "app/foundation/qt_text.h"
#include "app/foundation/sound_player.h"
#include "app/foundation/toast.h"
#include "app/meetings/retire_widget.h"
#include "app/look/fonts.h"
#include "app/look/key_button.h"
#include "app/look/small_views.h"
#include "app/look/theme.h"
#include "app/meetings/ink_label.h"
#include "app/meetings/meeting_texts.h"
#include "app/meetings/transcript_view.h"
#include "app/orb/orb_controller.h"
#include "app/orb/views/markdown_view.h"
#include "app/providers/provider_access.h"
#include "core/file_io.h"

namespace velmo {

namespace {


// A caption; no colour: the secondary one.
InkLabel* caption(const QString& text, const ThemeColor* color = nullptr) {
  auto* label = new InkLabel(text, Fonts::system(11), color);
  label->setWordWrap(true);
  return label;
}

}  // namespace

MeetingDetailView::Services MeetingDetailView::Services::standard() {
  Services s;
  s.chooseExportFile = [](QWidget* parent, const QString& proposed) -> std::optional<QString> {
    const QString path = QFileDialog::getSaveFileName(parent, QStringLiteral("Export"),
                                                      QDir::home().filePath(proposed),
                                                      QStringLiteral("Markdown (*.md)"));
    if (path.isEmpty()) return std::nullopt;
    return path;
  };
  s.writeFile = [](const std::string& path, std::string bytes, std::function<void(std::optional<std::string>)> done) {
    runDetached([path, bytes = std::move(bytes), done = std::move(done)] {
      std::optional<std::string> failure;
      try {
        file_io::writeFileAtomically(path, bytes);
      } catch (const std::exception& e) {
        failure = e.what();
      }
      postToGui([done, failure] { done(failure); });
    });
  };
  s.toast = [](const QString& message) {
    Toast::shared().show(message, QStringLiteral("exclamationmark.circle"), false, 4.0);
  };
  s.openOrb = [](CapturedContext context) { OrbController::shared().show(std::move(context), std::nullopt, false); };
  s.providerReady = [] { return ProviderAccess::isReady(AppSettings::shared().provider()); };
  s.playDone = [] { SoundPlayer::shared().play(SoundDesign::Sound::done); };
  s.now = [] { return dates::now(); };
  return s;
}

MeetingDetailView::MeetingDetailView(const Meeting& meeting, MeetingNotesPort& notes, Services services,
                                     QWidget* parent)
    : QWidget(parent),
      meeting_(meeting),
      notes_(notes),
      services_(std::move(services)),
      title_(new QLineEdit),
      meta_(new InkLabel({}, Fonts::monospaced(11, QFont::Medium), nullptr)),
      copy_(new KeyButton(QStringLiteral("Copy Notes"))),
      summaryBox_(new SummaryCard),
      summaryLayout_(new QVBoxLayout(summaryBox_)),
      transcript_(new TranscriptView) {
  setObjectName(QStringLiteral("meetingDetail"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea;
  scroll->setAccessibleName(q(meeting.title));
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  outer->addWidget(scroll);
  auto* page = new QWidget;
  auto* pageRow = new QHBoxLayout(page);
  pageRow->setContentsMargins(0, 0, 0, 0);
  auto* body = new QWidget;
  body->setMaximumWidth(760);
  pageRow->addWidget(body, 1);
  pageRow->addStretch(0);
  scroll->setWidget(page);
  page->setAutoFillBackground(false);
  scroll->viewport()->setAutoFillBackground(false);
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(32, 44, 32, 36);
  column->setSpacing(18);

  // Heading.
  auto* heading = new QVBoxLayout;
  heading->setSpacing(6);
  title_->setObjectName(QStringLiteral("titleField"));
  title_->setPlaceholderText(QStringLiteral("Title"));
  title_->setAccessibleName(title_->placeholderText());
  title_->setFrame(false);
  title_->setFont(Fonts::system(26, QFont::Light));
  title_->setText(q(meeting.title));
  connect(title_, &QLineEdit::returnPressed, this,
          [this] { notes_.rename(meeting_.id, title_->text().toStdString()); });
  heading->addWidget(title_);
  meta_->setObjectName(QStringLiteral("meta"));
  meta_->setWordWrap(true);
  heading->addWidget(meta_);
  column->addLayout(heading);

  // Actions.
  auto* actions = new QHBoxLayout;
  actions->setSpacing(4);
  copy_->setObjectName(QStringLiteral("copyNotes"));
  auto* exportButton = new KeyButton(QStringLiteral("Export\u2026"));
  exportButton->setObjectName(QStringLiteral("exportNotes"));
  auto* askButton = new KeyButton(QStringLiteral("Ask Velmo"));
  askButton->setObjectName(QStringLiteral("askVelmo"));
  auto* deleteButton = new KeyButton(QStringLiteral("Delete"));
  deleteButton->setObjectName(QStringLiteral("deleteMeeting"));
  actions->addWidget(copy_);
  actions->addWidget(exportButton);
  actions->addWidget(askButton);
  actions->addStretch(1);
  actions->addWidget(deleteButton);
  column->addLayout(actions);
  connect(copy_, &QAbstractButton::clicked, this, &MeetingDetailView::copyNotes);
  connect(exportButton, &QAbstractButton::clicked, this, &MeetingDetailView::exportNotes);
  connect(askButton, &QAbstractButton::clicked, this, &MeetingDetailView::ask);
  connect(deleteButton, &QAbstractButton::clicked, this, [this] { notes_.remove(meeting_.id); });

  // Summary.
  summaryLayout_->setContentsMargins(18, 18, 18 + SummaryCard::kShadow, 18 + SummaryCard::kShadow);
  summaryLayout_->setSpacing(10);
  column->addWidget(summaryBox_);

  // Transcript.
  auto* transcriptColumn = new QVBoxLayout;
  transcriptColumn->setContentsMargins(0, 8, 0, 0);
  transcriptColumn->setSpacing(10);
  transcriptColumn->addWidget(new Legend(QStringLiteral("Transcript")));
  transcriptColumn->addWidget(transcript_);
  column->addLayout(transcriptColumn);
  column->addStretch(1);

  connect(&notes_, &MeetingNotesPort::meetingsChanged, this, [this] {
    if (auto changed = notes_.meeting(meeting_.id); changed && !(*changed == meeting_)) {
      meeting_ = *changed;
      refresh();
    }
  });
  connect(&notes_, &MeetingNotesPort::summarizingChanged, this, &MeetingDetailView::rebuildSummary);
  connect(&notes_, &MeetingNotesPort::lastErrorChanged, this, &MeetingDetailView::rebuildSummary);
  connect(&notes_, &MeetingNotesPort::unsavedChanged, this, &MeetingDetailView::rebuildSummary);
  refresh();
}

void MeetingDetailView::refresh() {
  meta_->setText(q(MeetingTexts::meta(meeting_, services_.now())));
  transcript_->setSegments(meeting_.segments);
  rebuildSummary();
}

void MeetingDetailView::rebuildSummary() {
  while (QLayoutItem* item = summaryLayout_->takeAt(0)) {
    if (QWidget* w = item->widget()) retire(w);
    if (QLayout* l = item->layout()) {
      while (QLayoutItem* inner = l->takeAt(0)) {
        if (QWidget* w = inner->widget()) retire(w);
        delete inner;
      }
    }
    delete item;
  }
  const bool hasSummary = meeting_.summary && !meeting_.summary->empty();
  if (hasSummary) {
    auto* markdown = new MarkdownView;
    markdown->setText(*meeting_.summary);
    summaryLayout_->addWidget(markdown);
    const auto items = ActionItem::parse(*meeting_.summary);
    if (!items.empty()) {
      auto* row = new QHBoxLayout;
      row->setSpacing(10);
      reminders_ = new KeyButton(q(MeetingTexts::remindersButton(meeting_, int(items.size()))));
      reminders_->setObjectName(QStringLiteral("addReminders"));
      reminders_->setSymbol(QStringLiteral("checklist"));
      // One run at a time: a second click while the first adds would make
      // every task twice.
      reminders_->setEnabled(!addingReminders_);
      connect(reminders_, &QAbstractButton::clicked, this, &MeetingDetailView::addReminders);
      row->addWidget(reminders_);
      const QString note = remindersNote_text_ ? q(*remindersNote_text_)
                           : meeting_.remindersAdded.value_or(false) ? QStringLiteral("In Reminders")
                                                                      : QString();
      if (!note.isEmpty()) {
        remindersNote_ = caption(note);
        remindersNote_->setObjectName(QStringLiteral("remindersNote"));
        row->addWidget(remindersNote_);
      }
      row->addStretch(1);
      summaryLayout_->addLayout(row);
    }
  } else if (notes_.summarizing().contains(meeting_.id)) {
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    row->addWidget(new CharacterPortrait(AppSettings::shared().avatarCharacter(), Mood::thinking, 26));
    auto* writing = caption(QStringLiteral("Writing the summary\u2026"));
    writing->setFont(Fonts::system(13));
    row->addWidget(writing, 1);
    summaryLayout_->addLayout(row);
  } else {
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    summarize_ = new KeyButton(QStringLiteral("Write Summary"), true);
    summarize_->setObjectName(QStringLiteral("writeSummary"));
    const bool ready = services_.providerReady();
    summarize_->setEnabled(ready);
    connect(summarize_, &QAbstractButton::clicked, this, [this] { notes_.summarize(meeting_.id); });
    row->addWidget(summarize_);
    if (!ready) {
      auto* hint = caption(QStringLiteral("Connect an AI provider in Settings \u2192 General to summarize."));
      hint->setObjectName(QStringLiteral("providerHint"));
      row->addWidget(hint, 1);
    } else {
      row->addStretch(1);
    }
    summaryLayout_->addLayout(row);
  }
  // Why the notes ended stays with the meeting, summary or not.
  if (meeting_.endNote) {
    auto* label = caption(q(*meeting_.endNote), &Theme::signal);
    label->setObjectName(QStringLiteral("endNote"));
    summaryLayout_->addWidget(label);
  }
  const auto unsaved = notes_.unsaved();
  if (const auto it = unsaved.find(meeting_.id); it != unsaved.end()) {
    auto* label = caption(q(MeetingTexts::notSaved(it->second)), &Theme::signal);
    label->setObjectName(QStringLiteral("notSaved"));
    summaryLayout_->addWidget(label);
  }
  if (!meeting_.summary) {
    if (const auto error = notes_.lastError(); error && error != meeting_.endNote) {
      auto* label = caption(q(*error), &Theme::signal);
      label->setObjectName(QStringLiteral("summaryError"));
      summaryLayout_->addWidget(label);
    }
  }
}

void MeetingDetailView::addReminders() {
  if (addingReminders_) return;
  addingReminders_ = true;
  if (reminders_) reminders_->setEnabled(false);
  QPointer<MeetingDetailView> self(this);
  notes_.addReminders(meeting_.id, [self](MeetingNotesPort::RemindersResult result) {
    if (!self) return;
    self->addingReminders_ = false;
    if (result.added) {
      self->remindersNote_text_ = MeetingTexts::remindersAdded(*result.added);
      self->services_.playDone();
    } else {
      self->remindersNote_text_ = result.error;
    }
    self->rebuildSummary();
  });
}

void MeetingDetailView::copyNotes() {
  QApplication::clipboard()->clear();
  QApplication::clipboard()->setText(q(meeting_.markdown(services_.now())));
  copied_ = true;
  copy_->setText(QStringLiteral("Copied"));
}

void MeetingDetailView::exportNotes() {
  const auto path = services_.chooseExportFile(this, q(MeetingTexts::exportFileName(meeting_.title)));
  if (!path) return;
  QPointer<MeetingDetailView> self(this);
  auto toast = services_.toast;
  services_.writeFile(path->toStdString(), meeting_.markdown(services_.now()),
                      [toast](std::optional<std::string> failure) {
                        if (failure) toast(QStringLiteral("Couldn't export the notes: ") + q(*failure));
                      });
}

CapturedContext MeetingDetailView::askContext(const Meeting& meeting, dates::TimePoint now) {
  CapturedContext context;
  context.appName = "Meeting notes";
  context.windowTitle = meeting.title;
  context.selectedText = meeting.markdown(now);
  return context;
}

void MeetingDetailView::ask() { services_.openOrb(askContext(meeting_, services_.now())); }

}  // namespace velmo
