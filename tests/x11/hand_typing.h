// Keys typed as hands type them, for the desktop tests of everything that
// holds, hands on or types keys again. `xdotool type` sends each key down and
// up at once; a hand keeps each key down 80-120 ms and has the next one down
// before the last is up, holds Shift across a run of capitals and lets it go
// while the last capital is still down, taps Caps Lock in the middle of a
// word and leaves a key down long enough for the X server to repeat it.
//
// The moves are made by one xdotool program of their own (keydown, keyup and
// sleep in one run), so the hand keeps its pace whatever this process does
// meanwhile; the US layout of the test session is assumed.
//
//   HandTyping hand("hi;sig Quick qu⇪ick⇪ go{o}d <alt+space:500>");
//   ASSERT_TRUE(hand.finished());        // serves Qt events until all keys are up
//   EXPECT_TRUE(showsTyped(shown, "hi…"));
//
// In the text:
//   "⇪"           taps Caps Lock (case after it follows the lamp);
//   "{x}"         holds x into autorepeat (`Pace::held`);
//   "<alt+space>" a shortcut: its modifiers down one after the other, then the
//                 key, the modifiers let go once the key is down;
//   "<alt+space:3000>" the same held 3 s, everything let go at the end;
//   "<Alt_R:down>"  a key pressed and left down (the test lets it go);
//   "<Alt_R:up>"    a key left down let go.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/process.h"
#include "x11/x11_session.h"

namespace velmo::test::x11 {

// How the hand types. Each key stays down for the next of `dwells` (ms, taken
// in turn); the next key goes down `gap` after the last one went down, so two
// keys overlap whenever the dwell is longer than the gap.
struct Pace {
  int gap = 55;
  std::vector<int> dwells{95, 120, 80, 110, 100, 85, 115, 90, 105};
  int held = 900;  // a key held into autorepeat (the server repeats after 660 ms)
};

// One key going down or up, `at` ms after the hand started.
struct KeyMove {
  int at = 0;
  std::string key;  // an X key symbol name, as xdotool takes it
  bool down = true;
};

namespace hand_detail {

// The key that types the character on a US keyboard, and whether Shift must
// be down for it. Empty for a character the hand cannot type.
inline std::pair<std::string, bool> keyFor(char c) {
  if (c >= 'a' && c <= 'z') return {std::string(1, c), false};
  if (c >= 'A' && c <= 'Z') return {std::string(1, char(c - 'A' + 'a')), true};
  if (c >= '0' && c <= '9') return {std::string(1, c), false};
  static const std::pair<char, std::pair<const char*, bool>> signs[] = {
      {' ', {"space", false}},      {';', {"semicolon", false}}, {':', {"semicolon", true}},
      {',', {"comma", false}},      {'.', {"period", false}},    {'!', {"1", true}},
      {'?', {"slash", true}},       {'/', {"slash", false}},     {'\'', {"apostrophe", false}},
      {'-', {"minus", false}},      {'@', {"2", true}},          {'*', {"8", true}},
      {'(', {"9", true}},           {')', {"0", true}},          {'\n', {"Return", false}},
  };
  for (const auto& [sign, key] : signs)
    if (sign == c) return {key.first, key.second};
  return {};
}

// The X key symbol of a modifier name in a shortcut.
inline std::string modifierKey(std::string_view name) {
  if (name == "alt") return "Alt_L";
  if (name == "ctrl") return "Control_L";
  if (name == "shift") return "Shift_L";
  if (name == "super") return "Super_L";
  return std::string(name);
}

}  // namespace hand_detail

// The moves of a hand typing `text` (see the top of this file), sorted by time.
inline std::vector<KeyMove> handMoves(std::string_view text, const Pace& pace = {}) {
  using namespace hand_detail;
  std::vector<KeyMove> moves;
  int next = 0;          // when the next key goes down
  std::size_t turn = 0;  // which dwell is next
  bool shiftDown = false;
  int shiftSince = 0;
  const auto dwell = [&] { return pace.dwells[turn++ % pace.dwells.size()]; };
  // A key goes down again only once it is up (a doubled letter waits).
  std::map<std::string, int> upAt;
  const auto free = [&](const std::string& key, int at) {
    const auto up = upAt.find(key);
    return up == upAt.end() ? at : std::max(at, up->second + 15);
  };
  const auto press = [&](const std::string& key, int at, int length) {
    moves.push_back({at, key, true});
    moves.push_back({at + length, key, false});
    upAt[key] = at + length;
  };
  // Shift comes up once the last key that wanted it is down, before that key
  // comes up: the case that loses letters when keys are typed again late.
  const auto shiftUp = [&](int lastDown) {
    if (!shiftDown) return;
    moves.push_back({std::max(lastDown + 20, shiftSince + 1), "Shift_L", false});
    shiftDown = false;
  };
  int lastDown = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (text.substr(i).starts_with("\u21EA")) {  // ⇪
      shiftUp(lastDown);
      next = free("Caps_Lock", next);
      press("Caps_Lock", next, dwell());
      lastDown = next;
      next += pace.gap;
      i += std::string_view("\u21EA").size() - 1;
      continue;
    }
    if (c == '<') {
      shiftUp(lastDown);
      const std::size_t close = text.find('>', i);
      std::string_view chord = text.substr(i + 1, close - i - 1);
      i = close;
      int holdFor = 0;
      bool leftDown = false, letUp = false;
      if (const std::size_t colon = chord.find(':'); colon != std::string_view::npos) {
        leftDown = chord.substr(colon + 1) == "down";
        letUp = chord.substr(colon + 1) == "up";
        if (!leftDown && !letUp) holdFor = std::stoi(std::string(chord.substr(colon + 1)));
        chord = chord.substr(0, colon);
      }
      if (letUp) {
        moves.push_back({next, std::string(chord), false});
        next += pace.gap;
        continue;
      }
      std::vector<std::string> keys;
      for (std::size_t start = 0;;) {
        const std::size_t plus = chord.find('+', start);
        keys.push_back(std::string(chord.substr(start, plus - start)));
        if (plus == std::string_view::npos) break;
        start = plus + 1;
      }
      const std::string key = keys.back();
      keys.pop_back();
      int at = next;
      for (const std::string& modifier : keys) {
        moves.push_back({at, modifierKey(modifier), true});
        at += 30;
      }
      if (leftDown) {
        moves.push_back({at, key, true});
        next = at + pace.gap;
        continue;
      }
      const int length = holdFor > 0 ? holdFor : dwell();
      // The same key twice ("<Tab><Tab>") goes down again only once it is up.
      at = free(key, at);
      press(key, at, length);
      // A tap lets the modifiers go once the key is down; a hold keeps them
      // until the key is up, and the hand types on only after.
      int up = holdFor > 0 ? at + length + 20 : at + 30;
      for (auto it = keys.rbegin(); it != keys.rend(); ++it, up += 20)
        moves.push_back({up, modifierKey(*it), false});
      lastDown = at;
      next = holdFor > 0 ? up + 20 : at + pace.gap;
      continue;
    }
    char typed = c;
    int length = 0;
    if (c == '{') {
      typed = text.at(i + 1);
      i += 2;
      length = pace.held;
    }
    const auto [key, shifted] = keyFor(typed);
    EXPECT_FALSE(key.empty()) << "the hand cannot type '" << typed << "'";
    if (key.empty()) continue;
    if (shifted && !shiftDown) {
      moves.push_back({next, "Shift_L", true});
      shiftDown = true;
      shiftSince = next;
      next += 30;
    } else if (!shifted) {
      shiftUp(lastDown);
    }
    if (length == 0) length = dwell();
    next = free(key, next);
    press(key, next, length);
    lastDown = next;
    // Held into autorepeat: the next key goes down shortly before it comes up
    // (the repeating stops there).
    next += length == pace.held ? length - 40 : pace.gap;
  }
  shiftUp(lastDown);
  std::stable_sort(moves.begin(), moves.end(), [](const KeyMove& a, const KeyMove& b) { return a.at < b.at; });
  return moves;
}

