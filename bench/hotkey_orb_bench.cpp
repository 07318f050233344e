// From the open shortcut to the orb on screen, as the user meets it: the
// real app (`velmo`, its own home with onboarding done and a local model
// set, no avatar) over the Qt fixture app with a selection, in a headless X
// session of its own. The bench presses and lets go Alt+Space through XTest
// and watches the screen from its own X connection:
//   - mapped: the orb's window (a window of the app titled "Velmo" that
//     takes the keyboard) reported mapped to the root's listeners;
//   - first frame: the first moment one per cent of the orb's area on
//     screen shows the orb's paper colour (the opening transition's first
//     frame, its bar, holds about two per cent; or the orb itself where
//     there is no transition), watched from the key on at the place the
//     orb opens (found by a summons before the figures), mapped or not;
//   - whole: half of the orb's area in that colour (the transition, 0.238 s
//     by design, done);
//   - steps: the transition's steps seen on screen (7 by design: the bar,
//     then each step a tenth or more of the orb's area larger), the screen
//     read about every millisecond; a GUI thread held up while the orb
//     opens loses the middle ones.
// "first" is the first orb of a process (the app started, its shortcut
// registered and a second left to settle, as no user is quicker); "later"
// the orbs after it (each closed by the shortcut and left closed for half a
// second first). The peer is a Qt Widgets program that grabs the same key on
// a connection of its own and shows a frameless tool window of the orb's
// size at the orb's place when the key comes up (bench_peer_hotkey_window):
// the floor of a tray app's window shown for a shortcut. The sides alternate
// by process, 5 processes each with 4 later orbs; medians.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <QRect>
#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "alternate.h"
#include "core/json.h"
#include "core/process.h"
#include "run.h"
#include "scratch_folder.h"
#include "x11/x11_session.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <X11/keysym.h>

namespace {

using namespace velmo;
using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The bench's own view of the X server: keys sent through XTest, windows
// mapped as the root's listeners hear of them, and pixels read back.
class Desk {
 public:
  Desk() : d_(XOpenDisplay(nullptr)) {
    root_ = DefaultRootWindow(d_);
    XSelectInput(d_, root_, SubstructureNotifyMask);
    pid_ = XInternAtom(d_, "_NET_WM_PID", False);
    name_ = XInternAtom(d_, "_NET_WM_NAME", False);
    utf8_ = XInternAtom(d_, "UTF8_STRING", False);
    XSync(d_, False);
  }
  ~Desk() {
    dropShared();
    XCloseDisplay(d_);
  }
  Desk(const Desk&) = delete;
  Desk& operator=(const Desk&) = delete;

  // Alt+Space down and up, as a quick tap.
  void tapAltSpace() {
    const KeyCode alt = XKeysymToKeycode(d_, XK_Alt_L), space = XKeysymToKeycode(d_, XK_space);
    XTestFakeKeyEvent(d_, alt, True, CurrentTime);
    XTestFakeKeyEvent(d_, space, True, CurrentTime);
    XTestFakeKeyEvent(d_, space, False, CurrentTime);
    XTestFakeKeyEvent(d_, alt, False, CurrentTime);
    XFlush(d_);
  }

