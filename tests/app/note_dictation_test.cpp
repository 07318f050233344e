#include "app/quick/note_dictation.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/voice/voice_recorder.h"
#include "qt/fake_voice.h"

namespace velmo {
namespace VELMO_UNITY_ID {

using Sound = SoundDesign::Sound;

using velmo::testing::FakeRecorder;

struct Transcript {
  std::string file;
  std::function<void(std::optional<std::string>, std::optional<std::string>)> done;
};

class NoteDictationTest : public ::testing::Test {
 protected:
  NoteDictationTest() {
    recorder_ = new FakeRecorder;
    NoteDictation::Services services;
    services.transcribe = [this](const std::string& file, auto done) { transcripts_.push_back({file, done}); };
    services.playCue = [this](Sound sound) { cues_.push_back(sound); };
    services.stopReadAloud = [this] { ++readAloudStops_; };
    services.removeFile = [this](const std::string& file) { removed_.push_back(file); };
    services.refusal = [this] { return refusal_; };
    dictation_ = std::make_unique<NoteDictation>(recorder_, services);
  }

  // Starts a dictation whose text lands in delivered_.
  std::optional<std::uint64_t> start() {
    return dictation_->start([this](std::string text) { delivered_.push_back(std::move(text)); });
  }
  void finishTranscript(std::optional<std::string> text, std::optional<std::string> error = std::nullopt) {
    ASSERT_FALSE(transcripts_.empty());
    Transcript t = transcripts_.front();
    transcripts_.erase(transcripts_.begin());
    t.done(std::move(text), std::move(error));
  }
  bool idle() const { return !dictation_->isRecording() && !dictation_->starting() && !dictation_->isTranscribing(); }

