#include "app/voice/transcription.h"

#include <QCoreApplication>
#include <QTimer>

namespace velmo::Transcription {

void transcribe(const std::string&, std::function<void(std::string)>, std::function<void(Result)> done) {
  QTimer::singleShot(0, QCoreApplication::instance(), [done = std::move(done)] {
    if (done) done(Result{std::nullopt, std::string("Transcription isn't available in this build yet.")});
  });
}

}  // namespace velmo::Transcription
