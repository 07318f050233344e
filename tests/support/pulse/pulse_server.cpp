#include "pulse/pulse_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "process_probe.h"

namespace velmo::test {

namespace {

using namespace std::chrono_literals;

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Starts `args` with stdout/stderr to `outFile` and the given extra
// environment; the child's pid, or -1.
// The child ends with the thread that started it (PR_SET_PDEATHSIG), also
// when the test crashes or is killed at its time limit.
pid_t spawn(const std::vector<std::string>& args, const std::string& outFile,
            const std::vector<std::pair<std::string, std::string>>& env) {
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid != 0) return pid;
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The test may have gone before the line above.
  if (getppid() != parent) _exit(127);
  for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
  const int fd = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd >= 0) {
    dup2(fd, 1);
    dup2(fd, 2);
  }
  const int devnull = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (devnull >= 0) dup2(devnull, 0);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execvp(argv[0], argv.data());
  _exit(127);
}

// Starts `args` with its standard input and output on pipes (`in`, `out`
// are this side's ends) and standard error to `errFile`; -1 when it could
// not. It ends with the thread that started it, as spawn() does.
pid_t spawnPiped(const std::vector<std::string>& args, const std::string& errFile,
                 const std::vector<std::pair<std::string, std::string>>& env, int& in, int& out) {
  int toChild[2], fromChild[2];
  if (pipe2(toChild, O_CLOEXEC) != 0) return -1;
  if (pipe2(fromChild, O_CLOEXEC) != 0) {
    close(toChild[0]);
    close(toChild[1]);
    return -1;
  }
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    dup2(toChild[0], 0);
    dup2(fromChild[1], 1);
    const int fd = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) dup2(fd, 2);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(toChild[0]);
  close(fromChild[1]);
  if (pid < 0) {
    close(toChild[1]);
    close(fromChild[0]);
    return -1;
  }
  in = toChild[1];
  out = fromChild[0];
  return pid;
}

void endProcess(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return;
    std::this_thread::sleep_for(20ms);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

}  // namespace

PulseServer::PulseServer() {
  markDaemons();
  std::string pattern = std::filesystem::temp_directory_path().string() + "/velmo-pulse-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return;
  folder_ = pattern;
  std::filesystem::create_directories(folder_ + "/run");
  std::filesystem::create_directories(folder_ + "/state");
  std::filesystem::permissions(folder_ + "/run", std::filesystem::perms::owner_all);
  {
    std::ofstream pa(folder_ + "/default.pa");
    pa << "load-module module-native-protocol-unix socket=" << folder_ << "/run/native auth-anonymous=1\n"
       << "load-module module-null-sink sink_name=" << kSink << " rate=48000 channels=2 format=float32le\n"
       << "set-default-sink " << kSink << "\n";
    std::ofstream client(folder_ + "/client.conf");
    client << "autospawn = no\n";
  }
  launch();
}

void PulseServer::launch() {
  // The server keeps time ahead of other processes, as a desktop's does
  // (through rtkit there); where it may not, it runs as it can.
  pid_ = spawn({"pulseaudio", "-n", "-F", folder_ + "/default.pa", "--daemonize=no", "--exit-idle-time=-1",
                "--use-pid-file=no", "--disable-shm=yes", "--system=no", "--log-target=stderr",
                "--high-priority=yes", "--realtime=yes"},
               folder_ + "/pulse.log",
               {{"HOME", folder_},
                {"XDG_RUNTIME_DIR", folder_ + "/run"},
                {"PULSE_RUNTIME_PATH", folder_ + "/run"},
                {"PULSE_STATE_PATH", folder_ + "/state"},
                {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + folder_ + "/no-bus"},
                {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + folder_ + "/no-bus"}});
  // Ready once a client can talk to it; bounded.
  for (int i = 0; i < 400 && isRunning(); ++i) {
    if (pactl({"info"})) return;
    std::this_thread::sleep_for(25ms);
  }
}

bool PulseServer::restart() {
  stop();
  return start();
}

void PulseServer::stop() {
  feeders_.clear();
  endProcess(pid_);
  pid_ = -1;
}

bool PulseServer::start() {
  if (!isRunning()) launch();
  return isRunning() && pactl({"info"}).has_value();
}

