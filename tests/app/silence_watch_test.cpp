#include "app/voice/silence_watch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmo {
namespace VELMO_UNITY_ID {

using Action = SilenceWatch::Action;

constexpr double kLoud = 0.8;
constexpr double kQuiet = 0.2;

// Runs recorded ticks with the given levels; gives the tick (1-based) that
// ended the watch and its action, or 0 and none.
std::pair<int, Action> run(SilenceWatch& watch, const std::vector<double>& levels) {
  for (std::size_t i = 0; i < levels.size(); ++i) {
    const Action action = watch.tick({true, true, false, levels[i]});
    if (action != Action::none) return {int(i) + 1, action};
  }
  return {0, Action::none};
}

std::vector<double> ticks(std::initializer_list<std::pair<int, double>> runs) {
  std::vector<double> out;
  for (const auto& [count, level] : runs) out.insert(out.end(), std::size_t(count), level);
  return out;
}

TEST(SilenceWatch, EndsAQuestionOrAConversationAtTheTicksTheSumsOfTenthsGive) {
  struct Case {
    const char* name;
    std::vector<double> levels;
    int endedAt;
    Action action;
  } cases[] = {
      // 3 × 0.1 sums to 0.30000000000000004, just over 0.3: speech counts;
      // 13 quiet ticks sum to exactly 1.3: the question is sent.
      {"3 loud, 13 quiet", ticks({{3, kLoud}, {13, kQuiet}}), 16, Action::finish},
      {"3 loud, 12 quiet", ticks({{3, kLoud}, {12, kQuiet}}), 0, Action::none},
      // 2 × 0.1 = 0.2: too short for speech (a cough). After the usual
      // silence it is forgotten: it never holds the turn open, and the
      // 15 seconds without speech end the conversation.
      {"2 loud, 40 quiet", ticks({{2, kLoud}, {40, kQuiet}}), 0, Action::none},
      {"2 loud, then quiet", ticks({{2, kLoud}, {200, kQuiet}}), 151, Action::endConversation},
      {"2 loud, then quiet, then words", ticks({{2, kLoud}, {20, kQuiet}, {3, kLoud}, {13, kQuiet}}), 38,
       Action::finish},
      // A loud tick among the quiet ones starts the silence again.
      {"silence restarts", ticks({{3, kLoud}, {12, kQuiet}, {1, kLoud}, {12, kQuiet}, {1, kQuiet}}), 29,
       Action::finish},
      // 150 quiet ticks sum to 14.999999999999963: not yet over 15.
      {"150 quiet", ticks({{150, kQuiet}}), 0, Action::none},
      {"151 quiet", ticks({{151, kQuiet}}), 151, Action::endConversation},
      // One loud tick (a click) is forgotten after the usual silence.
      {"one loud then quiet", ticks({{1, kLoud}, {300, kQuiet}}), 151, Action::endConversation},
      // A click just before the 15 s holds the end only until it is forgotten.
      {"a click at 14.9 s", ticks({{149, kQuiet}, {1, kLoud}, {200, kQuiet}}), 163, Action::endConversation},
      // The level must be above 0.45; 0.45 itself is quiet.
      {"at the threshold", ticks({{3, 0.45}, {148, kQuiet}}), 151, Action::endConversation},
  };
  for (const Case& c : cases) {
    SilenceWatch watch;
    const auto [tick, action] = run(watch, c.levels);
    EXPECT_EQ(tick, c.endedAt) << c.name;
    EXPECT_EQ(action, c.action) << c.name;
  }
}

// Ticks that come late (a busy machine) count the sound they cover: what a
// tick heard is loud or quiet for all of its seconds. The 15 s without speech
// go by the clock, whatever the microphone delivers.
TEST(SilenceWatch, LateTicksCountAllTheSoundTheyCover) {
  struct Heard {
    double level;
    double seconds;
    double waited = -1;  // the clock's seconds since the last tick; the sound's when not given
  };
  struct Case {
    const char* name;
    std::vector<Heard> ticks;
    int endedAt;
    Action action;
  } cases[] = {
      // A half-second cough heard by two late ticks is a turn, as by five on time.
      {"a cough over two late ticks", {{kLoud, 0.25}, {kLoud, 0.25}, {kQuiet, 0.7}, {kQuiet, 0.7}}, 4, Action::finish},
      {"a click within a late tick", {{kLoud, 0.3}, {kQuiet, 1.3}, {kQuiet, 14}}, 3, Action::endConversation},
      // Quiet counts by its seconds whichever way the ticks cut it.
      {"quiet in uneven ticks", {{kLoud, 0.4}, {kQuiet, 0.05}, {kQuiet, 0.9}, {kQuiet, 0.4}}, 4, Action::finish},
      {"quiet just short", {{kLoud, 0.4}, {kQuiet, 0.05}, {kQuiet, 0.9}, {kQuiet, 0.3}}, 0, Action::none},
      // A tick without sound (nothing delivered yet) changes nothing.
      {"no sound delivered", {{kLoud, 0.4}, {0, 0}, {0, 0}, {kQuiet, 1.2}, {0, 0}}, 0, Action::none},
      {"15 s without speech", {{kQuiet, 7.5}, {kQuiet, 7.5}, {kQuiet, 0.1}}, 3, Action::endConversation},
      // A microphone that stopped delivering (a sound server that hangs) ends
      // the conversation after the same 15 s, rather than listening forever.
      {"nothing delivered for 15 s", std::vector<Heard>(200, {0, 0, 0.1}), 151, Action::endConversation},
      {"a trickle for 15 s", std::vector<Heard>(200, {kQuiet, 0.01, 0.1}), 151, Action::endConversation},
      {"nothing delivered, late ticks", {{0, 0, 7.5}, {0, 0, 7.5}, {0, 0, 0.1}}, 3, Action::endConversation},
      // One that stopped after the words: they are sent after the usual quiet.
      {"nothing delivered after words", {{kLoud, 0.5}, {0, 0, 0.7}, {0, 0, 0.7}}, 3, Action::finish},
      {"nothing delivered after words, short", {{kLoud, 0.5}, {0, 0, 0.7}, {0, 0, 0.5}}, 0, Action::none},
      // Sound that comes in bursts after ticks that got none covers their
      // time once: 1 s of quiet is not taken for 1.3.
      {"quiet in late bursts", {{kLoud, 0.5}, {0, 0, 0.1}, {kQuiet, 0.2, 0.1}, {0, 0, 0.1}, {kQuiet, 0.2, 0.1},
                                {0, 0, 0.1}, {kQuiet, 0.2, 0.1}, {0, 0, 0.1}, {kQuiet, 0.2, 0.1}, {0, 0, 0.1},
                                {kQuiet, 0.2, 0.1}}, 0, Action::none},
      {"quiet in late bursts, then more", {{kLoud, 0.5}, {0, 0, 0.5}, {kQuiet, 0.7, 0.2}, {kQuiet, 0.65, 0.65}}, 4,
       Action::finish},
  };
  for (const Case& c : cases) {
    SilenceWatch watch;
    std::pair<int, Action> ended{0, Action::none};
    for (std::size_t i = 0; i < c.ticks.size() && ended.first == 0; ++i) {
      const Heard& heard = c.ticks[i];
      SilenceWatch::Tick tick{true, true, false, heard.level, heard.seconds, heard.waited < 0 ? heard.seconds : heard.waited};
      if (const Action action = watch.tick(tick); action != Action::none) ended = {int(i) + 1, action};
    }
    EXPECT_EQ(ended.first, c.endedAt) << c.name;
    EXPECT_EQ(ended.second, c.action) << c.name;
  }
}

TEST(SilenceWatch, CountsOnlyWhileRecordingAndStopsWhenListeningEnds) {
  SilenceWatch watch;
  // A recorder still starting changes nothing.
  for (int i = 0; i < 200; ++i) EXPECT_EQ(watch.tick({true, false, true, kQuiet}), Action::none);
  EXPECT_EQ(watch.elapsed(), 0);
  EXPECT_EQ(watch.tick({true, true, false, kLoud}), Action::none);
  EXPECT_DOUBLE_EQ(watch.speech(), 0.1);
  EXPECT_EQ(watch.tick({false, true, false, kLoud}), Action::stop) << "the conversation is off";
  EXPECT_EQ(watch.tick({true, false, false, kLoud}), Action::stop) << "neither recording nor starting";
}

}  // namespace
}  // namespace velmo
