#include "platform/audio_output.h"

#include <QCoreApplication>
#include <QThread>
#include <algorithm>
#include <utility>

#include "core/log.h"
#include "platform/sound_layer.h"

namespace velmo {

void SoundOutputStream::opened() { owner_.streamsOpened_.fetch_add(1); }

void SoundOutputStream::dropped() { owner_.playsDropped_.fetch_add(1); }

void SoundOutputStream::setRunning(bool running) {
  if (owner_.running_.exchange(running) == running) return;
  QMetaObject::invokeMethod(&owner_, [o = &owner_, running] { emit o->runningChanged(running); },
                            Qt::QueuedConnection);
}

AudioOutput::AudioOutput(int voices, QObject* parent) : QObject(parent), voices_(std::max(1, voices)) {
  // The audio thread must be gone before the sound server's client library
  // is torn down at exit.
  if (QCoreApplication* app = QCoreApplication::instance()) {
    connect(app, &QCoreApplication::aboutToQuit, this, &AudioOutput::shutdown);
  }
}

AudioOutput::~AudioOutput() { shutdown(); }

void AudioOutput::shutdown() {
  waiting_.clear();
  if (!thread_) return;
  // The stream is closed on its own thread, and the engine comes back to
  // this one to be deleted once that thread has ended.
  QThread* here = QThread::currentThread();
  QMetaObject::invokeMethod(
      engine_,
      [e = engine_, here] {
        e->pause();
        e->moveToThread(here);
      },
      Qt::BlockingQueuedConnection);
  thread_->quit();
  thread_->wait();
  delete engine_;
  delete thread_;
  thread_ = nullptr;
  engine_ = nullptr;
  running_ = false;
}

void AudioOutput::ensureThread() {
  if (thread_) return;
  thread_ = new QThread;
  thread_->setObjectName(QStringLiteral("velmo-audio"));
  engine_ = SoundLayer::get().outputStream(*this, voices_);
  engine_->moveToThread(thread_);
  thread_->start();
}

void AudioOutput::play(int voice, Samples samples, float volume) {
  if (SoundLayer::ifOpen() == nullptr) {
    // The layer's libraries are opened off this thread; the play sounds
    // once they are there.
    waiting_.push_back({voice, std::move(samples), volume});
    if (!opening_) {
      opening_ = true;
      SoundLayer::openAhead(this, [this] { playsWaited(); });
    }
    return;
  }
  ensureThread();
  QMetaObject::invokeMethod(engine_, engine_->play(voice, std::move(samples), volume), Qt::QueuedConnection);
}

void AudioOutput::prepare() {
  if (SoundLayer::ifOpen() == nullptr) {
    prepareWhenOpen_ = true;
    if (!opening_) {
      opening_ = true;
      SoundLayer::openAhead(this, [this] { playsWaited(); });
    }
    return;
  }
  ensureThread();
  engine_->prepare();
}

void AudioOutput::playsWaited() {
  opening_ = false;
  if (std::exchange(prepareWhenOpen_, false) && SoundLayer::ifOpen() != nullptr) prepare();
  std::vector<Play> plays = std::move(waiting_);
  waiting_.clear();
  if (SoundLayer::ifOpen() == nullptr) {
    // Missing or damaged (logged): the cues are silent.
    playsDropped_.fetch_add(int(plays.size()));
    return;
  }
  for (Play& p : plays) play(p.voice, std::move(p.samples), p.volume);
}

void AudioOutput::pause() {
  waiting_.clear();
  if (!thread_) return;
  QMetaObject::invokeMethod(engine_, [e = engine_] { e->pause(); }, Qt::QueuedConnection);
}

}  // namespace velmo