  // Whether another client holds Alt+Space (our own grab of it is refused).
  bool altSpaceIsHeld() {
    static int error = 0;
    error = 0;
    XSync(d_, False);
    XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent* e) {
      error = e->error_code;
      return 0;
    });
    const KeyCode space = XKeysymToKeycode(d_, XK_space);
    XGrabKey(d_, space, Mod1Mask, root_, True, GrabModeAsync, GrabModeAsync);
    XSync(d_, False);
    if (error == 0) XUngrabKey(d_, space, Mod1Mask, root_);
    XSync(d_, False);
    XSetErrorHandler(previous);
    return error == BadAccess;
  }

  // Forgets the window events heard so far.
  void forgetEvents() {
    XSync(d_, False);
    while (XPending(d_) > 0) {
      XEvent event;
      XNextEvent(d_, &event);
    }
  }

  // The window of process `pid` titled `title` that takes the keyboard
  // (itself, or the window manager's frame around it), if the events heard
  // so far map it; its window and when the bench heard of it.
  std::optional<std::pair<Window, Clock::time_point>> mappedSoFar(pid_t pid, const std::string& title) {
    while (XPending(d_) > 0) {
      XEvent event;
      XNextEvent(d_, &event);
      if (event.type != MapNotify) continue;
      const auto heard = Clock::now();
      if (const std::optional<Window> found = clientOf(event.xmap.window, pid, title, 3))
        return std::make_pair(*found, heard);
    }
    return std::nullopt;
  }

  // The same, waiting up to `limit` for it.
  std::optional<std::pair<Window, Clock::time_point>> awaitMapped(pid_t pid, const std::string& title,
                                                                 std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      if (auto mapped = mappedSoFar(pid, title)) return mapped;
      std::this_thread::sleep_for(std::chrono::microseconds(250));
    }
    return std::nullopt;
  }

  bool isViewable(Window window) {
    XWindowAttributes attributes{};
    return XGetWindowAttributes(d_, window, &attributes) != 0 && attributes.map_state == IsViewable;
  }

  // The window's area in root coordinates.
  QRect area(Window window) {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(d_, window, &attributes) == 0) return {};
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(d_, window, root_, 0, 0, &x, &y, &child);
    return QRect(x, y, attributes.width, attributes.height);
  }

  // The share of the area's pixels in the orb's paper colour (light or dark).
  // Read through shared memory where the server offers it: a read then
  // costs the server a copy, not a picture sent down the connection, so
  // watching the screen hardly slows the apps watched.
  double paperShare(const QRect& area) {
    XImage* image = sharedImage(area);
    const bool shared = image != nullptr;
    if (!shared)
      image = XGetImage(d_, root_, area.x(), area.y(), unsigned(area.width()), unsigned(area.height()), AllPlanes,
                        ZPixmap);
    if (image == nullptr) return 0;
    std::size_t paper = 0, all = 0;
    for (int y = 0; y < area.height(); y += 2) {
      for (int x = 0; x < area.width(); x += 2) {
        const unsigned long pixel = XGetPixel(image, x, y);
        const int r = int((pixel >> 16) & 0xff), g = int((pixel >> 8) & 0xff), b = int(pixel & 0xff);
        auto near = [](int a, int c) { return std::abs(a - c) <= 1; };
        if ((near(r, 246) && near(g, 245) && near(b, 242)) || (near(r, 29) && near(g, 29) && near(b, 31))) ++paper;
        ++all;
      }
    }
    if (!shared) XDestroyImage(image);
    return all ? double(paper) / double(all) : 0;
  }

 private:
  XImage* sharedImage(const QRect& area) {
    if (noShared_ || !XShmQueryExtension(d_)) return nullptr;
    if (shm_ == nullptr || sharedSize_ != area.size()) {
      dropShared();
      const int screen = DefaultScreen(d_);
      shm_ = XShmCreateImage(d_, DefaultVisual(d_, screen), unsigned(DefaultDepth(d_, screen)), ZPixmap, nullptr,
                             &segment_, unsigned(area.width()), unsigned(area.height()));
      if (shm_ == nullptr) return nullptr;
      const std::size_t bytes = std::size_t(shm_->bytes_per_line) * std::size_t(shm_->height);
      segment_.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
      void* memory = segment_.shmid < 0 ? reinterpret_cast<void*>(-1) : shmat(segment_.shmid, nullptr, 0);
      if (memory == reinterpret_cast<void*>(-1)) {
        // No shared memory here: the reads go down the connection.
        if (segment_.shmid >= 0) shmctl(segment_.shmid, IPC_RMID, nullptr);
        XDestroyImage(shm_);
        shm_ = nullptr;
        noShared_ = true;
        return nullptr;
      }
      segment_.shmaddr = shm_->data = static_cast<char*>(memory);
      segment_.readOnly = False;
      XShmAttach(d_, &segment_);
      XSync(d_, False);
      // Gone with the last detach, whatever happens to the bench.
      shmctl(segment_.shmid, IPC_RMID, nullptr);
      sharedSize_ = area.size();
    }
    if (!XShmGetImage(d_, root_, shm_, area.x(), area.y(), AllPlanes)) return nullptr;
    return shm_;
  }

  void dropShared() {
    if (shm_ == nullptr) return;
    XShmDetach(d_, &segment_);
    XSync(d_, False);
    shm_->data = nullptr;
    XDestroyImage(shm_);
    shmdt(segment_.shmaddr);
    shm_ = nullptr;
  }

  XImage* shm_ = nullptr;
  XShmSegmentInfo segment_{};
  QSize sharedSize_;
  bool noShared_ = false;

  std::optional<Window> clientOf(Window window, pid_t pid, const std::string& title, int depth) {
    if (matches(window, pid, title)) return window;
    if (depth == 0) return std::nullopt;
    Window rootReturn = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (XQueryTree(d_, window, &rootReturn, &parent, &children, &count) == 0) return std::nullopt;
    std::optional<Window> found;
    for (unsigned i = 0; i < count && !found; ++i) found = clientOf(children[i], pid, title, depth - 1);
    if (children) XFree(children);
    return found;
  }

  bool matches(Window window, pid_t pid, const std::string& title) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    bool ours = false;
    if (XGetWindowProperty(d_, window, pid_, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after, &data) ==
            Success &&
        data != nullptr) {
      ours = items == 1 && pid_t(*reinterpret_cast<unsigned long*>(data)) == pid;
    }
    if (data) XFree(data);
    if (!ours) return false;
    data = nullptr;
    std::string name;
    if (XGetWindowProperty(d_, window, name_, 0, 256, False, utf8_, &type, &format, &items, &after, &data) == Success &&
        data != nullptr)
      name.assign(reinterpret_cast<char*>(data), items);
    if (data) XFree(data);
    if (name != title) return false;
    // The orb takes the keyboard; a passing overlay does not.
    XWMHints* hints = XGetWMHints(d_, window);
    const bool input = hints == nullptr || !(hints->flags & InputHint) || hints->input;
    if (hints) XFree(hints);
    return input;
  }

  Display* d_;
  Window root_ = 0;
  Atom pid_ = 0, name_ = 0, utf8_ = 0;
};