PulseServer::~PulseServer() {
  feeders_.clear();
  endProcess(pid_);
  if (!folder_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
}

bool PulseServer::isRunning() const {
  if (pid_ <= 0) return false;
  int status = 0;
  return waitpid(pid_, &status, WNOHANG) == 0;
}

std::string PulseServer::log() const { return readFile(folder_ + "/pulse.log"); }

std::string PulseServer::serverAddress() const { return "unix:" + folder_ + "/run/native"; }

void PulseServer::exportEnvironment() const {
  setenv("PULSE_SERVER", serverAddress().c_str(), 1);
  setenv("PULSE_CLIENTCONFIG", (folder_ + "/client.conf").c_str(), 1);
  setenv("PULSE_RUNTIME_PATH", (folder_ + "/run").c_str(), 1);
}

std::optional<std::string> PulseServer::pactl(const std::vector<std::string>& args) const {
  std::vector<std::string> command = {"pactl", "--server=" + serverAddress()};
  command.insert(command.end(), args.begin(), args.end());
  const std::string out = folder_ + "/pactl-" + std::to_string(getpid()) + ".out";
  const pid_t pid = spawn(command, out, {{"PULSE_CLIENTCONFIG", folder_ + "/client.conf"}});
  if (pid < 0) return std::nullopt;
  int status = 0;
  // pactl answers in milliseconds; a hung one is ended.
  for (int i = 0; i < 500; ++i) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return readFile(out);
      return std::nullopt;
    }
    std::this_thread::sleep_for(10ms);
  }
  endProcess(pid);
  return std::nullopt;
}

int PulseServer::sinkInputCount() const {
  const auto out = pactl({"list", "short", "sink-inputs"});
  if (!out) return -1;
  return int(std::count(out->begin(), out->end(), '\n'));
}

std::unique_ptr<PulseServer::Recording> PulseServer::record() const {
  auto recording = std::unique_ptr<Recording>(new Recording);
  recording->file_ = folder_ + "/recording-" + std::to_string(std::rand()) + ".raw";
  // A short latency, or a brief cue can be lost in the monitor's buffering.
  recording->pid_ = spawn({"parec", "--server=" + serverAddress(), "--device=" + std::string(kSink) + ".monitor",
                           "--format=float32le", "--rate=48000", "--channels=2", "--latency-msec=20", "--raw",
                           "--file-format=raw", recording->file_},
                          folder_ + "/parec.log", {{"PULSE_CLIENTCONFIG", folder_ + "/client.conf"}});
  return recording;
}

bool PulseServer::addFileSource(const std::string& name, const std::string& rawFile) const {
  if (!addSpeechSource(name)) return false;
  // The playback ends by itself at the file's end; it is ended by pid at the
  // latest when the server goes.
  auto playback = playIntoSource(name, rawFile);
  if (!playback) return false;
  feeders_.push_back(std::move(playback));
  return true;
}

bool PulseServer::addSpeechSource(const std::string& name) const {
  return addMicrophone(name, "module-remap-source");
}

bool PulseServer::addHeadset(const std::string& name) const { return addMicrophone(name, "module-virtual-source"); }

bool PulseServer::unplug(const std::string& name) const {
  const auto modules = pactl({"list", "short", "modules"});
  if (!modules) return false;
  std::istringstream lines(*modules);
  for (std::string line; std::getline(lines, line);) {
    // index, name, arguments, separated by tabs
    const std::string argument = "source_name=" + name;
    const auto at = line.find(argument);
    if (at == std::string::npos) continue;
    const auto end = at + argument.size();
    if (end < line.size() && line[end] != ' ' && line[end] != '\t') continue;
    return pactl({"unload-module", line.substr(0, line.find('\t'))}).has_value();
  }
  return false;
}

