// The clipboard history on a real X11 clipboard: copies made by other
// programs (xclip, the Qt fixture), a password manager's mark, the app's own
// pastes and context capture's borrowed copy.
#include <gtest/gtest.h>

#include <signal.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/quick/clipboard_store.h"
#include "core/file_io.h"
#include "core/uuid.h"
#include "desktop_helpers.h"

namespace velmo::test::x11 {
namespace VELMO_UNITY_ID {

namespace fs = std::filesystem;

std::vector<std::string> texts(const ClipboardStore& store) {
  std::vector<std::string> out;
  for (const auto& item : store.items()) out.push_back(item.text);
  return out;
}

bool contains(const ClipboardStore& store, const std::string& text) {
  const auto all = texts(store);
  return std::find(all.begin(), all.end(), text) != all.end();
}

class ClipboardHistory : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string pattern = fs::temp_directory_path().string() + "/velmo-clipboard-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    file_ = dir_ + "/" + info->name() + ".json";
  }
  void TearDown() override {
    copiers_.clear();
    fs::remove_all(dir_);
  }

  std::unique_ptr<ClipboardStore> watchingStore() {
    auto store = std::make_unique<ClipboardStore>(file_, Pasteboard::general());
    EXPECT_TRUE(waitUntil([&] { return store->isLoaded(); }));
    store->update(true);
    return store;
  }

  // xclip takes the clipboard with the text and serves it (in the
  // foreground) until another program takes it over.
  void xclipCopy(const std::string& text) {
    const auto before = Pasteboard::general().changeCount();
    process::Options options;
    options.executable = "xclip";
    options.arguments = {"-quiet", "-selection", "clipboard", "-i"};
    auto child = process::Child::start(options);
    child->write(text);
    child->closeInput();
    copiers_.push_back(std::move(child));
    ASSERT_TRUE(waitUntil([&] { return Pasteboard::general().changeCount() != before; }));
  }

  // Waits until the store has looked at the clipboard's latest change.
  static void settle(const ClipboardStore& store) {
    EXPECT_TRUE(waitUntil(
        [&] { return !store.isChecking() && store.lastChange == Pasteboard::general().changeCount(); }));
  }

  // Whether a call queued now runs while `pending` still holds: the event
  // loop is not held by whatever `pending` waits for.
  static bool eventLoopRunsWhile(const std::function<bool()>& pending) {
    bool ran = false;
    QMetaObject::invokeMethod(QCoreApplication::instance(), [&] { ran = true; }, Qt::QueuedConnection);
    return waitUntil([&] { return ran; }) && pending();
  }

  std::string dir_;
  std::string file_;
  std::vector<std::unique_ptr<process::Child>> copiers_;
};

TEST_F(ClipboardHistory, AnotherProgramsCopyIsRecorded) {
  auto store = watchingStore();
  xclipCopy("copied with xclip");
  settle(*store);
  EXPECT_EQ(texts(*store), std::vector<std::string>{"copied with xclip"});
  store->waitForWrites();
  EXPECT_EQ(ClipboardStore::Item::listFromJSON(JSON::parse(file_io::readFile(file_))), store->items());
}

TEST_F(ClipboardHistory, TextOfferedWithThePasswordManagersHintIsNotRecorded) {
  QtFixture::Options options;
  options.title = "Password Manager";
  QtFixture manager(options);
  auto store = watchingStore();
  offerClipboard(manager, {{"text/plain", "hunter2"}, {"x-kde-passwordManagerHint", "secret"}});
  settle(*store);
  EXPECT_TRUE(store->items().empty());
  // The same app's plain copy is.
  offerClipboard(manager, {{"text/plain", "a username"}});
  settle(*store);
  EXPECT_EQ(texts(*store), std::vector<std::string>{"a username"});
}

TEST_F(ClipboardHistory, TheAppsOwnPasteIsNotRecorded) {
  QtFixture::Options options;
  options.title = "Paste Target";
  options.text = "";
  QtFixture fixture(options);
  auto store = watchingStore();
  xclipCopy("the user's own");
  settle(*store);

  std::optional<TextInserter::Outcome> pasted;
  TextInserter::paste("pasted by velmo", std::nullopt, [&](TextInserter::Outcome outcome) { pasted = outcome; });
  ASSERT_TRUE(waitUntil([&] { return pasted.has_value(); }));
  EXPECT_EQ(*pasted, TextInserter::Outcome::pasted);
  ASSERT_TRUE(waitUntil([&] { return fixture.state().stringOr("text") == "pasted by velmo"; }));
  settle(*store);
  EXPECT_FALSE(contains(*store, "pasted by velmo"));
  EXPECT_EQ(store->items().front().text, "the user's own");
}

