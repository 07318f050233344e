#include "app/shell/service_command.h"

#include "app/shell/instance_socket.h"

namespace velmo::ServiceCommand {

namespace {

std::optional<Entry> entryNamed(const std::string& name) {
  if (name == "ask") return Entry::ask;
  if (name == "note") return Entry::note;
  if (name == "action") return Entry::action;
  return std::nullopt;
}

}  // namespace

Arguments take(const std::vector<std::string>& arguments) {
  Arguments result;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (arguments[i] != option) {
      result.others.push_back(arguments[i]);
      continue;
    }
    if (result.request) throw Failure("Give one --service command at a time.");
    const std::string name = i + 1 < arguments.size() ? arguments[i + 1] : std::string();
    const auto entry = entryNamed(name);
    if (!entry)
      throw Failure("Unknown service \"" + name + "\": use --service ask, --service note or --service action TITLE.");
    Request request{*entry, {}};
    ++i;
    if (*entry == Entry::action && i + 1 < arguments.size()) request.userData = arguments[++i];
    result.request = request;
  }
  return result;
}

std::vector<std::string> arguments(const Request& request) {
  switch (request.entry) {
    case Entry::ask:
      return {std::string(option), "ask"};
    case Entry::note:
      return {std::string(option), "note"};
    case Entry::action:
      return {std::string(option), "action", request.userData};
  }
  return {};
}

std::vector<std::string> handOver(int argc, char** argv) {
  const Arguments taken = take(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
  // The links among the rest (a title is never taken for a link).
  std::vector<char*> rest{argc > 0 ? argv[0] : nullptr};
  std::vector<std::string> others = taken.others;
  for (std::string& other : others) rest.push_back(other.data());
  std::vector<std::string> result = InstanceSocket::links(static_cast<int>(rest.size()), rest.data());
  if (taken.request) {
    const auto command = arguments(*taken.request);
    result.insert(result.end(), command.begin(), command.end());
  }
  return result;
}

}  // namespace velmo::ServiceCommand