bool PulseServer::addMicrophone(const std::string& name, const std::string& module) const {
  // A null sink runs on its own clock: what is played into it comes out of
  // its monitor in real time. (A pipe source would hand over a whole file at
  // once.) An idle null sink's monitor goes quiet rather than delivering
  // silence, so an endless stream of zeros keeps it going like a real
  // microphone; speech played later mixes in.
  if (!pactl({"load-module", "module-null-sink", "sink_name=" + name + "_feed", "rate=16000", "channels=1",
              "format=s16le"}) ||
      !pactl({"load-module", module, "source_name=" + name, "master=" + name + "_feed.monitor"})) {
    return false;
  }
  auto silence = playIntoSource(name, "/dev/zero");
  if (!silence) return false;
  feeders_.push_back(std::move(silence));
  // A new null sink sleeps through its first long block (about 2 s) before
  // it takes a client's latency into account; the first recording of the
  // source would start that late. Wait until the source delivers.
  const std::string probe = folder_ + "/" + name + "-ready.raw";
  const pid_t pid = spawn({"parec", "--server=" + serverAddress(), "--device=" + name, "--format=s16le", "--rate=16000",
                           "--channels=1", "--latency-msec=20", "--raw", "--file-format=raw", probe},
                          folder_ + "/parec-ready.log", {{"PULSE_CLIENTCONFIG", folder_ + "/client.conf"}});
  bool flowing = false;
  for (int i = 0; i < 500 && !flowing; ++i) {
    std::error_code error;
    flowing = std::filesystem::file_size(probe, error) >= 3200 && !error;
    if (!flowing) std::this_thread::sleep_for(20ms);
  }
  endProcess(pid);
  return flowing;
}

bool PulseServer::setDefaultSource(const std::string& name) const {
  return pactl({"set-default-source", name}).has_value();
}

// paplay keeps `latencyMs` in hand and runs ahead of other processes as its
// server does (where it may; nice runs it anyway where it may not): a player
// that a loaded machine holds up leaves gaps in the words, and the recogniser
// hears other words. A WAV file is read by libsndfile with its own format;
// other files are raw samples described by `rawFormat`.
std::unique_ptr<PulseServer::Playback> PulseServer::startPlayer(std::vector<std::string> options, int latencyMs,
                                                                const std::string& file,
                                                                const std::vector<std::string>& rawFormat,
                                                                std::vector<std::pair<std::string, std::string>> env,
                                                                const std::string& log) const {
  std::vector<std::string> command = {"nice", "-n", "-11", "paplay", "--server=" + serverAddress(),
                                      "--latency-msec=" + std::to_string(latencyMs)};
  command.insert(command.end(), options.begin(), options.end());
  const bool wav = file.size() > 4 && file.compare(file.size() - 4, 4, ".wav") == 0;
  if (!wav) {
    command.push_back("--raw");
    command.insert(command.end(), rawFormat.begin(), rawFormat.end());
  }
  command.push_back(file);
  env.emplace_back("PULSE_CLIENTCONFIG", folder_ + "/client.conf");
  auto playback = std::unique_ptr<Playback>(new Playback);
  playback->pid_ = spawn(command, folder_ + "/" + log, env);
  if (playback->pid_ <= 0) return nullptr;
  return playback;
}

std::unique_ptr<PulseServer::Playback> PulseServer::playIntoSource(const std::string& name,
                                                                   const std::string& file) const {
  // Half a second in hand: the words must come whole.
  return startPlayer({"--device=" + name + "_feed"}, 500, file, {"--format=s16le", "--rate=16000", "--channels=1"},
                     {}, "paplay-" + name + ".log");
}

std::unique_ptr<PulseServer::Playback> PulseServer::play(const std::string& file,
                                                         const std::vector<std::string>& rawFormat,
                                                         const std::vector<std::string>& properties) const {
  std::string overrides;
  for (const std::string& property : properties) overrides += (overrides.empty() ? "" : " ") + property;
  std::vector<std::pair<std::string, std::string>> env;
  if (!overrides.empty()) env.emplace_back("PULSE_PROP_OVERRIDE", overrides);
  return startPlayer({}, 250, file, rawFormat, std::move(env), "paplay-" + std::to_string(std::rand()) + ".log");
}

std::unique_ptr<PulseServer::Playback> PulseServer::takeMicrophone(const std::vector<std::string>& properties) const {
  std::string overrides;
  for (const std::string& property : properties) overrides += (overrides.empty() ? "" : " ") + property;
  std::vector<std::pair<std::string, std::string>> env = {{"PULSE_CLIENTCONFIG", folder_ + "/client.conf"}};
  if (!overrides.empty()) env.emplace_back("PULSE_PROP_OVERRIDE", overrides);
  auto recorder = std::unique_ptr<Playback>(new Playback);
  recorder->pid_ = spawn({"parecord", "--server=" + serverAddress(), "--raw", "/dev/null"},
                         folder_ + "/parecord-" + std::to_string(std::rand()) + ".log", env);
  if (recorder->pid_ <= 0) return nullptr;
  return recorder;
}

