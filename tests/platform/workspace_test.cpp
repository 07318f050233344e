#include "platform/workspace.h"

#include <gtest/gtest.h>

#include <QTest>

namespace velmo {
namespace VELMO_UNITY_ID {

std::pair<bool, std::string> openNow(const std::string& target) {
  std::optional<std::pair<bool, std::string>> result;
  Workspace::open(target, [&](bool ok, std::string message) { result.emplace(ok, std::move(message)); });
  EXPECT_FALSE(result.has_value());  // reported from the event loop
  EXPECT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 40000));
  return result.value_or(std::pair<bool, std::string>{});
}

TEST(Workspace, OpeningReportsWhatWentWrong) {
  for (const char* target : {"", "relative/path.txt", "no scheme here", ":nothing"}) {
    EXPECT_EQ(openNow(target), std::make_pair(false, std::string("Couldn't open it: that is neither a link nor a file path.")))
        << target;
  }
  EXPECT_EQ(openNow("/nonexistent/velmo/file.txt"),
            std::make_pair(false, std::string("Couldn't open it: the file doesn't exist.")));
}

TEST(Workspace, WithoutADisplayNoAppIsInFront) {
  auto workspace = makeX11Workspace();
  EXPECT_EQ(workspace->frontmostApplication(), std::nullopt);
  EXPECT_EQ(workspace->describeWindow(1), std::nullopt);
  RunningApplication app;
  app.window = 1;
  EXPECT_FALSE(workspace->activate(app));
  EXPECT_FALSE(workspace->isFrontmost(app));
}

TEST(Workspace, TheInMemoryWorkspaceFrontsWhatItActivates) {
  InMemoryWorkspace workspace;
  RunningApplication app;
  app.processIdentifier = 7;
  EXPECT_FALSE(workspace.isFrontmost(app));
  EXPECT_TRUE(workspace.activate(app));
  EXPECT_TRUE(workspace.isFrontmost(app));
  workspace.activationWorks = false;
  app.processIdentifier = 8;
  workspace.activate(app);
  EXPECT_FALSE(workspace.isFrontmost(app));
  EXPECT_EQ(workspace.activations, 2);
}

}  // namespace
}  // namespace velmo
