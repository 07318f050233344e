#include <gtest/gtest.h>

#include <QGuiApplication>

#include "app/orb/context_capture.h"
#include "x11/x11_session.h"

namespace velmo {
namespace {

using namespace velmo::test::x11;

std::optional<CapturedContext> captureNow(bool copyFallback) {
  std::optional<CapturedContext> result;
  ContextCapture::capture(copyFallback, [&](CapturedContext c) { result = std::move(c); });
  waitUntil([&] { return result.has_value(); }, 10s);
  return result;
}

void dump(const CapturedContext& c) {
  printf("app=%s pid=%lld class=%s/%s title=%s sel=%s editable=%d secure=%d caret=%s frame=%s\n",
         c.appName.value_or("-").c_str(), c.app ? (long long)c.app->processIdentifier : -1LL,
         c.app ? c.app->windowInstance.c_str() : "", c.app ? c.app->windowClass.c_str() : "",
         c.windowTitle.value_or("-").c_str(), c.selectedText ? ("[" + *c.selectedText + "]").c_str() : "-",
         c.isEditable, c.isSecureField,
         c.caretRect ? QString("%1,%2 %3x%4").arg(c.caretRect->x()).arg(c.caretRect->y()).arg(c.caretRect->width()).arg(c.caretRect->height()).toStdString().c_str() : "-",
         c.windowFrame ? QString("%1,%2 %3x%4").arg(c.windowFrame->x()).arg(c.windowFrame->y()).arg(c.windowFrame->width()).arg(c.windowFrame->height()).toStdString().c_str() : "-");
}

TEST(Probe, Qt) {
  QtFixture::Options options;
  options.title = "Probe Qt";
  options.text = "The quick brown fox";
  options.selectStart = 4;
  options.selectLength = 11;
  QtFixture fixture(options);
  for (int i = 0; i < 3; ++i) {
    auto start = std::chrono::steady_clock::now();
    auto c = captureNow(false);
    auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    ASSERT_TRUE(c);
    printf("%.1f ms: ", ms);
    dump(*c);
  }
  fixture.command("focus password");
  fixture.command("set password hunter2");
  waitUntil([] { return false; }, 300ms);
  dump(*captureNow(true));
  fixture.command("focus line");
  waitUntil([] { return false; }, 300ms);
  dump(*captureNow(false));
}

TEST(Probe, Zenity) {
  ZenityEntry entry("some words");
  waitUntil([] { return false; }, 300ms);
  for (int i = 0; i < 2; ++i) {
    auto start = std::chrono::steady_clock::now();
    auto c = captureNow(false);
    auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    printf("%.1f ms: ", ms);
    dump(*c);
  }
}

}  // namespace
}  // namespace velmo