TEST_F(ClipboardHistory, The201stCopyDropsTheOldest) {
  std::string file = "[";
  for (int i = 200; i >= 1; --i)
    file += std::string(i == 200 ? "" : ",") + "{\"id\":\"" + uuid::make() + "\",\"text\":\"copy " +
            std::to_string(i) + "\",\"copied\":" + std::to_string(700000000 + i) + "}";
  std::ofstream(file_) << file << "]";
  auto store = watchingStore();
  ASSERT_EQ(store->items().size(), 200u);
  xclipCopy("copy 201");
  ASSERT_TRUE(waitUntil([&] { return store->items().front().text == "copy 201"; }));
  EXPECT_EQ(store->items().size(), 200u);
  EXPECT_EQ(store->items().back().text, "copy 2");
  EXPECT_FALSE(contains(*store, "copy 1"));
}

// An owner that takes the clipboard and then stops answering (xclip held
// with SIGSTOP): reading its content never holds the event loop, and its
// content arrives once it answers again.
TEST_F(ClipboardHistory, AFrozenOwnerDoesNotFreezeTheApp) {
  auto store = watchingStore();
  // Copied while borrowed, so the store has not read it before the freeze.
  store->isBorrowed = true;
  xclipCopy("from a frozen app");
  pid_t owner = copiers_.back()->pid();
  ASSERT_EQ(::kill(owner, SIGSTOP), 0);
  store->isBorrowed = false;

  store->check();
  EXPECT_TRUE(eventLoopRunsWhile([&] { return store->isChecking(); }));
  std::optional<PasteboardSnapshot> snapshot;
  Pasteboard::general().readSnapshot([&](PasteboardSnapshot s) { snapshot = std::move(s); });
  EXPECT_TRUE(eventLoopRunsWhile([&] { return !snapshot.has_value(); }));

  ASSERT_EQ(::kill(owner, SIGCONT), 0);
  settle(*store);
  EXPECT_EQ(texts(*store), std::vector<std::string>{"from a frozen app"});
  ASSERT_TRUE(waitUntil([&] { return snapshot.has_value(); }));
  EXPECT_FALSE(snapshot->unreadable);
  ASSERT_EQ(snapshot->items.size(), 1u);
  const auto& entries = snapshot->items.front();
  const auto plain = std::find_if(entries.begin(), entries.end(), [](const auto& e) { return e.type == "text/plain"; });
  ASSERT_NE(plain, entries.end());
  EXPECT_EQ(plain->data, QByteArray("from a frozen app"));

  // One that never answers: after the reader gives up, the content is
  // unknown (so context capture leaves the clipboard alone) and nothing is
  // recorded.
  xclipCopy("never handed out");
  settle(*store);
  owner = copiers_.back()->pid();
  ASSERT_EQ(::kill(owner, SIGSTOP), 0);
  snapshot.reset();
  Pasteboard::general().readSnapshot([&](PasteboardSnapshot s) { snapshot = std::move(s); });
  EXPECT_TRUE(eventLoopRunsWhile([&] { return !snapshot.has_value(); }));
  ASSERT_TRUE(waitUntil([&] { return snapshot.has_value(); }, 30s));
  EXPECT_TRUE(snapshot->unreadable);
  ASSERT_EQ(::kill(owner, SIGCONT), 0);
}

// Context capture's copy fallback borrows the clipboard of the app's own
// history: neither the selection it copies nor the content it puts back is
// recorded.
TEST_F(ClipboardHistory, ContextCapturesBorrowedCopyIsNotRecorded) {
  ClipboardStore& store = ClipboardStore::shared();
  ASSERT_TRUE(waitUntil([&] { return store.isLoaded(); }));
  store.setItems({});
  store.update(true);
  xclipCopy("before the capture");
  settle(store);
  ASSERT_EQ(texts(store), std::vector<std::string>{"before the capture"});

  QtFixture::Options options;
  options.title = "Hidden Qt History";
  options.text = "The quick brown fox";
  options.selectStart = 4;
  options.selectLength = 5;
  auto fixture = hiddenFixture(options);
  const CapturedContext context = captureNow(true);
  ASSERT_EQ(context.selectedText, "quick");
  EXPECT_FALSE(waitUntil([&] { return store.lastChange != Pasteboard::general().changeCount(); }, 500ms));
  EXPECT_EQ(texts(store), std::vector<std::string>{"before the capture"});
  store.update(false);
}

}  // namespace
}  // namespace velmo::test::x11
