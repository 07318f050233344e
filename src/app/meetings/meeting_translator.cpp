#include "app/meetings/meeting_translator.h"

#include <QHBoxLayout>
#include <QTimer>
#include <set>

#include "app/foundation/app_settings.h"
#include "app/look/fonts.h"
#include "app/look/handheld_toggle.h"
#include "app/look/theme.h"
#include "app/meetings/translator.h"
#include "app/meetings/ink_label.h"

namespace velmo {


MeetingTranslator& MeetingTranslator::shared() {
  static MeetingTranslator* translator = new MeetingTranslator(
      [](const std::string& text, std::function<void(Outcome)> done) {
        Translator::translate(text, std::nullopt, [done = std::move(done)](Translator::Result result) {
          if (result.translation) {
            done(Translated{result.translation->text, result.translation->onDevice});
          } else {
            done(Failure{result.error.value_or("Couldn't translate."), result.needsLanguages});
          }
        });
      },
      [] { return Translator::name(Translator::target(AppSettings::shared())); });
  static const auto following = QObject::connect(&AppSettings::shared(), &AppSettings::translationLanguageChanged,
                                                 translator, [] { emit translator->targetChanged(); });
  (void)following;
  return *translator;
}

MeetingTranslator::MeetingTranslator(Translate translate, std::function<std::string()> targetName, QObject* parent)
    : QObject(parent), translate_(std::move(translate)), targetName_(std::move(targetName)) {}

void MeetingTranslator::setOn(bool on) {
  if (on) {
    if (isOn_) return;
    isOn_ = true;
    emit isOnChanged(true);
    return;
  }
  const bool was = isOn_;
  isOn_ = false;
  queue_.clear();
  inFlight_.reset();
  worker_.reset();  // cancels it: its late result finds another worker held
  const bool hadTranslations = !translations_.empty();
  translations_.clear();
  if (hadTranslations) emit translationsChanged();
  if (was) emit isOnChanged(false);
}

void MeetingTranslator::update(const std::vector<Meeting::Segment>& segments) {
  if (!isOn_) return;
  std::set<std::string> queued;
  for (const Meeting::Segment& s : queue_) queued.insert(s.id);
  // The one being translated counts as queued: sent twice it would come
  // back twice.
  if (inFlight_) queued.insert(*inFlight_);
  for (const Meeting::Segment& s : segments) {
    if (translations_.contains(s.id) || queued.contains(s.id)) continue;
    queued.insert(s.id);
    queue_.push_back(s);
  }
  if (worker_ || queue_.empty()) return;
  const std::uint64_t worker = ++nextWorker_;
  worker_ = worker;
  // A task of its own, as a worker is: it starts from the event loop.
  QTimer::singleShot(0, this, [this, worker] { work(worker); });
}

void MeetingTranslator::work(std::uint64_t worker) {
  if (worker_ != worker) return;  // cancelled before it began
  if (!isOn_ || queue_.empty()) return finished(worker);
  const Meeting::Segment segment = queue_.front();
  queue_.pop_front();
  inFlight_ = segment.id;
  translate_(segment.text, [this, worker, id = segment.id](Outcome outcome) {
    if (worker_ != worker) return;  // cancelled: drop the result, touch nothing
    inFlight_.reset();
    if (auto* failure = std::get_if<Failure>(&outcome)) {
      setNote(failure->message, failure->needsLanguages);
      setOn(false);
      return;
    }
    if (!isOn_) return finished(worker);
    const auto& done = std::get<Translated>(outcome);
    translations_[id] = done.text;
    setNote(done.onDevice ? kOnDeviceNote : kProviderNote, false);
    emit translationsChanged();
    work(worker);
  });
}

void MeetingTranslator::finished(std::uint64_t worker) {
  // Only the worker the slot holds clears it: a cancelled one that ends
  // late must not free the slot of a newer one (two requests in flight).
  if (worker_ == worker) worker_.reset();
}

void MeetingTranslator::setNote(std::string text, bool needsLanguages) {
  if (note_ == text && noteNeedsLanguages_ == needsLanguages) return;
  note_ = std::move(text);
  noteNeedsLanguages_ = needsLanguages;
  emit noteChanged();
}

// --- TranslateToggle ---------------------------------------------------------------

TranslateToggle::TranslateToggle(MeetingTranslator& translator, QWidget* parent)
    : QWidget(parent), translator_(translator), toggle_(new HandheldToggle), note_(new InkLabel({}, Fonts::system(11), nullptr)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  toggle_->setObjectName(QStringLiteral("translateSwitch"));
  toggle_->setText(QStringLiteral("Translate to ") + QString::fromStdString(translator.targetName()));
  toggle_->setChecked(translator.isOn());
  row->addWidget(toggle_, 0, Qt::AlignVCenter);
  note_->setObjectName(QStringLiteral("translateNote"));
  note_->setWordWrap(true);
  row->addWidget(note_, 1, Qt::AlignVCenter);
  connect(toggle_, &QAbstractButton::toggled, this, [this](bool on) { translator_.setOn(on); });
  connect(&translator_, &MeetingTranslator::isOnChanged, this, [this](bool on) {
    {
      const QSignalBlocker quiet(toggle_);
      toggle_->setChecked(on);
    }
    refresh();
    translator_.update(segments_);
  });
  connect(&translator_, &MeetingTranslator::noteChanged, this, &TranslateToggle::refresh);
  // The language chosen in the settings now, which the translations go to.
  connect(&translator_, &MeetingTranslator::targetChanged, this, [this] {
    toggle_->setText(QStringLiteral("Translate to ") + QString::fromStdString(translator_.targetName()));
  });
  refresh();
}

void TranslateToggle::setSegments(const std::vector<Meeting::Segment>& segments) {
  const bool countChanged = hasSegments_ && segments.size() != segments_.size();
  segments_ = segments;
  hasSegments_ = true;
  if (countChanged) translator_.update(segments_);
}

void TranslateToggle::refresh() {
  const auto& note = translator_.note();
  const bool shown = note && (translator_.isOn() || translator_.noteNeedsLanguages());
  note_->setVisible(shown);
  if (!shown) return;
  note_->setText(QString::fromStdString(*note));
  static_cast<InkLabel*>(note_)->setColor(translator_.noteNeedsLanguages() ? &Theme::signal : nullptr);
}

}  // namespace velmo
