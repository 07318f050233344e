#include "app/voice/silence_watch.h"

namespace velmo {

SilenceWatch::Action SilenceWatch::tick(const Tick& now) {
  if (!now.conversing || (!now.recording && !now.starting)) return Action::stop;
  if (!now.recording) return Action::none;  // still starting: nothing counts yet
  elapsed_ += kTick;
  if (now.level > kSpeechLevel) {
    speech_ += kTick;
    silence_ = 0;
  } else if (speech_ > kSpeechNeeded) {
    silence_ += kTick;
    if (silence_ >= kSilenceThatEnds) return Action::finish;
  }
  // Speech is never taken back within a turn: one loud tick keeps the
  // conversation from ending for silence alone.
  if (speech_ == 0 && elapsed_ > kListeningWithoutSpeech) return Action::endConversation;
  return Action::none;
}

}  // namespace velmo
