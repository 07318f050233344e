#include "app/settings/meeting_settings.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>

#include "app/foundation/app_settings.h"
#include "app/look/fonts.h"
#include "app/look/form_controls.h"
#include "app/look/handheld_toggle.h"
#include "app/look/key_button.h"
#include "app/meetings/meeting_notes.h"
#include "app/settings/permissions_settings.h"
#include "qt/settings_kit.h"
#include "qt/test_home.h"

namespace velmo {
namespace VELMO_UNITY_ID {

namespace fs = std::filesystem;
using Phase = MeetingNotes::Phase;

// Stands in for the desktop: access requests that answer when the test says,
// in any order, and notes whose phase the test sets.
struct FakeDesktop {
  std::vector<std::function<void(bool)>> calendarAnswers;
  std::vector<std::function<void(bool)>> reminderAnswers;
  std::function<void(bool)> remindersAccessAnswer;
  Phase phase = Phase::idle;
  std::function<void()> phaseChanged;
  int starts = 0;
  int stops = 0;
  int windows = 0;
  std::vector<bool> opened;  // openCalendar's argument per call
  int soundSettings = 0;

  void setPhase(Phase p) {
    phase = p;
    if (phaseChanged) phaseChanged();
  }

  MeetingSettings::Services services(AppSettings* settings) {
    MeetingSettings::Services s;
    s.settings = settings;
    s.isRecording = [this] { return phase == Phase::starting || phase == Phase::recording; };
    s.startNotes = [this] { ++starts; };
    s.stopNotes = [this] { ++stops; };
    s.watchNotes = [this](QObject*, std::function<void()> changed) { phaseChanged = std::move(changed); };
    s.showNotesWindow = [this] { ++windows; };
    s.requestCalendar = [this](std::function<void(bool)> done) { calendarAnswers.push_back(std::move(done)); };
    s.requestReminders = [this](std::function<void(bool)> done) { reminderAnswers.push_back(std::move(done)); };
    s.remindersAccess = [this](std::function<void(bool)> done) { remindersAccessAnswer = std::move(done); };
    s.openCalendar = [this](bool reminders) { opened.push_back(reminders); };
    s.openSoundSettings = [this] { ++soundSettings; };
    s.meetingsFolder = QStringLiteral("~/.local/share/Velmo/Meetings");
    return s;
  }
};

class MeetingSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Fonts::installAppFont();
    const std::string dir = testing::testHome() + "/meetings-page-" + std::to_string(counter_++);
    fs::create_directories(dir);
    settings_ = std::make_unique<AppSettings>(UserDefaults(dir + "/defaults.json"), testing::testHome());
  }
  void TearDown() override { page_.reset(); }

  MeetingSettings& page() {
    page_.reset();
    desktop_.phaseChanged = nullptr;
    page_ = std::make_unique<MeetingSettings>(desktop_.services(settings_.get()));
    page_->resize(620, 1500);
    page_->show();
    return *page_;
  }

  // What the Reminders row shows now.
  std::string reminders() const {
    const int shown = int(page_->remindersAllowedLabel()->isVisibleTo(page_.get())) +
                      int(page_->remindersOpenButton()->isVisibleTo(page_.get())) +
                      int(page_->remindersAllowButton()->isVisibleTo(page_.get()));
    EXPECT_EQ(shown, 1);
    if (page_->remindersAllowedLabel()->isVisibleTo(page_.get())) return "Allowed";
    if (page_->remindersOpenButton()->isVisibleTo(page_.get())) return page_->remindersOpenButton()->text().toStdString();
    return page_->remindersAllowButton()->text().toStdString();
  }
  bool deniedShown() const { return page_->deniedRow()->isVisibleTo(page_.get()); }

  static inline int counter_ = 0;
  FakeDesktop desktop_;
  std::unique_ptr<AppSettings> settings_;
  std::unique_ptr<MeetingSettings> page_;
};

