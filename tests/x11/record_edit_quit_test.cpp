// A record's name typed without a pause into the editor just opened by a
// click, in the running app with 500 projects, outlives a quit (SIGTERM)
// that comes as the last key goes up: the settings file holds what the
// field showed, all but the keys still on their way to the app.
#include <gtest/gtest.h>

#include <signal.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPoint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "app/shell/single_instance.h"
#include "desktop_helpers.h"
#include "hand_typing.h"
#include "platform/accessibility_reader.h"
#include "pointer_helpers.h"

namespace velmo::test::x11 {
namespace VELMO_UNITY_ID {

namespace fs = std::filesystem;

std::string configFolder() { return std::string(std::getenv("XDG_CONFIG_HOME")) + "/Velmo"; }

constexpr int kProjects = 500;

std::string projectName(int i) { return "Client launch plan for the spring catalogue " + std::to_string(i); }

// The stored settings with 500 projects of realistic length, set up so that
// nothing but the settings window opens.
void writeSettings() {
  fs::create_directories(configFolder());
  QJsonArray projects;
  for (int i = 0; i < kProjects; ++i) {
    projects.append(QJsonObject{
        {QStringLiteral("id"), QStringLiteral("0A1B2C3D-0000-4000-8000-%1").arg(i, 12, 10, QLatin1Char('0'))},
        {QStringLiteral("name"), QString::fromStdString(projectName(i))},
        {QStringLiteral("instructions"),
         QStringLiteral("Keep answers short. British spelling, plain words.\nDeadlines are on Fridays.")},
        {QStringLiteral("files"), QJsonArray{QStringLiteral("/home/sam/brief.md"), QStringLiteral("/home/sam/prices.csv")}},
    });
  }
  const QByteArray data = QJsonDocument(projects).toJson(QJsonDocument::Compact).toBase64();
  std::ofstream(configFolder() + "/defaults.json")
      << R"({"onboardingCompleted": true, "guideSeen": true, "provider": "local",)"
      << R"( "localServerURL": "http://127.0.0.1:9/v1", "localModel": "model",)"
      << R"( "projects": {"$data": ")" << data.toStdString() << R"("}})";
}

// The first project's name as the settings file holds it now.
std::string storedFirstName() {
  std::ifstream in(configFolder() + "/defaults.json");
  std::stringstream bytes;
  bytes << in.rdbuf();
  const QJsonObject settings = QJsonDocument::fromJson(QByteArray::fromStdString(bytes.str())).object();
  const QByteArray data =
      QByteArray::fromBase64(settings.value(QStringLiteral("projects")).toObject().value(QStringLiteral("$data")).toString().toLatin1());
  const QJsonArray projects = QJsonDocument::fromJson(data).array();
  if (projects.isEmpty()) return "(no projects)";
  return projects.at(0).toObject().value(QStringLiteral("name")).toString().toStdString();
}

TEST(RecordEditQuit, TypingIntoAJustOpenedEditorOutlivesAQuit) {
  writeSettings();
  process::Options options;
  options.executable = VELMO_EXECUTABLE;
  auto app = process::Child::start(options);
  SingleInstance probe;
  ASSERT_TRUE(waitUntil([&] { return fs::exists(probe.socketPath()); }, 60s)) << app->errorTail();
  ASSERT_EQ(runServing({VELMO_EXECUTABLE, "velmo://settings?page=projects"}).status, 0);
  Window settings = 0;
  ASSERT_TRUE(waitUntil([&] {
    settings = activeWindow();
    return settings != 0 && windowPid(settings) == app->pid();
  }, 30s));
  // The reader hears focus changes once it is trusted: ready before the
  // click, it hears where the click puts the keyboard, instead of looking
  // for it in a window of 500 rows, which a loaded machine may not finish.
  ASSERT_TRUE(waitUntil([] { return AccessibilityReader::shared().isTrusted(); }, 30s));
  // The first row's header: the page's rows begin below its title, 24
  // points into the form. A click there opens the row.
  const QPoint window = serverPosition(settings);
  const QPoint header = window + QPoint(480, 135);
  ASSERT_EQ(run({"xdotool", "mousemove", std::to_string(header.x()), std::to_string(header.y()), "click", "1"}).status,
            0);
  // The keyboard goes to the editor's name; an app that leaves it on the
  // header is walked there by Tab (the user, seeing no caret, would).
  std::string shown;
  std::string seen;  // what had the keyboard at the last look, for the failure's message
  for (int tabs = 0;; ++tabs) {
    const bool inName = waitUntil([&] {
      const CapturedContext context = captureNow(false);
      if (!context.focusedElement) {
        seen = "nothing";
        return false;
      }
      const AccessibleRole role = context.focusedElement->role();
      // On a loaded machine a read may run out of time and come back empty:
      // the field is asked again rather than taken as blank.
      const std::optional<std::string> name = context.focusedElement->name();
      const std::optional<std::string> text = context.focusedElement->text();
      seen = "role " + std::to_string(int(role)) + ", name " + name.value_or("(unread)") + ", text " +
             text.value_or("(unread)");
      if (role != AccessibleRole::textField || !name || !text) return false;
      shown = *text;
      return true;
    }, 15s);  // a loaded machine's app may take seconds to follow the click
    if (inName) break;
    ASSERT_LT(tabs, 4) << "the name field never had the keyboard; last seen: " << seen;
    ASSERT_EQ(run({"xdotool", "key", "Tab"}).status, 0);
  }
  ASSERT_EQ(run({"xdotool", "key", "End"}).status, 0);
  ASSERT_EQ(shown, projectName(0));
  // Typed by hand, keys overlapping, Shift held across capitals, for some
  // 2 s without a pause; the quit comes the moment the last key is up.
  const std::string typed = " for the Autumn LAUNCH and winter sale";
  ASSERT_TRUE(typeByHand(typed));
  ASSERT_EQ(::kill(app->pid(), SIGTERM), 0);
  app->wait();
  const std::string stored = storedFirstName();
  ASSERT_TRUE(stored.starts_with(projectName(0))) << stored;
  const std::string kept = stored.substr(projectName(0).size());
  EXPECT_TRUE(typed.starts_with(kept)) << kept;
  // Only keys still on their way as the quit came may be lost.
  EXPECT_GE(kept.size() + 3, typed.size()) << "kept \"" << kept << "\" of \"" << typed << "\"";
}

}  // namespace VELMO_UNITY_ID
}  // namespace velmo::test::x11
