// Shared steps of the desktop tests of context capture and text insertion.
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QImage>
#include <algorithm>
#include <cstdlib>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "app/foundation/text_inserter.h"
#include "app/orb/context_capture.h"
#include "core/text.h"
#include "platform/accessibility_reader.h"
#include "platform/pasteboard.h"
#include "x11/x11_session.h"

namespace velmo::test::x11 {

// Captures the context of the frontmost app, waiting for the result.
inline CapturedContext captureNow(bool copyFallback, std::chrono::milliseconds limit = 10s) {
  std::optional<CapturedContext> result;
  ContextCapture::capture(copyFallback, [&](CapturedContext context) { result = std::move(context); });
  EXPECT_TRUE(waitUntil([&] { return result.has_value(); }, limit));
  return result.value_or(CapturedContext{});
}

// The same, once the frontmost app's focused element is visible on the
// accessibility bus: its focus arrives there a moment after the window shows,
// and a Qt window that is just being activated may first report the focus on
// a container (its text edit's viewport, a plain group) before the field.
inline CapturedContext captureFocused(bool copyFallback) {
  const auto settled = [](const CapturedContext& context) {
    if (!context.focusedElement) return false;
    switch (context.focusedElement->role()) {
      case AccessibleRole::group:
      case AccessibleRole::window:
      case AccessibleRole::application:
      case AccessibleRole::unknown:
        return false;
      default:
        return true;
    }
  };
  CapturedContext context;
  EXPECT_TRUE(waitUntil([&] { return settled(context = captureNow(false)); }, 30s)) << [&] {
    // Where the focus was, inside out: role number, name and state bits.
    std::string path = "the focus is on";
    for (AccessibleElementRef element = context.focusedElement; element; element = element->parent()) {
      path += " / " + std::to_string(static_cast<int>(element->role())) + " \"" + element->name().value_or("") +
              "\" " + std::to_string(element->states().bits);
    }
    return path;
  }();
  return copyFallback ? captureNow(true) : context;
}

inline std::optional<TextInserter::Outcome> insertNow(const std::string& text, const CapturedContext& context,
                                                      TextInserter::Mode mode, std::stop_token stop = {}) {
  std::optional<TextInserter::Outcome> result;
  TextInserter::insert(text, context, mode, [&](TextInserter::Outcome outcome) { result = outcome; }, stop);
  EXPECT_TRUE(waitUntil([&] { return result.has_value(); }, 10s));
  return result;
}

// Runs a program on a worker thread while this thread keeps serving Qt
// events: the clipboard may belong to this very process.
inline process::RunResult runServing(const std::vector<std::string>& argv) {
  auto future = std::async(std::launch::async, [argv] { return run(argv); });
  waitUntil([&] { return future.wait_for(0s) == std::future_status::ready; }, 20s);
  return future.get();
}

// The clipboard's bytes of one type, as another app gets them.
inline std::string clipboardBytes(const std::string& type) {
  return runServing({"xclip", "-selection", "clipboard", "-o", "-t", type}).output.bytes();
}

// The types the clipboard's owner offers, X11 protocol targets left out.
inline std::set<std::string> clipboardTypes() {
  std::set<std::string> types;
  for (const std::string& line : text::split(clipboardBytes("TARGETS"), "\n")) {
    if (line.empty() || line == "TARGETS" || line == "MULTIPLE" || line == "TIMESTAMP" || line == "SAVE_TARGETS")
      continue;
    types.insert(line);
  }
  return types;
}

// A varied clipboard: text, rich text, a picture and private types.
inline const std::map<std::string, QByteArray>& richClipboard() {
  static const std::map<std::string, QByteArray> content = {
      {"text/plain", "ORIGINAL text"},
      {"text/html", "<b>ORIGINAL</b> text"},
      {"image/png", QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)},
      {"application/x-velmo-test", QByteArray("\0\1\2\xff", 4)},
  };
  return content;
}

// Has the fixture own the clipboard with these types, and waits until this
// process has seen the change.
inline void offerClipboard(QtFixture& owner, const std::map<std::string, QByteArray>& content) {
  std::string line = "clipboard";
  for (const auto& [type, bytes] : content) line += " " + type + " " + bytes.toBase64().toStdString();
  const auto before = Pasteboard::general().changeCount();
  owner.command(line);
  EXPECT_TRUE(waitUntil([&] { return Pasteboard::general().changeCount() != before; }, 10s));
}

// Every type of the content comes back from the clipboard with its bytes.
inline void expectClipboard(const std::map<std::string, QByteArray>& content) {
  for (const auto& [type, bytes] : content)
    EXPECT_EQ(clipboardBytes(type), bytes.toStdString()) << type;
  std::set<std::string> types = clipboardTypes();
  // Text is also offered under its X11 names.
  for (const char* alias : {"UTF8_STRING", "STRING", "TEXT", "COMPOUND_TEXT"}) types.erase(alias);
  std::set<std::string> expected;
  for (const auto& entry : content) expected.insert(entry.first);
  EXPECT_EQ(types, expected);
}

// The share of the area's pixels (in both pictures' own coordinates) whose
// colour differs clearly between the two pictures: JPEG noise stays below
// the step, a panel drawn over a window does not.
inline double changedShare(const QImage& a, const QImage& b, const QRect& area) {
  const QRect inside = area.intersected(a.rect()).intersected(b.rect());
  if (inside.isEmpty()) return 0;
  long changed = 0;
  for (int y = inside.top(); y <= inside.bottom(); ++y) {
    for (int x = inside.left(); x <= inside.right(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      const int step = std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                 std::abs(qBlue(p) - qBlue(q))});
      if (step > 48) ++changed;
    }
  }
  return double(changed) / (double(inside.width()) * inside.height());
}

// A fixture that the accessibility bus does not show: it starts while the
// bus is off (Qt reads the switch only at start), which is then switched on.
// Qt asks for the switch asynchronously; a fixture that still saw it on is
// started again.
inline std::unique_ptr<QtFixture> hiddenFixture(const QtFixture::Options& options) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    EXPECT_TRUE(setAccessibilityEnabled(false));
    auto fixture = std::make_unique<QtFixture>(options);
    EXPECT_TRUE(setAccessibilityEnabled(true));
    EXPECT_TRUE(waitUntil([] { return AccessibilityReader::shared().isTrusted(); }, 5s));
    if (AccessibilityReader::shared().application(fixture->pid()) == nullptr) return fixture;
  }
  ADD_FAILURE() << "the fixture stayed visible on the accessibility bus";
  return std::make_unique<QtFixture>(options);
}

}  // namespace velmo::test::x11
