// The local OpenAI-compatible servers the app suggests.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/this_machine.h"

namespace velmo {

struct LocalServer {
  std::string name;      // the program's name; also the record's identity
  std::string url;       // the base address it serves on this computer, ending in "/v1"
  std::string download;  // where the user gets the program

  static const LocalServer& ollama();
  static const LocalServer& lmStudio();
  // ollama, then lmStudio.
  static const std::vector<LocalServer>& known();

  // The configured server address (AppSettings::localServerURL) with spaces
  // and tabs trimmed, when it is an "http" or "https" URL with a host; else
  // nothing. Read afresh on every call (local_server.cpp).
  static std::optional<std::string> baseURL();
  static std::optional<std::string> baseURL(std::string_view configured);
  // Whether the configured server runs on this computer: its host is one of
  // this machine's own names or addresses (ThisMachine).
  static bool isOnThisMac();
  static bool isOnThisMac(std::string_view configured);
  static bool isOnThisMac(std::string_view configured, const ThisMachine& machine);
  // The host of the configured address; nothing when it is no address.
  static std::optional<std::string> host(std::string_view configured);

  // notRunning: nothing answered at the server's address (provider_access.h).
  class Failure;

  friend bool operator==(const LocalServer&, const LocalServer&) = default;
};

}  // namespace velmo
