// The permission links: accessibility switched on through the reader,
// screen recording needing nothing on X11, and the microphone's way to the
// desktop's sound settings (or a sentence naming the program to use).
#include "app/foundation/permission_links.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <memory>

#include "app/foundation/toast.h"
#include "platform/accessibility_reader.h"
#include "pulse/pulse_server.h"
#include "qt/test_home.h"

namespace velmo {
namespace VELMO_UNITY_ID {

struct Answer {
  bool called = false;
  bool ok = false;
  std::string message;
};

std::function<void(bool, std::string)> into(Answer& answer) {
  return [&answer](bool ok, std::string message) {
    answer.called = true;
    answer.ok = ok;
    answer.message = std::move(message);
  };
}

TEST(PermissionLinks, AccessibilityAndScreenRecording) {
  auto reader = std::make_shared<InMemoryAccessibilityReader>();
  reader->trusted = false;
  auto previous = AccessibilityReader::use(reader);
  Answer accessibility;
  Permissions::open(Permissions::Pane::accessibility, into(accessibility));
  ASSERT_TRUE(QTest::qWaitFor([&] { return accessibility.called; }, 10000));
  EXPECT_TRUE(accessibility.ok);
  EXPECT_TRUE(reader->trusted);
  EXPECT_EQ(Toast::shared().model().text.toStdString(), accessibility.message);
  AccessibilityReader::use(previous);

  Answer screen;
  Permissions::open(Permissions::Pane::screenRecording, into(screen));
  EXPECT_TRUE(screen.called);
  EXPECT_TRUE(screen.ok);
}

TEST(PermissionLinks, TheMicrophoneOpensTheSoundSettingsOrSaysWhatToUse) {
  const std::string bin = testing::testHome() + "/bin";
  std::filesystem::create_directories(bin);
  const std::string oldPath = qEnvironmentVariable("PATH").toStdString();
  qputenv("PATH", QByteArray::fromStdString(bin));

  Answer none;
  Permissions::open(Permissions::Pane::microphone, into(none));
  ASSERT_TRUE(QTest::qWaitFor([&] { return none.called; }, 10000));
  EXPECT_FALSE(none.ok);
  EXPECT_EQ(none.message, Permissions::noSoundSettingsText);
  EXPECT_EQ(Toast::shared().model().text.toStdString(), Permissions::noSoundSettingsText);

  // A volume control on the path is started with its input devices' tab.
  const std::string marker = testing::testHome() + "/started";
  {
    std::ofstream script(bin + "/pavucontrol");
    script << "#!/bin/sh\necho \"$@\" > '" << marker << "'\n";
  }
  std::filesystem::permissions(bin + "/pavucontrol", std::filesystem::perms::owner_all);
  Answer started;
  Permissions::open(Permissions::Pane::microphone, into(started));
  ASSERT_TRUE(QTest::qWaitFor([&] { return started.called; }, 10000));
  EXPECT_TRUE(started.ok);
  EXPECT_TRUE(started.message.empty());
  ASSERT_TRUE(QTest::qWaitFor([&] { return std::filesystem::exists(marker) && std::filesystem::file_size(marker) > 0; },
                              10000));
  std::ifstream in(marker);
  std::string arguments;
  std::getline(in, arguments);
  EXPECT_EQ(arguments, "--tab=4");
  qputenv("PATH", QByteArray::fromStdString(oldPath));
}

// What the desktop lets Velmo do, read without waiting: the bus switch, the
// kind of session, and whether the sound server has a real input (the
// monitor of an output is no microphone).
TEST(PermissionLinks, IsGrantedFollowsTheDesktop) {
  auto reader = std::make_shared<InMemoryAccessibilityReader>();
  auto previous = AccessibilityReader::use(reader);
  reader->trusted = false;
  EXPECT_FALSE(Permissions::isGranted(Permissions::Pane::accessibility));
  reader->trusted = true;
  EXPECT_TRUE(Permissions::isGranted(Permissions::Pane::accessibility));
  AccessibilityReader::use(previous);

  const QByteArray session = qgetenv("XDG_SESSION_TYPE");
  qputenv("XDG_SESSION_TYPE", "wayland");
  EXPECT_FALSE(Permissions::isGranted(Permissions::Pane::screenRecording));
  qputenv("XDG_SESSION_TYPE", "x11");
  EXPECT_TRUE(Permissions::isGranted(Permissions::Pane::screenRecording));
  qputenv("XDG_SESSION_TYPE", session);

  test::PulseServer pulse;
  ASSERT_TRUE(pulse.isRunning()) << pulse.log();
  pulse.exportEnvironment();
  EXPECT_FALSE(Permissions::isGranted(Permissions::Pane::microphone));
  ASSERT_TRUE(pulse.addSpeechSource("velmo_microphone"));
  EXPECT_TRUE(QTest::qWaitFor([] { return Permissions::isGranted(Permissions::Pane::microphone); }, 10000));
}

}  // namespace
}  // namespace velmo