std::unique_ptr<Desk> screen;
std::unique_ptr<test::x11::QtFixture> fixture;
std::string home;
QRect orbPlace;  // where the orb opens over the fixture, from a first run

struct Figures {
  std::vector<double> firstMapped, firstFrame, firstWhole, laterMapped, laterFrame, laterWhole;
  std::vector<double> firstSteps, laterSteps;
  bool failed = false;
};

// The app's home: onboarding done, a local model set (so no window opens
// at start), no avatar.
std::string makeHome() {
  const std::string folder = bench::scratchFolder("velmo-bench-hotkey");
  std::filesystem::create_directories(folder + "/config/Velmo");
  std::ofstream(folder + "/config/Velmo/defaults.json")
      << JSON::object({{"migratedFromZolt", true},
                       {"onboardingCompleted", true},
                       {"guideSeen", true},
                       {"provider", "local"},
                       {"localModel", "local-model"},
                       {"localServerURL", "http://127.0.0.1:9/v1"},
                       {"showAvatar", false}})
             .encodedString();
  return folder;
}

std::vector<std::string> appEnvironment() {
  std::vector<std::string> out;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string e = *entry;
    if (e.rfind("HOME=", 0) == 0 || e.rfind("XDG_CONFIG_HOME=", 0) == 0 || e.rfind("XDG_DATA_HOME=", 0) == 0 ||
        e.rfind("XDG_CACHE_HOME=", 0) == 0)
      continue;
    out.push_back(e);
  }
  out.push_back("HOME=" + home);
  out.push_back("XDG_CONFIG_HOME=" + home + "/config");
  out.push_back("XDG_DATA_HOME=" + home + "/data");
  out.push_back("XDG_CACHE_HOME=" + home + "/cache");
  return out;
}

std::unique_ptr<process::Child> start(const std::string& executable, std::vector<std::string> arguments) {
  process::Options options;
  options.executable = executable;
  options.arguments = std::move(arguments);
  options.environment = appEnvironment();
  return process::Child::start(options);
}

void stop(std::unique_ptr<process::Child>& child) {
  ::kill(child->pid(), SIGTERM);
  child->wait();
  child.reset();
}

struct Summons {
  double mapped = -1, firstFrame = -1, whole = -1;  // seconds after the key; negative: never
  // The opening transition's steps seen: the paper's share rising to a new
  // level, from the first frame until it falls back (the orb replacing the
  // transition's full card) or the orb is whole and the share holds.
  int steps = 0;
};