TEST_F(MeetingSettingsTest, AFreshInstallationShowsTheDefaults) {
  MeetingSettings& p = page();
  EXPECT_TRUE(p.detectionToggle()->isChecked());
  EXPECT_TRUE(p.summaryToggle()->isChecked());
  EXPECT_FALSE(p.calendarToggle()->isChecked());
  EXPECT_TRUE(p.briefsToggle()->isChecked());
  EXPECT_FALSE(p.briefsToggle()->isEnabled());
  EXPECT_FALSE(deniedShown());
  EXPECT_EQ(p.notesButton()->text(), QStringLiteral("Take Notes Now"));
  EXPECT_EQ(reminders(), "Allow…");
  EXPECT_EQ(p.infoRow(1)->detailLabel()->text(),
            QStringLiteral("In the dictation language from the Voice tab. Audio is never saved; only the text is, in "
                           "~/.local/share/Velmo/Meetings."));
  EXPECT_EQ(p.infoRow(2)->titleLabel()->text(), QStringLiteral("Summarized by OpenAI API key"));
}

TEST_F(MeetingSettingsTest, SwitchesWriteTheirSettings) {
  MeetingSettings& p = page();
  p.detectionToggle()->click();
  p.summaryToggle()->click();
  EXPECT_FALSE(settings_->meetingDetection());
  EXPECT_FALSE(settings_->meetingAutoSummary());
  settings_->setMeetingDetection(true);
  EXPECT_TRUE(p.detectionToggle()->isChecked());
}

TEST_F(MeetingSettingsTest, TheCalendarSwitchFollowsTheAnswerToItsRequest) {
  MeetingSettings& p = page();

  // Refused: back off, the row that says why, the brief kept but disabled.
  p.calendarToggle()->click();
  EXPECT_TRUE(settings_->useCalendar());  // stored at once, before the answer
  EXPECT_TRUE(p.briefsToggle()->isEnabled());
  ASSERT_EQ(desktop_.calendarAnswers.size(), 1u);
  desktop_.calendarAnswers[0](false);
  EXPECT_FALSE(settings_->useCalendar());
  EXPECT_FALSE(p.calendarToggle()->isChecked());
  EXPECT_TRUE(deniedShown());
  EXPECT_EQ(p.deniedLabel()->text(), QStringLiteral("Velmo finds no calendar on this computer."));
  EXPECT_EQ(p.deniedLabel()->tone(), CaptionLabel::Tone::signal);
  EXPECT_TRUE(settings_->meetingBriefs());
  EXPECT_FALSE(p.briefsToggle()->isEnabled());
  p.deniedOpenButton()->click();
  EXPECT_EQ(desktop_.opened, std::vector<bool>{false});

  // A later grant keeps it on and removes the row.
  p.calendarToggle()->click();
  ASSERT_EQ(desktop_.calendarAnswers.size(), 2u);
  desktop_.calendarAnswers[1](true);
  EXPECT_TRUE(settings_->useCalendar());
  EXPECT_TRUE(p.calendarToggle()->isChecked());
  EXPECT_FALSE(deniedShown());
  EXPECT_TRUE(p.briefsToggle()->isEnabled());

  // Off asks nothing.
  p.calendarToggle()->click();
  EXPECT_FALSE(settings_->useCalendar());
  EXPECT_EQ(desktop_.calendarAnswers.size(), 2u);
}

// On, off, on: the first request's refusal arrives last and must not undo
// the switch the user turned on again, whichever order the answers come in.
TEST_F(MeetingSettingsTest, OnlyTheNewestCalendarRequestApplies) {
  struct Case {
    const char* name;
    bool firstAnswerLast;
  };
  for (const Case& c : {Case{"older refusal last", true}, Case{"older refusal first", false}}) {
    SCOPED_TRACE(c.name);
    settings_->setUseCalendar(false);
    desktop_.calendarAnswers.clear();
    MeetingSettings& p = page();
    p.calendarToggle()->click();
    p.calendarToggle()->click();
    p.calendarToggle()->click();
    ASSERT_EQ(desktop_.calendarAnswers.size(), 2u);
    if (c.firstAnswerLast) {
      desktop_.calendarAnswers[1](true);
      desktop_.calendarAnswers[0](false);
    } else {
      desktop_.calendarAnswers[0](false);
      desktop_.calendarAnswers[1](true);
    }
    EXPECT_TRUE(settings_->useCalendar());
    EXPECT_TRUE(p.calendarToggle()->isChecked());
    EXPECT_FALSE(deniedShown());
  }

  // A refusal for a request the user has since taken back (switched off)
  // shows nothing either.
  settings_->setUseCalendar(false);
  desktop_.calendarAnswers.clear();
  MeetingSettings& p = page();
  p.calendarToggle()->click();
  p.calendarToggle()->click();
  desktop_.calendarAnswers[0](false);
  EXPECT_FALSE(deniedShown());
  EXPECT_FALSE(settings_->useCalendar());
}