  FakeRecorder* recorder_;
  std::unique_ptr<NoteDictation> dictation_;
  std::vector<Transcript> transcripts_;
  std::vector<Sound> cues_;
  std::vector<std::string> delivered_;
  std::vector<std::string> removed_;
  int readAloudStops_ = 0;
  std::optional<std::string> refusal_;
};

TEST_F(NoteDictationTest, ARecordingIsTranscribedTrimmedAndDeliveredOnce) {
  ASSERT_TRUE(start());
  EXPECT_TRUE(dictation_->starting());
  EXPECT_TRUE(dictation_->isActive());
  EXPECT_EQ(cues_, std::vector<Sound>{Sound::send});
  EXPECT_EQ(readAloudStops_, 1);
  recorder_->comeUp();
  EXPECT_FALSE(dictation_->starting());
  EXPECT_TRUE(dictation_->isRecording());

  dictation_->stop();
  // Already true when stop() returns: a poller never sees an idle dictation
  // while the text is coming.
  EXPECT_TRUE(dictation_->isTranscribing());
  EXPECT_FALSE(dictation_->isActive());
  ASSERT_EQ(transcripts_.size(), 1u);
  const std::string file = transcripts_.front().file;

  bool transcribingWhenDelivered = true;
  dictation_->start([](std::string) {});  // ignored while transcribing
  EXPECT_EQ(recorder_->starts, 1);
  transcripts_.front().done = [this, done = transcripts_.front().done,
                               &transcribingWhenDelivered](auto text, auto error) {
    done(text, error);
    transcribingWhenDelivered = dictation_->isTranscribing();
  };
  finishTranscript("  \n buy milk \t\n");
  EXPECT_EQ(delivered_, std::vector<std::string>{"buy milk"});
  EXPECT_FALSE(transcribingWhenDelivered);
  EXPECT_TRUE(idle());
  EXPECT_EQ(removed_, std::vector<std::string>{file});
  EXPECT_EQ(dictation_->error(), std::nullopt);
}

TEST_F(NoteDictationTest, StopWhileStartingEndsTheRecordingAsSoonAsItBegins) {
  start();
  dictation_->stop();
  EXPECT_TRUE(dictation_->starting());
  // A second press while starting never starts a second recording.
  start();
  EXPECT_EQ(recorder_->starts, 1);
  recorder_->tooShort = true;
  recorder_->comeUp();
  EXPECT_FALSE(dictation_->isRecording());
  EXPECT_TRUE(transcripts_.empty());
  EXPECT_TRUE(delivered_.empty());
  EXPECT_TRUE(idle());
  EXPECT_EQ(cues_, std::vector<Sound>{Sound::send});  // nothing reported
}

TEST_F(NoteDictationTest, ARecorderThatComesUpAfterACancelIsThrownAwayAndANewStartWorks) {
  start();
  auto first = std::move(recorder_->pending);
  dictation_->cancel();
  EXPECT_TRUE(idle());
  const int cancels = recorder_->cancels;

  ASSERT_TRUE(start());
  auto second = std::move(recorder_->pending);
  // The first start comes up late: its recording is cancelled at once and
  // the newer dictation keeps starting.
  first(std::nullopt);
  EXPECT_EQ(recorder_->cancels, cancels + 1);
  EXPECT_TRUE(dictation_->starting());

  recorder_->pending = std::move(second);
  recorder_->comeUp();
  EXPECT_TRUE(dictation_->isRecording());
  dictation_->stop();
  finishTranscript("second");
  EXPECT_EQ(delivered_, std::vector<std::string>{"second"});
}

TEST_F(NoteDictationTest, BlankTranscriptsAndTooShortRecordingsEndSilently) {
  struct Case {
    const char* name;
    bool tooShort;
    std::optional<std::string> transcript;
  };
  for (const Case& c : {Case{"only spaces", false, std::string("  \n ")}, Case{"empty", false, std::string()},
                        Case{"under 0.4 s", true, std::nullopt}}) {
    SCOPED_TRACE(c.name);
    cues_.clear();
    recorder_->tooShort = c.tooShort;
    start();
    recorder_->comeUp();
    dictation_->stop();
    if (!c.tooShort) finishTranscript(c.transcript);
    EXPECT_TRUE(delivered_.empty());
    EXPECT_EQ(dictation_->error(), std::nullopt);
    EXPECT_EQ(cues_, std::vector<Sound>{Sound::send});
    EXPECT_TRUE(idle());
  }
}

TEST_F(NoteDictationTest, TheTimeLimitStopsAndTranscribesLikeStop) {
  start();
  recorder_->comeUp();
  recorder_->reachLimit();
  EXPECT_TRUE(dictation_->isTranscribing());
  finishTranscript("a long thought");
  EXPECT_EQ(delivered_, std::vector<std::string>{"a long thought"});
}

// The microphone goes away mid-note: what was heard is still written down
// and delivered, and the dictation says why it stopped.
TEST_F(NoteDictationTest, AMicrophoneGoneKeepsWhatWasHeardAndSaysSo) {
  ASSERT_TRUE(start());
  recorder_->comeUp();
  recorder_->loseInput();
  EXPECT_FALSE(dictation_->isRecording());
  EXPECT_EQ(dictation_->error(), "The microphone went away.");
  EXPECT_EQ(cues_.back(), Sound::error);
  finishTranscript(std::string("buy milk"));
  EXPECT_EQ(delivered_, std::vector<std::string>{"buy milk"});
  EXPECT_EQ(dictation_->error(), "The microphone went away.");
  EXPECT_TRUE(idle());
}

TEST_F(NoteDictationTest, SpeechThatCannotBecomeTextIsRefusedBeforeRecording) {
  refusal_ = "On-device dictation doesn't support German (Germany) yet.";
  EXPECT_FALSE(start());
  EXPECT_EQ(recorder_->starts, 0);
  EXPECT_EQ(dictation_->error(), refusal_);
  EXPECT_EQ(cues_, std::vector<Sound>{Sound::error});
  refusal_.reset();
  EXPECT_TRUE(start()) << "a later start works";
  EXPECT_FALSE(dictation_->error());
  dictation_->cancel();
}

TEST_F(NoteDictationTest, FailuresSetTheErrorWithTheCueUntilTheNextStart) {
  // The microphone refuses.
  start();
  recorder_->comeUp(std::string(VoiceRecorder::startFailed));
  EXPECT_EQ(dictation_->error(), std::string(VoiceRecorder::startFailed));
  EXPECT_EQ(cues_.back(), Sound::error);
  EXPECT_TRUE(idle());

  // The next start clears it; a transcription failure sets it again.
  start();
  EXPECT_EQ(dictation_->error(), std::nullopt);
  recorder_->comeUp();
  dictation_->stop();
  const std::string file = transcripts_.front().file;
  finishTranscript(std::nullopt, std::string("Add your OpenAI API key in Settings → General."));
  EXPECT_EQ(dictation_->error(), std::string("Add your OpenAI API key in Settings → General."));
  EXPECT_EQ(cues_.back(), Sound::error);
  EXPECT_TRUE(delivered_.empty());
  EXPECT_EQ(removed_, std::vector<std::string>{file});
  EXPECT_TRUE(idle());
}

TEST_F(NoteDictationTest, CancelDropsTheRecordingButNotATranscriptionUnderWay) {
  start();
  recorder_->comeUp();
  dictation_->cancel();
  EXPECT_FALSE(dictation_->isRecording());
  EXPECT_TRUE(transcripts_.empty());

  start();
  recorder_->comeUp();
  dictation_->stop();
  dictation_->cancel();
  finishTranscript("kept");
  EXPECT_EQ(delivered_, std::vector<std::string>{"kept"});
}

}  // namespace
}  // namespace velmo