std::unique_ptr<PulseServer::Player> PulseServer::player(const std::string& file,
                                                     const std::vector<std::string>& rawFormat,
                                                     const std::vector<std::string>& properties, int latencyMs,
                                                     const std::string& sink) const {
  std::string overrides;
  for (const std::string& property : properties) overrides += (overrides.empty() ? "" : " ") + property;
  std::vector<std::pair<std::string, std::string>> env = {{"PULSE_CLIENTCONFIG", folder_ + "/client.conf"},
                                                          {"PULSE_SERVER", serverAddress()}};
  if (!overrides.empty()) env.emplace_back("PULSE_PROP_OVERRIDE", overrides);
  // As paplay does here: ahead of other processes where it may.
  std::vector<std::string> command = {"nice", "-n", "-11", VELMO_FIXTURE_PULSE_PLAYER,
                                      "--latency-msec", std::to_string(latencyMs)};
  for (const std::string& option : rawFormat) {
    const auto equals = option.find('=');
    command.push_back(option.substr(0, equals));
    if (equals != std::string::npos) command.push_back(option.substr(equals + 1));
  }
  if (!sink.empty()) {
    command.push_back("--device");
    command.push_back(sink);
  }
  command.push_back(file);
  auto player = std::unique_ptr<Player>(new Player);
  player->pid_ = spawnPiped(command, folder_ + "/player-" + std::to_string(std::rand()) + ".log", env, player->in_,
                            player->out_);
  if (player->pid_ <= 0) return nullptr;
  return player;
}

PulseServer::Player::~Player() {
  if (in_ >= 0) close(in_);  // the end of its input ends it
  endProcess(pid_);
  if (out_ >= 0) close(out_);
}

bool PulseServer::Player::say(const std::string& line) {
  const std::string text = line + "\n";
  return in_ >= 0 && write(in_, text.data(), text.size()) == ssize_t(text.size());
}

std::optional<std::string> PulseServer::Player::waitFor(const std::string& word, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    for (std::size_t newline; (newline = buffered_.find('\n')) != std::string::npos;) {
      const std::string line = buffered_.substr(0, newline);
      buffered_.erase(0, newline + 1);
      if (line.rfind(word, 0) == 0) return line.size() > word.size() ? line.substr(word.size() + 1) : std::string();
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd ready{out_, POLLIN, 0};
    if (poll(&ready, 1, int(left.count())) <= 0) continue;
    char bytes[256];
    const ssize_t n = read(out_, bytes, sizeof bytes);
    if (n <= 0) return std::nullopt;
    buffered_.append(bytes, std::size_t(n));
  }
}

bool PulseServer::Player::cork(std::chrono::milliseconds limit) { return say("cork") && waitFor("CORKED", limit); }

bool PulseServer::Player::uncork(std::chrono::milliseconds limit) {
  return say("uncork") && waitFor("UNCORKED", limit);
}

PulseServer::Playback::~Playback() {
  if (!ended_) endProcess(pid_);
}

std::optional<bool> PulseServer::Playback::poll() {
  if (ended_) return ended_;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) == pid_) ended_ = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return ended_;
}

bool PulseServer::Playback::waitForEnd(std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!poll() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(20ms);
  return poll().value_or(false);
}

PulseServer::Recording::~Recording() { endProcess(pid_); }

std::vector<float> PulseServer::Recording::samples() const {
  const std::string bytes = readFile(file_);
  std::vector<float> out(bytes.size() / sizeof(float));
  std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
  return out;
}

float PulseServer::Recording::peak() const {
  float peak = 0;
  for (float x : samples()) {
    if (std::isfinite(x)) peak = std::max(peak, std::fabs(x));
  }
  return peak;
}

double PulseServer::Recording::seconds() const { return double(samples().size()) / 2 / 48000; }

bool PulseServer::Recording::waitForPeak(float threshold, std::chrono::milliseconds limit) const {
  const auto end = std::chrono::steady_clock::now() + limit;
  do {
    if (peak() > threshold) return true;
    std::this_thread::sleep_for(20ms);
  } while (std::chrono::steady_clock::now() < end);
  return false;
}

bool PulseServer::Recording::waitForSeconds(double seconds, std::chrono::milliseconds limit) const {
  const auto end = std::chrono::steady_clock::now() + limit;
  do {
    if (this->seconds() >= seconds) return true;
    std::this_thread::sleep_for(20ms);
  } while (std::chrono::steady_clock::now() < end);
  return false;
}

}  // namespace velmo::test