// The xdotool arguments that make the moves in their time.
inline std::vector<std::string> xdotoolMoves(const std::vector<KeyMove>& moves) {
  std::vector<std::string> arguments;
  int now = 0;
  for (const KeyMove& move : moves) {
    if (move.at > now) {
      char seconds[32];
      std::snprintf(seconds, sizeof seconds, "%d.%03d", (move.at - now) / 1000, (move.at - now) % 1000);
      arguments.insert(arguments.end(), {"sleep", seconds});
      now = move.at;
    }
    arguments.insert(arguments.end(), {move.down ? "keydown" : "keyup", move.key});
  }
  return arguments;
}

// A hand typing into whatever has the keyboard, from its own program, from
// the moment it is made.
class HandTyping {
 public:
  explicit HandTyping(std::string_view text, const Pace& pace = {}) : text_(text), moves_(handMoves(text, pace)) {
    process::Options options;
    options.executable = "xdotool";
    options.arguments = xdotoolMoves(moves_);
    auto done = done_;
    child_ = process::Child::start(options, {{}, [done](int status) { *done = status == 0 ? 1 : 2; }});
  }
  // A hand stopped half way (a failed test) lets go of what it holds.
  ~HandTyping() {
    if (isFinished() || !child_) return;
    child_->terminate();
    std::vector<std::string> up{"xdotool"};
    for (const KeyMove& move : moves_)
      if (!move.down) up.insert(up.end(), {"keyup", move.key});
    run(up);
  }
  HandTyping(const HandTyping&) = delete;
  HandTyping& operator=(const HandTyping&) = delete;

  // Whether every key is up again (serving Qt events meanwhile); false when
  // xdotool failed or took longer than `limit`.
  bool finished(std::chrono::milliseconds limit = 60s) {
    return waitUntil([&] { return *done_ != 0; }, limit) && *done_ == 1;
  }
  bool isFinished() const { return *done_ != 0; }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
  std::vector<KeyMove> moves_;
  std::shared_ptr<std::atomic<int>> done_ = std::make_shared<std::atomic<int>>(0);  // 1 done, 2 failed
  std::unique_ptr<process::Child> child_;
};

// Types the text by hand and waits until every key is up.
inline bool typeByHand(std::string_view text, const Pace& pace = {}) { return HandTyping(text, pace).finished(); }

// Whether `shown` is what a hand typing `expected` leaves: each "{x}" of
// `expected` stands for x repeated by the server (at least twice), "⇪" and
// shortcuts type nothing.
inline bool showsTyped(std::string_view shown, std::string_view expected) {
  std::size_t at = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (expected.substr(i).starts_with("\u21EA")) {
      i += std::string_view("\u21EA").size() - 1;
      continue;
    }
    if (expected[i] == '<') {
      i = expected.find('>', i);
      continue;
    }
    if (expected[i] == '{') {
      const char held = expected.at(i + 1);
      i += 2;
      std::size_t run = 0;
      while (at < shown.size() && shown[at] == held) ++at, ++run;
      if (run < 2) return false;
      continue;
    }
    if (at >= shown.size() || shown[at] != expected[i]) return false;
    ++at;
  }
  return at == shown.size();
}

}  // namespace velmo::test::x11
