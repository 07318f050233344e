// The local OpenAI-compatible servers the app suggests.
#pragma once

#include <string>
#include <vector>

namespace velmo {

struct LocalServer {
  std::string name;      // the program's name; also the record's identity
  std::string url;       // the base address it serves on this computer, ending in "/v1"
  std::string download;  // where the user gets the program

  static const LocalServer& ollama();
  static const LocalServer& lmStudio();
  // ollama, then lmStudio.
  static const std::vector<LocalServer>& known();

  friend bool operator==(const LocalServer&, const LocalServer&) = default;
};

}  // namespace velmo
