#include "app/voice/silence_watch.h"

#include <algorithm>

namespace velmo {

SilenceWatch::Action SilenceWatch::tick(const Tick& now) {
  if (!now.conversing || (!now.recording && !now.starting)) return Action::stop;
  if (!now.recording) return Action::none;  // still starting: nothing counts yet
  elapsed_ += now.waited;
  if (now.level > kSpeechLevel) {
    speech_ += now.seconds;
    silence_ = 0;
    quietAhead_ = 0;
  } else if (speech_ > 0) {
    // A tick that got no sound at all is quiet for its time on the clock: a
    // microphone that stopped delivering after the words still sends them.
    // Sound that comes late covers that time again and is not counted twice
    // (a busy machine delivers in bursts).
    if (now.seconds > 0) {
      const double covered = std::min(now.seconds, quietAhead_);
      quietAhead_ -= covered;
      silence_ += now.seconds - covered;
    } else {
      silence_ += now.waited;
      quietAhead_ += now.waited;
    }
    if (silence_ >= kSilenceThatEnds) {
      if (speech_ > kSpeechNeeded) return Action::finish;
      // Too short to be words (a cough, a click): forgotten, as if it had
      // been quiet all along.
      speech_ = 0;
      silence_ = 0;
      quietAhead_ = 0;
    }
  }
  if (speech_ == 0 && elapsed_ > kListeningWithoutSpeech) return Action::endConversation;
  return Action::none;
}

}  // namespace velmo