TEST_F(MeetingSettingsTest, TheRemindersRowHasThreeStates) {
  // Allowed from the start: the grant stored and a task list there.
  {
    MeetingSettings& p = page();
    EXPECT_EQ(reminders(), "Allow…");  // until the worker has read it
    desktop_.remindersAccessAnswer(true);
    EXPECT_EQ(reminders(), "Allowed");
    EXPECT_TRUE(p.remindersAllowed());
  }
  // Not yet asked, then refused, then allowed by a later request.
  {
    MeetingSettings& p = page();
    desktop_.reminderAnswers.clear();
    desktop_.remindersAccessAnswer(false);
    EXPECT_EQ(reminders(), "Allow…");
    p.remindersAllowButton()->click();
    ASSERT_EQ(desktop_.reminderAnswers.size(), 1u);
    desktop_.reminderAnswers[0](false);
    EXPECT_EQ(reminders(), "Open Calendar…");
    desktop_.opened.clear();
    p.remindersOpenButton()->click();
    EXPECT_EQ(desktop_.opened, std::vector<bool>{true});
    EXPECT_EQ(reminders(), "Open Calendar…");
  }
  // An answer to a newer request wins over an older one arriving late, and
  // over the first reading.
  {
    MeetingSettings& p = page();
    desktop_.reminderAnswers.clear();
    p.remindersAllowButton()->click();
    p.remindersAllowButton()->click();
    desktop_.reminderAnswers[1](true);
    desktop_.reminderAnswers[0](false);
    desktop_.remindersAccessAnswer(false);
    EXPECT_EQ(reminders(), "Allowed");
  }
}

TEST_F(MeetingSettingsTest, TheNotesButtonFollowsThePhase) {
  MeetingSettings& p = page();
  const QString take = QStringLiteral("Take Notes Now");
  const QString stop = QStringLiteral("Stop Notes");
  p.notesButton()->click();
  EXPECT_EQ(desktop_.starts, 1);
  struct Step {
    Phase phase;
    QString title;
  };
  for (const Step& s : {Step{Phase::starting, stop}, Step{Phase::recording, stop}, Step{Phase::finishing, take},
                        Step{Phase::idle, take}}) {
    desktop_.setPhase(s.phase);
    EXPECT_EQ(p.notesButton()->text(), s.title) << int(s.phase);
    if (s.phase == Phase::recording) {
      p.notesButton()->click();
      EXPECT_EQ(desktop_.stops, 1);
    }
  }
  EXPECT_EQ(desktop_.starts, 1);
  p.openWindowButton()->click();
  EXPECT_EQ(desktop_.windows, 1);
}

// The same through the notes controller itself: its microphone check waits
// until the test answers, so the session stays starting until then, and a
// refused microphone ends it.
TEST_F(MeetingSettingsTest, TheNotesButtonFollowsTheNotesController) {
  std::promise<bool> microphone;
  std::shared_future<bool> answer = microphone.get_future().share();
  MeetingNotes::Services fakes;
  fakes.settings = settings_.get();
  fakes.microphonePermission = [answer] { return answer.get(); };
  MeetingNotes notes(testing::testHome() + "/notes-of-the-page", std::move(fakes));

  MeetingSettings::Services services = desktop_.services(settings_.get());
  services.useNotes(notes);
  MeetingSettings p(std::move(services));
  EXPECT_EQ(p.notesButton()->text(), QStringLiteral("Take Notes Now"));
  p.notesButton()->click();
  EXPECT_EQ(notes.phase(), Phase::starting);
  EXPECT_EQ(p.notesButton()->text(), QStringLiteral("Stop Notes"));
  microphone.set_value(false);
  ASSERT_TRUE(testing::waitFor([&] { return notes.phase() == Phase::idle; }));
  EXPECT_EQ(p.notesButton()->text(), QStringLiteral("Take Notes Now"));
  notes.flush();
}

