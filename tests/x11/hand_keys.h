// Keys pressed as hands press them, for the desktop tests: each key held
// down 80 to 120 ms, the next key going down before the last comes up
// (rollover), a chord's modifier down first and up last. xdotool's own
// "key" and "type" press and release each key at once, which no hand does.
//
//   ASSERT_EQ(pressLikeHands({"h", "e", "l", "l", "o"}), 0);
//   ASSERT_EQ(pressLikeHands({"shift+Tab", "Return"}), 0);
//
// One xdotool runs the whole sequence, its pauses included (the pauses are
// the typing, not a wait for the app); this thread serves Qt events
// meanwhile.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <map>
#include <string>
#include <vector>

#include "x11/x11_session.h"

namespace velmo::test::x11 {

// The xdotool arguments that press `keys` (xdotool key names; "shift+F10"
// is a chord) as hands do.
inline std::vector<std::string> handsArguments(const std::vector<std::string>& keys) {
  struct Event {
    int at = 0;  // ms
    bool down = false;
    std::string key;
    int order = 0;  // keeps a chord's modifier before its key at one time
  };
  std::vector<Event> events;
  std::map<std::string, int> upAt;  // a key still held can't go down again
  int next = 0;
  int order = 0;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    // A steady spread of hold times and gaps, the same every run.
    const int hold = 80 + int((i * 37) % 41);
    const int gap = 45 + int((i * 23) % 25);
    std::vector<std::string> parts;
    for (std::size_t start = 0;;) {
      const std::size_t plus = keys[i].find('+', start + 1);
      parts.push_back(keys[i].substr(start, plus == std::string::npos ? std::string::npos : plus - start));
      if (plus == std::string::npos) break;
      start = plus + 1;
    }
    const std::string key = parts.back();
    parts.pop_back();
    int at = next;
    for (const std::string& k : parts) at = std::max(at, upAt[k] + 10);
    at = std::max(at, upAt[key] + 10);
    // Modifiers go down 30 ms before the key and come up 20 ms after it,
    // and the chord is over before the next key goes down.
    int keyAt = at + (parts.empty() ? 0 : 30);
    for (const std::string& k : parts) events.push_back({at, true, k, order++});
    events.push_back({keyAt, true, key, order++});
    events.push_back({keyAt + hold, false, key, order++});
    upAt[key] = keyAt + hold;
    for (const std::string& k : parts) {
      events.push_back({keyAt + hold + 20, false, k, order++});
      upAt[k] = keyAt + hold + 20;
    }
    next = parts.empty() ? keyAt + gap : keyAt + hold + 30;
  }
  std::sort(events.begin(), events.end(),
            [](const Event& a, const Event& b) { return a.at != b.at ? a.at < b.at : a.order < b.order; });
  std::vector<std::string> arguments = {"xdotool"};
  int now = 0;
  for (const Event& e : events) {
    if (e.at > now) {
      char seconds[16];
      std::snprintf(seconds, sizeof seconds, "%.3f", (e.at - now) / 1000.0);
      arguments.insert(arguments.end(), {"sleep", seconds});
      now = e.at;
    }
    arguments.insert(arguments.end(), {e.down ? "keydown" : "keyup", e.key});
  }
  return arguments;
}

// Presses the keys as hands do into the window that has the keyboard;
// xdotool's exit status.
inline int pressLikeHands(const std::vector<std::string>& keys) {
  const std::vector<std::string> arguments = handsArguments(keys);
  auto pressing = std::async(std::launch::async, [arguments] { return run(arguments, std::chrono::seconds(60)); });
  waitUntil([&] { return pressing.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
            std::chrono::seconds(60));
  return pressing.get().status;
}

// The keys of a text typed by hands (letters, digits, space and a few
// signs of the US layout).
inline std::vector<std::string> keysOf(const std::string& text) {
  static const std::map<char, std::string> signs = {
      {' ', "space"},       {'/', "slash"},       {'.', "period"},     {',', "comma"},
      {'-', "minus"},       {'\'', "apostrophe"}, {':', "shift+semicolon"}, {'?', "shift+slash"},
      {'!', "shift+1"},     {'@', "shift+2"}};
  std::vector<std::string> keys;
  for (const char c : text) {
    if (const auto sign = signs.find(c); sign != signs.end()) keys.push_back(sign->second);
    else if (c >= 'A' && c <= 'Z') keys.push_back(std::string("shift+") + char(c - 'A' + 'a'));
    else keys.emplace_back(1, c);
  }
  return keys;
}

}  // namespace velmo::test::x11