// One summons: the key tapped, the orb's window mapped, its first frame on
// screen (the opening transition's first frame, or the orb itself: one per
// cent of the orb's area in its paper colour), and the whole orb shown (half
// of its area).
// The transition's first frame is a bar of about two per cent of the orb's
// area: a higher share would take its second frame, 34 ms later by design.
constexpr double firstFrameShare = 0.01;
// A step of the transition raises the paper's share by this much at least
// (the smallest, the last, by about a tenth), and a share held this long
// once the orb is whole ends it (a frame of the transition lasts 34 ms).
constexpr double stepRise = 0.04;
constexpr auto settled = std::chrono::milliseconds(150);

Summons summon(pid_t pid) {
  Summons out;
  screen->forgetEvents();
  const auto start = Clock::now();
  screen->tapAltSpace();
  const bool verbose = std::getenv("VELMO_BENCH_VERBOSE") != nullptr;
  double lastShare = -1;
  // The level of the step seen last, when it was reached, and whether the
  // transition is over (the share fell back or held at the whole orb).
  double level = 0;
  Clock::time_point levelSince = start;
  bool transitionOver = false;
  const auto look = [&](const QRect& area) {
    const auto now = Clock::now();
    const double share = screen->paperShare(area);
    if (verbose && std::abs(share - lastShare) > 0.02) {
      std::fprintf(stderr, "  %.1f ms: paper %.2f\n", seconds(now - start) * 1e3, share);
      lastShare = share;
    }
    if (out.firstFrame < 0 && share >= firstFrameShare) out.firstFrame = seconds(now - start);
    if (share >= 0.5 && out.whole < 0) out.whole = seconds(now - start);
    if (!transitionOver && out.firstFrame >= 0) {
      // A step grows the card by a tenth of the orb's area or more; the
      // first is the bar.
      if (out.steps == 0 || share >= level + stepRise) {
        ++out.steps;
        level = share;
        levelSince = now;
      } else if (share < level - stepRise || (out.whole >= 0 && now - levelSince > settled)) {
        transitionOver = true;
      }
    }
    // A breath between reads: back to back they would keep the X server
    // busy copying pixels while the app asks it for its own work.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  if (!orbPlace.isValid()) {
    // Where the orb opens is known only once it is there.
    const auto mapped = screen->awaitMapped(pid, "Velmo", std::chrono::seconds(10));
    if (!mapped) return out;
    out.mapped = seconds(mapped->second - start);
    const QRect area = screen->area(mapped->first);
    const auto limit = Clock::now() + std::chrono::seconds(5);
    while ((out.whole < 0 || !transitionOver) && Clock::now() < limit) look(area);
    return out;
  }
  // The screen is watched from the key on: what the user sees first may
  // come before the orb's own window is mapped (the transition's bar is a
  // window of its own).
  const auto limit = start + std::chrono::seconds(10);
  while ((out.mapped < 0 || out.whole < 0 || !transitionOver) && Clock::now() < limit) {
    if (out.mapped < 0)
      if (const auto mapped = screen->mappedSoFar(pid, "Velmo")) out.mapped = seconds(mapped->second - start);
    if (out.whole < 0 || !transitionOver) look(orbPlace);
  }
  return out;
}

// One process of a side: its first orb and four later ones.
void runProcess(bool ours, Figures& figures) {
  std::unique_ptr<process::Child> child =
      ours ? start(VELMO_EXECUTABLE, {})
           : start(VELMO_HOTKEY_PEER, {std::to_string(orbPlace.x()), std::to_string(orbPlace.y()),
                                      std::to_string(orbPlace.width()), std::to_string(orbPlace.height())});
  const pid_t pid = child->pid();
  const bool ready = test::x11::waitUntil([] { return screen->altSpaceIsHeld(); }, std::chrono::seconds(30));
  // No user is quicker than a second after the start.
  test::x11::waitUntil([] { return false; }, std::chrono::seconds(1));
  test::x11::activate(fixture->window());
  if (!ready) {
    figures.failed = true;
    stop(child);
    return;
  }
  for (int i = 0; i < 5; ++i) {
    if (ours) {
      // The peer is no accessibility client: the fixture stays as it was.
      test::x11::activate(fixture->window());
    }
    const Summons s = summon(pid);
    if (std::getenv("VELMO_BENCH_VERBOSE"))
      std::fprintf(stderr, "%s orb %d: mapped %.1f ms, first frame %.1f ms, whole %.1f ms, %d steps\n",
                   ours ? "ours" : "peer", i, s.mapped * 1e3, s.firstFrame * 1e3, s.whole * 1e3, s.steps);
    if (s.mapped < 0 || s.firstFrame < 0 || s.whole < 0) figures.failed = true;
    (i == 0 ? figures.firstMapped : figures.laterMapped).push_back(s.mapped);
    (i == 0 ? figures.firstFrame : figures.laterFrame).push_back(s.firstFrame);
    (i == 0 ? figures.firstWhole : figures.laterWhole).push_back(s.whole);
    (i == 0 ? figures.firstSteps : figures.laterSteps).push_back(s.steps);
    screen->tapAltSpace();  // closes it
    test::x11::waitUntil([] { return false; }, std::chrono::milliseconds(500));
  }
  stop(child);
}

