#include "platform/audio_processes.h"

#include <unistd.h>

#include <utility>

#include "platform/sound_layer.h"

namespace velmo::AudioProcesses {

namespace {

// Call apps that run as plain binaries, by the ids their Flatpaks carry, so
// that a call app is recognised however it was installed. Binary names in
// lower case: packages spell them either way ("Webex", "webex"). Constant
// data, nothing that the end of the process frees: the sound server's
// watchers look names up on threads of their own, which run on while exit()
// destroys the process's objects.
constexpr std::pair<std::string_view, std::string_view> kKnownBinaries[] = {
    {"zoom", "us.zoom.Zoom"},
    {"zoomwebviewhost", "us.zoom.Zoom"},
    {"firefox", "org.mozilla.firefox"},
    {"firefox-esr", "org.mozilla.firefox"},
    {"chrome", "com.google.Chrome"},
    {"google-chrome", "com.google.Chrome"},
    {"chromium", "org.chromium.Chromium"},
    {"msedge", "com.microsoft.Edge"},
    {"microsoft-edge", "com.microsoft.Edge"},
    {"brave", "com.brave.Browser"},
    {"brave-browser", "com.brave.Browser"},
    {"teams-for-linux", "com.github.IsmaelMartinez.teams_for_linux"},
    {"skypeforlinux", "com.skype.Client"},
    {"slack", "com.slack.Slack"},
    {"discord", "com.discordapp.Discord"},
    {"signal-desktop", "org.signal.Signal"},
    {"webex", "com.cisco.Webex"},
    {"telegram-desktop", "org.telegram.desktop"},
    {"element-desktop", "im.riot.Riot"},
};

}  // namespace

std::string bundleIdentifier(const std::map<std::string, std::string>& properties) {
  for (const char* key : {"pipewire.access.portal.app_id", "application.id"}) {
    if (auto it = properties.find(key); it != properties.end() && !it->second.empty()) return it->second;
  }
  auto binary = properties.find("application.process.binary");
  if (binary == properties.end() || binary->second.empty()) return {};
  std::string name = binary->second;
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  for (const auto& [known, id] : kKnownBinaries)
    if (known == name) return std::string(id);
  return binary->second;
}

bool belongsTo(std::string_view bundleID, std::string_view prefix) {
  if (bundleID.size() < prefix.size()) return false;
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (lower(bundleID[i]) != lower(prefix[i])) return false;
  return true;
}

namespace {

// The sound server's clients as the sound layer sees them; nothing is known
// while the layer opens (on a worker, asked for by the first read).
AudioClients layerClients() {
  if (SoundLayer* layer = SoundLayer::ifOpen()) return layer->audioClients();
  SoundLayer::openInBackground();
  return {};
}

}  // namespace

std::vector<Process> all() { return layerClients().processes; }

bool microphoneInUse() { return layerClients().microphoneRunning; }

bool isReady() { return layerClients().ready; }

int connectionTries() { return layerClients().tries; }

std::optional<std::uint32_t> ownObject() {
  const int pid = int(::getpid());
  for (const Process& process : all())
    if (process.pid == pid) return process.objectID;
  return std::nullopt;
}

}  // namespace velmo::AudioProcesses
