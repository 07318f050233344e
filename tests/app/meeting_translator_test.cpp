#include "app/meetings/meeting_translator.h"

#include <gtest/gtest.h>
#include <unicode/locid.h>

#include "app/foundation/app_settings.h"
#include "app/look/handheld_toggle.h"
#include "meeting_kit.h"
#include "qt/wait_until.h"

namespace velmo {
namespace VELMO_UNITY_ID {

using testing::waitUntil;

// A translator that holds every request until the test answers it.
struct Requests {
  struct Pending {
    std::string text;
    std::function<void(MeetingTranslator::Outcome)> done;
  };
  std::vector<Pending> pending;
  std::vector<std::string> asked;
  int inFlight = 0;
  int mostInFlight = 0;

  MeetingTranslator::Translate function() {
    return [this](const std::string& text, std::function<void(MeetingTranslator::Outcome)> done) {
      asked.push_back(text);
      mostInFlight = std::max(mostInFlight, ++inFlight);
      pending.push_back({text, std::move(done)});
    };
  }
  // Answers the oldest request.
  void answer(MeetingTranslator::Outcome outcome) {
    ASSERT_FALSE(pending.empty());
    Pending first = std::move(pending.front());
    pending.erase(pending.begin());
    --inFlight;
    first.done(std::move(outcome));
  }
  void translate(bool onDevice = true) {
    ASSERT_FALSE(pending.empty());
    const std::string text = pending.front().text;
    answer(MeetingTranslator::Translated{"<" + text + ">", onDevice});
  }
};

std::vector<Meeting::Segment> segments(int count, int from = 0) {
  std::vector<Meeting::Segment> list;
  for (int i = from; i < from + count; ++i)
    list.push_back(test::segment("S" + std::to_string(i), i % 2 ? Meeting::Speaker::others : Meeting::Speaker::you,
                                 i, "line " + std::to_string(i)));
  return list;
}

struct Rig {
  Requests requests;
  MeetingTranslator translator{requests.function(), [] { return std::string("German"); }};
  bool waitForRequests(std::size_t n) {
    return waitUntil([&] { return requests.asked.size() >= n; });
  }
};

TEST(MeetingTranslator, TranslatesInTranscriptOrderOneRequestAtATime) {
  Rig rig;
  rig.translator.setOn(true);
  rig.translator.update(segments(3));
  ASSERT_TRUE(rig.waitForRequests(1));
  rig.translator.update(segments(3));  // the same list again queues nothing
  rig.translator.update(segments(5));  // two more arrive meanwhile
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(rig.waitForRequests(std::size_t(i + 1)));
    rig.requests.translate(i % 2 == 0);
  }
  EXPECT_EQ(rig.requests.asked,
            (std::vector<std::string>{"line 0", "line 1", "line 2", "line 3", "line 4"}));
  EXPECT_EQ(rig.requests.mostInFlight, 1);
  EXPECT_EQ(rig.translator.translations().at("S3"), "<line 3>");
  EXPECT_EQ(rig.translator.note(), std::string("Translated on this computer")) << "the note follows the last one";
  EXPECT_TRUE(waitUntil([&] { return !rig.translator.isWorking(); }));

