// The page reader against a real app in the headless X session: a document
// app (the Qt fixture, started on a file) and an app that shows no page.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/orb/page_reader.h"
#include "x11/x11_session.h"

namespace velmo::test::x11 {
namespace VELMO_UNITY_ID {

std::optional<PageReader::Page> readPage(std::int64_t pid) {
  std::optional<std::optional<PageReader::Page>> result;
  PageReader::read(pid, [&](std::optional<PageReader::Page> page) { result = std::move(page); });
  EXPECT_TRUE(waitUntil([&] { return result.has_value(); }, 10s));
  return result.value_or(std::nullopt);
}

TEST(DesktopPage, ADocumentAppGivesTheFileItShows) {
  const std::string dir = std::string(std::getenv("VELMO_X11_SESSION_DIR")) + "/docs";
  std::filesystem::create_directories(dir);
  const std::string file = dir + "/Meeting notes.md";
  std::ofstream(file) << "# Meeting\n\n- first point\n- second point\n";
  QtFixture::Options options;
  options.title = "Meeting notes.md - Fixture";
  options.arguments = {file};
  QtFixture fixture(options);
  // The app joins the accessibility bus a moment after its window shows.
  ASSERT_TRUE(waitUntil([&] { return AccessibilityReader::shared().focusedWindow(fixture.pid(), {}) != nullptr; }));

  const auto page = readPage(fixture.pid());
  ASSERT_TRUE(page);
  EXPECT_EQ(page->kind, PageReader::Page::Kind::document);
  EXPECT_EQ(page->title, "Meeting notes.md");
  EXPECT_EQ(page->url, file);
  EXPECT_EQ(page->text, "# Meeting\n\n- first point\n- second point\n");
}

TEST(DesktopPage, AnAppWithoutPageOrDocumentGivesNone) {
  QtFixture::Options options;
  options.title = "Plain Fixture";
  QtFixture fixture(options);
  EXPECT_EQ(readPage(fixture.pid()), std::nullopt);
  ZenityEntry entry("words");
  EXPECT_EQ(readPage(entry.pid()), std::nullopt);
}

}  // namespace
}  // namespace velmo::test::x11
