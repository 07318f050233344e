#include "app/guides/demos/feature_demo.h"

#include <pwd.h>
#include <unistd.h>

#include <QPainter>
#include <cmath>
#include <vector>

#include "app/foundation/app_settings.h"
#include "app/look/form_controls.h"
#include "app/look/painting.h"
#include "app/look/theme.h"
#include "core/dates.h"

namespace velmo {

using namespace demo;

QString accountFullName() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(std::size_t(size > 0 ? size : 16384));
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !entry.pw_gecos) {
    return {};
  }
  const QString gecos = QString::fromLocal8Bit(entry.pw_gecos);
  return gecos.section(QLatin1Char(','), 0, 0).trimmed();
}

namespace {

QString dictationKeyName(DictationKey key) {
  switch (key) {
    case DictationKey::rightOption: return QStringLiteral("right Alt");
    case DictationKey::rightCommand: return QStringLiteral("right Super");
    case DictationKey::fn: return QStringLiteral("fn");
  }
  return QStringLiteral("fn");
}

}  // namespace

FeatureDemo::FeatureDemo(Feature::Demo demo, AppSettings& settings, QWidget* parent)
    : QWidget(parent), demo_(demo), settings_(settings), clock_(&FeatureDemo::systemSeconds),
      fullNameSource_(&accountFullName) {
  timer_.setInterval(16);
  timer_.setTimerType(Qt::PreciseTimer);
  connect(&timer_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
}

FeatureDemo::FeatureDemo(Feature::Demo demo, QWidget* parent) : FeatureDemo(demo, AppSettings::shared(), parent) {}

FeatureDemo::~FeatureDemo() = default;

double FeatureDemo::systemSeconds() {
  // Seconds since 2001-01-01 00:00:00 UTC, counted as animations are.
  return dates::secondsSinceReferenceDate(dates::steadyNow());
}

void FeatureDemo::setFullNameSource(std::function<QString()> source) {
  fullNameSource_ = std::move(source);
  fullName_ = fullNameSource_();
}

double FeatureDemo::cycleLength(Feature::Demo demo) {
  switch (demo) {
    case Feature::Demo::snippets:
    case Feature::Demo::grabText:
    case Feature::Demo::askScreen:
    case Feature::Demo::readAloud: return 5;
    case Feature::Demo::meeting:
    case Feature::Demo::providers: return 8;
    case Feature::Demo::agent:
    case Feature::Demo::macActions: return 7;
    case Feature::Demo::avatar: return 0;
    default: return 6;
  }
}

Node FeatureDemo::scene(Feature::Demo demo, Inputs in) {
  const double length = cycleLength(demo);
  in.p = length > 0 ? std::fmod(in.t, length) / length : 0;
  switch (demo) {
    case Feature::Demo::ask: return askDemo(in);
    case Feature::Demo::selection: return selectionDemo(in);
    case Feature::Demo::dictate: return dictateDemo(in);
    case Feature::Demo::snippets: return snippetDemo(in);
    case Feature::Demo::dictionary: return dictionaryDemo(in);
    case Feature::Demo::meeting: return meetingDemo(in);
    case Feature::Demo::reminders: return remindersDemo(in);
    case Feature::Demo::grabText: in.ask = false; return regionDemo(in);
    case Feature::Demo::askScreen: in.ask = true; return regionDemo(in);
    case Feature::Demo::readAloud: return readAloudDemo(in);
    case Feature::Demo::agent: return agentDemo(in);
    case Feature::Demo::providers: return providersDemo(in);
    case Feature::Demo::avatar: return avatarDemo(in);
    case Feature::Demo::search: return searchDemo(in);
    case Feature::Demo::page: return pageDemo(in);
    case Feature::Demo::macActions: return macActionsDemo(in);
    case Feature::Demo::memory: return memoryDemo(in);
  }
  return {};
}

Inputs FeatureDemo::inputsAt(double t) {
  Inputs in;
  in.t = t;
  in.appearance = Theme::appearanceOf(this);
  in.accent = Tint::of(this);
  in.dictationKey = dictationKeyName(settings_.dictationKey());
  in.fullName = fullName_;
  in.character = settings_.avatarCharacter();
  in.animator = this;
  return in;
}

std::vector<DemoItem> FeatureDemo::displayList(double t, QSizeF size) {
  now_ = t;
  const Inputs in = inputsAt(t);
  std::vector<DemoItem> items;
  DemoItem well;
  well.kind = DemoItem::Kind::rounded;
  well.rect = QRectF(QPointF(0, 0), size);
  well.radius = 16;
  well.fill = Theme::well.resolved(in.appearance);
  well.border = Theme::edge.resolved(in.appearance);
  well.borderWidth = 2;
  well.tag = "frame";
  items.push_back(well);
  const QRectF area = QRectF(QPointF(0, 0), size).adjusted(24, 24, -24, -24);
  std::vector<DemoItem> scene = demo::layout(FeatureDemo::scene(demo_, in), area);
  items.insert(items.end(), std::make_move_iterator(scene.begin()), std::make_move_iterator(scene.end()));
  return items;
}

double FeatureDemo::value(const std::string& key, double target, const Curve& curve) {
  auto it = tracks_.find(key);
  if (it == tracks_.end()) {
    // A value first seen starts settled.
    tracks_.emplace(key, Track{target, target, now_, curve});
    return target;
  }
  Track& track = it->second;
  const auto at = [&](const Track& tr) { return tr.from + (tr.to - tr.from) * tr.curve.progress(now_ - tr.changedAt); };
  if (target != track.to) {
    // Retargeted mid-way: carry on from where the value stands.
    track.from = at(track);
    track.to = target;
    track.changedAt = now_;
    track.curve = curve;
  }
  return at(track);
}

void FeatureDemo::paintEvent(QPaintEvent*) {
  if (!isVisible()) return;
  QPainter painter(this);
  demo::paint(painter, displayList(clock_(), QSizeF(size())));
}

void FeatureDemo::freeze() {
  if (frozen_) return;
  frozen_ = true;
  timer_.stop();
  const double at = now_ > 0 ? now_ : clock_();
  clock_ = [at] { return at; };
}

void FeatureDemo::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (frozen_) return;
  // A demo that comes into view starts settled and reads the name afresh.
  tracks_.clear();
  fullName_ = fullNameSource_();
  timer_.start();
}

void FeatureDemo::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  timer_.stop();
}

}  // namespace velmo