  // A translated segment is never sent again.
  rig.translator.update(segments(6));
  ASSERT_TRUE(rig.waitForRequests(6));
  rig.requests.translate(false);
  EXPECT_EQ(rig.requests.asked.back(), "line 5");
  EXPECT_EQ(rig.translator.note(), std::string("Translated by your AI provider"));
}

TEST(MeetingTranslator, NothingHappensWhileOff) {
  Rig rig;
  rig.translator.update(segments(2));
  QCoreApplication::processEvents();
  EXPECT_TRUE(rig.requests.asked.empty());
  EXPECT_FALSE(rig.translator.isWorking());
}

TEST(MeetingTranslator, SwitchingOffDropsEverythingAndTheLateResult) {
  Rig rig;
  rig.translator.setOn(true);
  rig.translator.update(segments(3));
  ASSERT_TRUE(rig.waitForRequests(1));
  rig.requests.translate();
  ASSERT_TRUE(rig.waitForRequests(2));
  rig.translator.setOn(false);  // "line 1" is in flight
  EXPECT_TRUE(rig.translator.translations().empty());
  EXPECT_EQ(rig.translator.queued(), 0u);
  rig.requests.translate();  // its late result
  EXPECT_TRUE(rig.translator.translations().empty());

  // On again at once: everything untranslated is queued again, and the new
  // worker is the only one asking, in order, although the old one ended
  // while it ran.
  rig.translator.setOn(true);
  rig.translator.update(segments(3));
  ASSERT_TRUE(rig.waitForRequests(3));
  EXPECT_EQ(rig.requests.asked.back(), "line 0");
  rig.requests.translate();
  ASSERT_TRUE(rig.waitForRequests(4));
  rig.requests.translate();
  ASSERT_TRUE(rig.waitForRequests(5));
  EXPECT_EQ(rig.requests.mostInFlight, 1);
  EXPECT_EQ(rig.requests.asked, (std::vector<std::string>{"line 0", "line 1", "line 0", "line 1", "line 2"}));
}

TEST(MeetingTranslator, ACancelledWorkerEndingLateLeavesTheNewOneItsSlot) {
  Rig rig;
  rig.translator.setOn(true);
  rig.translator.update(segments(1));
  ASSERT_TRUE(rig.waitForRequests(1));
  rig.translator.setOn(false);
  rig.translator.setOn(true);
  rig.translator.update(segments(2));
  ASSERT_TRUE(rig.waitForRequests(2));
  // The first worker's answer comes now; the second worker is still waiting.
  rig.requests.translate();
  rig.requests.mostInFlight = rig.requests.inFlight;
  EXPECT_TRUE(rig.translator.isWorking());
  rig.translator.update(segments(3));  // must not start a second worker
  QCoreApplication::processEvents();
  EXPECT_EQ(rig.requests.inFlight, 1);
  rig.requests.translate();
  ASSERT_TRUE(rig.waitForRequests(3));
  EXPECT_EQ(rig.requests.mostInFlight, 1);
  EXPECT_EQ(rig.requests.asked, (std::vector<std::string>{"line 0", "line 0", "line 1"}));
}

TEST(MeetingTranslator, AFailureSwitchesOffAndOnlyMissingLanguagesKeepTheirNote) {
  struct Case {
    const char* name;
    MeetingTranslator::Failure failure;
    bool noteShownWhenOff;
  };
  const std::vector<Case> cases = {
      {"missing languages", {"Download English and German, or allow AI translation.", true}, true},
      {"any other", {"The provider refused the request.", false}, false},
      {"other words with Download in them", {"Download failed.", false}, false},
  };
  for (const Case& c : cases) {
    Rig rig;
    TranslateToggle toggle(rig.translator);
    toggle.setSegments(segments(2));
    toggle.toggle()->click();
    ASSERT_TRUE(rig.translator.isOn()) << c.name;
    ASSERT_TRUE(rig.waitForRequests(1)) << c.name;
    rig.requests.translate();
    ASSERT_TRUE(rig.waitForRequests(2)) << c.name;
    rig.requests.answer(c.failure);
    EXPECT_FALSE(rig.translator.isOn()) << c.name;
    EXPECT_FALSE(toggle.toggle()->isChecked()) << c.name;
    EXPECT_TRUE(rig.translator.translations().empty()) << c.name;
    EXPECT_EQ(rig.translator.note(), c.failure.message) << c.name;
    EXPECT_EQ(!toggle.noteLabel()->isHidden(), c.noteShownWhenOff) << c.name;
  }
}

TEST(MeetingTranslator, TheToggleFeedsOnSwitchAndCountChangesOnly) {
  Rig rig;
  TranslateToggle toggle(rig.translator);
  EXPECT_EQ(toggle.toggle()->text(), QStringLiteral("Translate to German"));
  rig.translator.setOn(true);  // on before the view: nothing queued when shown
  toggle.setSegments(segments(2));
  QCoreApplication::processEvents();
  EXPECT_TRUE(rig.requests.asked.empty());
  auto edited = segments(2);
  edited[1].text = "changed";
  toggle.setSegments(edited);  // same count
  QCoreApplication::processEvents();
  EXPECT_TRUE(rig.requests.asked.empty());
  toggle.setSegments(segments(3));
  ASSERT_TRUE(rig.waitForRequests(1));
  EXPECT_EQ(rig.requests.asked.front(), "line 0");
}

// The switch names the language the translations go to: the one the
// settings hold now, also when it changed after the live view was built.
TEST(MeetingTranslator, TheSwitchNamesTheLanguageChosenNow) {
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale::setDefault(icu::Locale("en_US"), status);
  AppSettings& settings = AppSettings::shared();
  settings.setTranslationLanguage("de");
  TranslateToggle toggle(MeetingTranslator::shared());
  EXPECT_EQ(toggle.toggle()->text(), QStringLiteral("Translate to German"));
  settings.setTranslationLanguage("fr");
  EXPECT_EQ(toggle.toggle()->text(), QStringLiteral("Translate to French"));
  settings.setTranslationLanguage("");
}

}  // namespace
}  // namespace velmo