void HotkeyToOrbVsTrayAppWindow(benchmark::State& state) {
  for (auto _ : state) {
    Figures ours, peer;
    const double loadBefore = bench::loadAverage();
    for (int round = 0; round < 5; ++round) {
      if (round % 2 == 0) {
        runProcess(true, ours);
        runProcess(false, peer);
      } else {
        runProcess(false, peer);
        runProcess(true, ours);
      }
    }
    if (ours.failed || peer.failed) state.SkipWithError("an orb or a peer window did not show");
    auto ms = [](const std::vector<double>& v) { return bench::median(v) * 1e3; };
    state.counters["first_mapped_ms"] = ms(ours.firstMapped);
    state.counters["first_frame_ms"] = ms(ours.firstFrame);
    state.counters["first_whole_ms"] = ms(ours.firstWhole);
    state.counters["later_mapped_ms"] = ms(ours.laterMapped);
    state.counters["later_frame_ms"] = ms(ours.laterFrame);
    state.counters["later_whole_ms"] = ms(ours.laterWhole);
    state.counters["peer_first_ms"] = ms(peer.firstWhole);
    state.counters["peer_later_ms"] = ms(peer.laterWhole);
    // The transition's steps seen (of 7), the fewest in a first orb and
    // the median of the later ones.
    if (!ours.firstSteps.empty())
      state.counters["first_steps_min"] = *std::min_element(ours.firstSteps.begin(), ours.firstSteps.end());
    state.counters["first_steps"] = bench::median(ours.firstSteps);
    state.counters["later_steps"] = bench::median(ours.laterSteps);
    state.counters["first_frame_ratio"] = ms(ours.firstFrame) / ms(peer.firstWhole);
    state.counters["later_frame_ratio"] = ms(ours.laterFrame) / ms(peer.laterWhole);
    state.counters["load1"] = std::max(loadBefore, bench::loadAverage());
  }
}
BENCHMARK(HotkeyToOrbVsTrayAppWindow)->Iterations(1)->Unit(benchmark::kMillisecond);

// Where the orb opens over the fixture: from one summons of a first app.
bool findOrbPlace() {
  auto child = start(VELMO_EXECUTABLE, {});
  bool found = false;
  if (test::x11::waitUntil([] { return screen->altSpaceIsHeld(); }, std::chrono::seconds(30))) {
    test::x11::waitUntil([] { return false; }, std::chrono::seconds(1));
    test::x11::activate(fixture->window());
    screen->forgetEvents();
    screen->tapAltSpace();
    if (const auto mapped = screen->awaitMapped(child->pid(), "Velmo", std::chrono::seconds(20))) {
      // Settled where it stays.
      test::x11::waitUntil([] { return false; }, std::chrono::milliseconds(800));
      orbPlace = screen->area(mapped->first);
      found = orbPlace.width() > 100 && orbPlace.height() > 40;
    }
  }
  stop(child);
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  test::x11::runInOwnSession(argc, argv);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  home = makeHome();
  screen = std::make_unique<Desk>();
  test::x11::QtFixture::Options text;
  text.title = "Bench Hotkey";
  text.text = "The quick brown fox jumps over the lazy dog";
  text.selectStart = 4;
  text.selectLength = 11;
  fixture = std::make_unique<test::x11::QtFixture>(text);
  if (!findOrbPlace()) {
    std::fprintf(stderr, "bench: the orb never showed over the fixture\n");
    return 1;
  }
  std::fprintf(stderr, "bench: the orb opens at %d,%d %dx%d\n", orbPlace.x(), orbPlace.y(), orbPlace.width(),
               orbPlace.height());
  const int status = velmo::bench::runSpecified();
  fixture.reset();
  screen.reset();
  return status;
}
