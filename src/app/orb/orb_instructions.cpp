#include "app/orb/orb_instructions.h"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "app/actions/mac_actions.h"
#include "app/search/memory_tools.h"
#include "app/search/search_tools.h"
#include "core/chart_tool.h"
#include "core/file_tools.h"
#include "core/mcp.h"
#include "core/http.h"
#include "core/paths.h"
#include "core/python_runner.h"
#include "core/read_document_tool.h"
#include "core/read_link_tool.h"
#include "core/text.h"

namespace velmo::OrbInstructions {

std::size_t toolLimit(Provider) { return 128; }

ToolOffer offerTools(const ToolGates& gates, const std::vector<std::shared_ptr<const AgentTool>>& serverTools,
                     const ToolServices& services) {
  ToolOffer offer;
  offer.limit = toolLimit(gates.provider);
  const auto add = [&](std::vector<std::shared_ptr<const AgentTool>> tools, std::string_view paragraph) {
    for (auto& tool : tools) offer.tools.push_back(std::move(tool));
    if (!paragraph.empty()) offer.paragraphs.emplace_back(paragraph);
  };
  if (gates.fileTools()) add(StandardTools::all(), {});
  if (gates.provider == Provider::appleIntelligence) return offer;

  add({std::make_shared<SearchMyStuffTool>(), std::make_shared<ReadLinkTool>(HTTPSession::shared()),
       std::make_shared<FindFilesTool>(), std::make_shared<ReadDocumentTool>()},
      searchParagraph);
  if (gates.memoryEnabled && services.memory) {
    ShowToast toast;
    if (services.showToast) {
      toast = [show = services.showToast](const ToastNotice& notice) {
        show(notice.text, notice.symbol, notice.seconds);
      };
    }
    add({std::make_shared<RememberTool>(*services.memory, toast), std::make_shared<ForgetTool>(*services.memory, toast)},
        memoryParagraph);
  }
  // Notes, mail and file organising are part of the actions: never offered
  // while the actions are off.
  if (gates.macActionsEnabled) {
    add(MacActions::all(), actionsParagraph);
    if (gates.notesEnabled && gates.notesAppAvailable)
      add({std::make_shared<FindNotesTool>(), std::make_shared<CreateNoteTool>()}, notesParagraph);
    if (gates.mailEnabled) {
      add({std::make_shared<ListUnreadMailTool>(), std::make_shared<ReadMailTool>(), std::make_shared<DraftReplyTool>()},
          mailParagraph);
    }
    if (gates.fileActionsEnabled) add(FileActions::all(), fileActionsParagraph);
  }
  if (gates.calculationsEnabled) {
    add({std::make_shared<RunPythonTool>(), std::make_shared<ShowChartTool>()}, calculationsParagraph);
  }
  // The paragraph goes in even when the servers offer no tools yet.
  const std::size_t serversAt = offer.tools.size();
  if (gates.anyServerEnabled) add({}, serversParagraph);
  if (gates.imagesEnabled && gates.openAIKey) add({std::make_shared<CreateImageTool>(*gates.openAIKey)}, picturesParagraph);
  if (!gates.anyServerEnabled) return offer;

  // A provider refuses the whole question when it carries more tools than
  // it takes: the servers get what room the app's own tools leave.
  const std::size_t taken = offer.tools.size() + (gates.webSearch ? 1 : 0);
  const std::size_t room = offer.limit > taken ? offer.limit - taken : 0;
  const std::size_t fitting = std::min(room, serverTools.size());
  offer.tools.insert(offer.tools.begin() + static_cast<std::ptrdiff_t>(serversAt), serverTools.begin(),
                     serverTools.begin() + static_cast<std::ptrdiff_t>(fitting));
  offer.leftOut.assign(serverTools.begin() + static_cast<std::ptrdiff_t>(fitting), serverTools.end());
  return offer;
}

std::optional<std::string> leftOutNotice(const ToolOffer& offer) {
  if (offer.leftOut.empty()) return std::nullopt;
  // Per server, in order: how many of its tools were left out, of how many.
  struct Server {
    std::string name;
    std::size_t leftOut = 0;
    std::size_t all = 0;
  };
  std::vector<Server> servers;
  const auto count = [&](const std::vector<std::shared_ptr<const AgentTool>>& tools, bool left) {
    for (const auto& tool : tools) {
      const auto* serverTool = dynamic_cast<const MCPTool*>(tool.get());
      if (serverTool == nullptr) continue;
      const std::string& name = serverTool->client()->name();
      auto it = std::find_if(servers.begin(), servers.end(), [&](const Server& s) { return s.name == name; });
      if (it == servers.end()) it = servers.insert(servers.end(), Server{name});
      ++it->all;
      if (left) ++it->leftOut;
    }
  };
  count(offer.tools, false);
  count(offer.leftOut, true);
  std::vector<std::string> parts;
  for (const Server& server : servers) {
    if (server.leftOut == 0) continue;
    parts.push_back(server.leftOut == server.all ? "the tools of " + server.name
                                                 : std::to_string(server.leftOut) + " of the " +
                                                       std::to_string(server.all) + " tools of " + server.name);
  }
  if (parts.empty()) return std::nullopt;
  std::string list = parts.front();
  for (std::size_t i = 1; i < parts.size(); ++i) list += (i + 1 == parts.size() ? " and " : ", ") + parts[i];
  return "A question takes at most " + std::to_string(offer.limit) + " tools, so " + list +
         " were left out. Switch off the servers you don't need in Settings \u2192 Connections.";
}

std::string nowLine(dates::TimePoint now, std::string_view locale, std::string_view timeZone) {
  // The system's zone as it is at this turn, also after it changed.
  if (timeZone.empty()) dates::followSystemTimeZone();
  std::unique_ptr<icu::TimeZone> zone(
      timeZone.empty() ? icu::TimeZone::createDefault()
                       : icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(
                             icu::StringPiece(timeZone.data(), static_cast<int32_t>(timeZone.size())))));
  const icu::Locale where =
      locale.empty() ? icu::Locale::getDefault() : icu::Locale::createCanonical(std::string(locale).c_str());
  std::unique_ptr<icu::DateFormat> format(
      icu::DateFormat::createDateTimeInstance(icu::DateFormat::kFull, icu::DateFormat::kShort, where));
  icu::UnicodeString id;
  zone->getID(id);
  std::string zoneID;
  id.toUTF8String(zoneID);
  std::string when;
  if (format) {
    format->setTimeZone(*zone);
    icu::UnicodeString text;
    format->format(dates::unixSeconds(now) * 1000.0, text);
    text.toUTF8String(when);
  }
  return "Now: " + when + " (" + zoneID + ").";
}

