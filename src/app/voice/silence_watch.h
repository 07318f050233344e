// SilenceWatch: the counting behind a spoken conversation's listening turn.
// Every 0.1 s while the orb listens, the owner reports what the recorder is
// doing, what it heard since the last report (the loudest level and how many
// seconds of sound) and how long the clock says that was: a report that
// comes late on a busy machine covers more, and a sound that came between two
// reports is not missed. The watch says when the question is over (enough
// speech, then 1.3 s of quiet), or when nobody spoke at all for 15 s by the
// clock. A sound too short to be speech (0.3 s or less: a cough, a click)
// followed by 1.3 s of quiet is forgotten: it neither holds the turn open nor
// counts as someone speaking. While no sound comes at all (a microphone that
// stopped delivering) the quiet after the words goes by the clock, and sound
// that comes late covers that time instead of adding to it.
//
//   SilenceWatch watch;                    // one per listening turn
//   switch (watch.tick({conversing, recording, starting, loudest, seconds, waited})) {
//     case SilenceWatch::Action::finish: finishRecording(true); break;
//     case SilenceWatch::Action::endConversation: endConversation(); break;
//     case SilenceWatch::Action::stop: /* the watch is over */ break;
//     case SilenceWatch::Action::none: break;
//   }
//
// The counters are sums of the ticks' seconds (0.1 when they come on time)
// kept as doubles and compared exactly as they add up, so the boundaries fall
// where those sums put them: three loud ticks make 0.30000000000000004 s of
// speech (enough), thirteen quiet ones 1.3 s of silence (enough), and 150
// ticks without speech sum to just under 15 s, so the conversation ends on
// the 151st.
#pragma once

namespace velmo {

class SilenceWatch {
 public:
  static constexpr double kTick = 0.1;
  static constexpr double kSpeechLevel = 0.45;
  static constexpr double kSpeechNeeded = 0.3;
  static constexpr double kSilenceThatEnds = 1.3;
  static constexpr double kListeningWithoutSpeech = 15;

  enum class Action {
    none,             // go on to the next tick
    stop,             // the watch is over, nothing to do
    finish,           // send the question (finishRecording with send true); the watch is over
    endConversation,  // nobody spoke: end the conversation; the watch is over
  };

  struct Tick {
    bool conversing = true;  // the conversation is on
    bool recording = false;  // the recorder records
    bool starting = false;   // the recorder is still starting
    double level = 0;        // the loudest level since the last tick, 0...1
    double seconds = kTick;  // the sound since the last tick
    // The time since the last tick by the clock: the 15 s without speech are
    // the user's, and pass even when the microphone delivers nothing.
    double waited = kTick;
  };

  // One tick, after its 0.1-second sleep.
  Action tick(const Tick& now);

  double elapsed() const { return elapsed_; }
  double speech() const { return speech_; }
  double silence() const { return silence_; }

 private:
  double elapsed_ = 0;
  double speech_ = 0;
  double silence_ = 0;
  // Quiet counted by the clock while no sound came, not yet covered by sound.
  double quietAhead_ = 0;
};

}  // namespace velmo
