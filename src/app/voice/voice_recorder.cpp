#include "app/voice/voice_recorder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "core/log.h"
#include "core/paths.h"
#include "core/uuid.h"
#include "platform/audio_recorder.h"

namespace velmo {

namespace {

// A folder only this user can enter: a real directory (not a link), ours,
// with no rights for group or others.
bool isPrivateFolder(const std::string& path) {
  struct stat info {};
  if (path.empty() || path.front() != '/' || ::lstat(path.c_str(), &info) != 0) return false;
  return S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & 077) == 0;
}

// "couldn't create the recording file: No such file or directory" as a
// sentence for the user.
std::string sentence(std::string text) {
  if (text.empty()) return std::string(VoiceRecorder::startFailed);
  if (text.front() >= 'a' && text.front() <= 'z') text.front() = char(text.front() - 'a' + 'A');
  if (text.back() != '.') text += '.';
  return text;
}

}  // namespace

VoiceRecorder::Failure VoiceRecorder::Failure::denied() {
  // Never raised on Linux (no per-app microphone permission); kept for the
  // owners that name both cases.
  return Failure(Kind::denied, "Allow Microphone access for Velmo in Settings → Privacy → Microphone.");
}

VoiceRecorder::Failure VoiceRecorder::Failure::couldNotStart() {
  return Failure(Kind::couldNotStart, std::string(startFailed));
}

VoiceRecorder::VoiceRecorder(QObject* parent) : QObject(parent) {}

VoiceRecorder::~VoiceRecorder() {
  // A recording nobody took is nobody's file.
  if (recorder_) recorder_->discard();
  if (starting_) starting_->discard();
}

void VoiceRecorder::requestPermission(const std::function<void(bool)>& done) {
  if (done) done(true);
}

void VoiceRecorder::start(std::function<void(std::optional<std::string>)> done) {
  const auto answer = [this](std::function<void(std::optional<std::string>)> d, std::optional<std::string> error) {
    QTimer::singleShot(0, this, [d = std::move(d), error = std::move(error)] {
      if (d) d(error);
    });
  };
  if (isRecording_ || starting_) {
    answer(std::move(done), std::nullopt);
    return;
  }
  std::string path;
  try {
    path = newRecordingPath();
  } catch (const std::exception& e) {
    logLine(std::string("couldn't start recording: ") + e.what());
    answer(std::move(done), Failure::couldNotStart().what());
    return;
  }
  auto* recorder = new AudioRecorder(path, {}, device_, this);
  recorder->setSampleTap(sampleTap_);
  starting_ = recorder;
  dropWhenStarted_ = false;
  recorder->record(maxDuration_, [this, recorder, done = std::move(done)](std::optional<AudioRecorder::Failure> failure) {
    if (starting_ == recorder) starting_ = nullptr;
    if (failure) {
      recorder->deleteLater();
      logLine("couldn't start recording: " + failure->message);
      std::string text = std::string(Failure::couldNotStart().what());
      if (failure->kind == AudioRecorder::Failure::Kind::create) text = sentence(failure->message);
      if (failure->kind == AudioRecorder::Failure::Kind::noMicrophone) text = std::string(noMicrophone);
      if (done) done(text);
      return;
    }
    if (dropWhenStarted_) {
      // Stopped while it was starting: nothing of it is kept.
      dropWhenStarted_ = false;
      recorder->discard();
      recorder->deleteLater();
      if (done) done(std::nullopt);
      return;
    }
    recorder_ = recorder;
    heardUpTo_ = 0;
    setStartedAt(Clock::now());
    setRecording(true);
    if (!meterTimer_) {
      meterTimer_ = new QTimer(this);
      meterTimer_->setInterval(kMeterIntervalMs);
      connect(meterTimer_, &QTimer::timeout, this, &VoiceRecorder::tick);
    }
    meterTimer_->start();
    if (done) done(std::nullopt);
  });
}

void VoiceRecorder::tick() {
  if (!recorder_) return;
  if (!recorder_->isRecording()) {
    // The limit or a lost microphone ended it: tell the owner once.
    stopMeter();
    setLevel(0);
    if (recorder_->ending() == AudioRecorder::Ending::inputLost && onInputLost) {
      onInputLost();
    } else if (onLimitReached) {
      onLimitReached();
    }
    return;
  }
  setLevel(levelFor(recorder_->averagePower()));
}

void VoiceRecorder::stopMeter() {
  if (meterTimer_) meterTimer_->stop();
}

double VoiceRecorder::recordedSeconds() const { return recorder_ ? recorder_->currentTime() : 0; }

std::optional<VoiceRecorder::Heard> VoiceRecorder::heardSinceLastAsked() {
  if (!recorder_) return std::nullopt;
  // The length first: a delivery landing in between is counted loud or
  // quiet with the next call's length, never lost.
  const double upTo = recorder_->currentTime();
  Heard heard{levelFor(recorder_->takeLoudestPower()), std::max(0.0, upTo - heardUpTo_)};
  heardUpTo_ = upTo;
  return heard;
}

std::optional<std::string> VoiceRecorder::stop() { return end(false); }

void VoiceRecorder::cancel() { end(true); }

std::optional<std::string> VoiceRecorder::end(bool discard) {
  stopMeter();
  if (!recorder_) {
    if (starting_) dropWhenStarted_ = true;
    return std::nullopt;
  }
  const double duration = startedAt_ ? std::chrono::duration<double>(Clock::now() - *startedAt_).count()
                                     : recorder_->currentTime();
  const std::string path = recorder_->path();
  // Too short to hold words: nothing of it is kept. The file is deleted once
  // the audio thread has finished with it.
  const bool keep = !discard && duration >= kMinimumDuration;
  if (keep) {
    recorder_->stop();
  } else {
    recorder_->discard();
  }
  recorder_->deleteLater();
  recorder_ = nullptr;
  setRecording(false);
  setStartedAt(std::nullopt);
  setLevel(0);
  if (!keep) return std::nullopt;
  return path;
}

std::string VoiceRecorder::recordingFolder() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && isPrivateFolder(runtime)) {
    return paths::standardize(runtime);
  }
  static std::mutex lock;
  static std::string fallback;
  std::lock_guard guard(lock);
  if (!fallback.empty() && isPrivateFolder(fallback)) return fallback;
  const std::string shared = paths::temporaryDirectory() + "/velmo-" + std::to_string(::getuid());
  ::mkdir(shared.c_str(), 0700);
  if (isPrivateFolder(shared)) return fallback = shared;
  // Someone else holds that name: a folder of our own with a random name.
  std::string pattern = paths::temporaryDirectory() + "/velmo-XXXXXX";
  if (::mkdtemp(pattern.data()) && isPrivateFolder(pattern)) return fallback = pattern;
  throw std::runtime_error("no private folder for recordings");
}

std::string VoiceRecorder::newRecordingPath() {
  return recordingFolder() + "/" + std::string(kFilePrefix) + uuid::make() + ".m4a";
}

double VoiceRecorder::levelFor(double decibels) { return std::clamp((decibels + 50) / 50, 0.0, 1.0); }

void VoiceRecorder::setRecording(bool recording) {
  if (isRecording_ == recording) return;
  isRecording_ = recording;
  emit isRecordingChanged(recording);
}

void VoiceRecorder::setStartedAt(std::optional<Clock::time_point> startedAt) {
  if (startedAt_ == startedAt) return;
  startedAt_ = startedAt;
  emit startedAtChanged();
}

void VoiceRecorder::setLevel(double level) {
  if (level_ == level) return;
  level_ = level;
  emit levelChanged(level);
}

}  // namespace velmo