TEST_F(MeetingSettingsTest, AProviderChangeRetitlesTheSummaryRowAtOnce) {
  MeetingSettings& p = page();
  const std::pair<Provider, QString> cases[] = {
      {Provider::chatGPT, QStringLiteral("ChatGPT plan")},
      {Provider::openRouter, QStringLiteral("OpenRouter")},
      {Provider::appleIntelligence, QStringLiteral("Apple Intelligence")},
      {Provider::local, QStringLiteral("Local")},
      {Provider::openAI, QStringLiteral("OpenAI API key")},
  };
  for (const auto& [provider, text] : cases) {
    settings_->setProvider(provider);
    EXPECT_EQ(p.infoRow(2)->titleLabel()->text(), QStringLiteral("Summarized by ") + text);
  }
}

// The app's own wiring: the notes folder as it is here, and the sound
// settings opened through the first program found on PATH.
TEST_F(MeetingSettingsTest, TheLivePageNamesTheFolderAndOpensSoundSettings) {
  const QString bin = QString::fromStdString(testing::testHome()) + QStringLiteral("/fake-bin");
  QDir().mkpath(bin);
  const QString marker = bin + QStringLiteral("/sound-settings-opened");
  QFile::remove(marker);
  const QString program = bin + QStringLiteral("/gnome-control-center");
  {
    std::ofstream script(program.toStdString());
    script << "#!/bin/sh\necho \"$@\" > '" << marker.toStdString() << "'\n";
  }
  fs::permissions(program.toStdString(), fs::perms::owner_all);
  const QByteArray oldPath = qgetenv("PATH");
  qputenv("PATH", bin.toUtf8() + ":" + oldPath);

  MeetingSettings::Services live = MeetingSettings::Services::live();
  const QString data = qEnvironmentVariable("XDG_DATA_HOME");
  const QString expected = data.startsWith(QDir::homePath() + QLatin1Char('/'))
                               ? QStringLiteral("~") + data.mid(QDir::homePath().size()) + QStringLiteral("/Velmo/Meetings")
                               : data + QStringLiteral("/Velmo/Meetings");
  EXPECT_EQ(live.meetingsFolder, expected);
  live.settings = settings_.get();
  live.remindersAccess = nullptr;
  MeetingSettings p(std::move(live));
  EXPECT_EQ(p.infoRow(1)->detailLabel()->text(), MeetingSettings::transcribedDetail(expected));
  p.soundSettingsButton()->click();
  EXPECT_TRUE(testing::waitFor([&] { return QFile::exists(marker) && QFile(marker).size() > 0; }));
  QFile file(marker);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll().trimmed(), QByteArray("sound"));
  qputenv("PATH", oldPath);
}

TEST_F(MeetingSettingsTest, Pictures) {
  for (Appearance appearance : {Appearance::light, Appearance::dark}) {
    const QString suffix = appearance == Appearance::dark ? QStringLiteral("dark") : QStringLiteral("light");
    settings_->setUseCalendar(false);
    desktop_.setPhase(Phase::idle);
    {
      MeetingSettings& fresh = page();
      desktop_.remindersAccessAnswer(false);
      testing::shoot(fresh, QSize(620, 1250), appearance, QStringLiteral("meetings-fresh-%1.png").arg(suffix));
    }
    desktop_.calendarAnswers.clear();
    MeetingSettings& full = page();
    desktop_.remindersAccessAnswer(true);
    full.calendarToggle()->click();
    desktop_.calendarAnswers.back()(false);
    desktop_.setPhase(Phase::recording);
    testing::shoot(full, QSize(620, 1250), appearance, QStringLiteral("meetings-denied-notes-on-%1.png").arg(suffix));
    EXPECT_TRUE(deniedShown());
    EXPECT_EQ(full.notesButton()->text(), QStringLiteral("Stop Notes"));
  }
}

}  // namespace
}  // namespace velmo