std::string cut(std::string_view text, std::size_t limit) {
  // Counting every cluster of a long page would be slow: a text of at most
  // `limit` bytes has at most `limit` characters.
  if (text.size() <= limit) return std::string(text);
  return text::graphemePrefix(text, limit);
}

std::string compose(std::string_view basePrompt, const std::vector<std::string>& blocks) {
  return std::string(basePrompt) + "\n\n" + text::join(blocks, "\n\n");
}

std::vector<Project::FileText> readProjectFiles(const std::vector<std::string>& paths) {
  namespace fs = std::filesystem;
  std::vector<Project::FileText> out;
  for (const std::string& entry : paths) {
    const std::string path = paths::expandTilde(entry);
    std::error_code error;
    // The size is checked before anything is read, so a huge file costs nothing.
    if (!fs::is_regular_file(path, error)) continue;
    const std::uintmax_t size = fs::file_size(path, error);
    if (error || size >= projectFileSizeLimit) continue;
    std::ifstream file(path, std::ios::binary);
    if (!file) continue;
    // A file that grew past the limit since its size was read is still left out.
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(size));
    char chunk[65536];
    while (bytes.size() < projectFileSizeLimit && file.read(chunk, sizeof chunk).gcount() > 0) {
      bytes.append(chunk, static_cast<std::size_t>(file.gcount()));
    }
    if (file.bad() || bytes.size() >= projectFileSizeLimit) continue;
    if (bytes.find('\0') < binaryProbeBytes) continue;
    out.push_back(Project::FileText{paths::lastComponent(path), text::decodeUTF8Lossy(bytes)});
  }
  return out;
}

}  // namespace velmo::OrbInstructions
