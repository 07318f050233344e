#include "app/model/local_server_presets.h"

namespace velmo {

const LocalServer& LocalServer::ollama() {
  static const LocalServer value{"Ollama", "http://localhost:11434/v1", "https://ollama.com/download"};
  return value;
}

const LocalServer& LocalServer::lmStudio() {
  static const LocalServer value{"LM Studio", "http://localhost:1234/v1", "https://lmstudio.ai"};
  return value;
}

const std::vector<LocalServer>& LocalServer::known() {
  static const std::vector<LocalServer> value{ollama(), lmStudio()};
  return value;
}

}  // namespace velmo
