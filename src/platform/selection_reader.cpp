// Qt before Xlib (see x11_display.h).
#include "platform/selection_reader.h"

#include <QString>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

namespace velmo {

namespace {

using Clock = std::chrono::steady_clock;

// The X targets Qt folds into "text/plain", in the order it prefers them.
constexpr const char* textTargets[] = {"UTF8_STRING", "text/plain;charset=utf-8", "text/plain", "STRING", "TEXT",
                                       "COMPOUND_TEXT"};

bool isTextAlias(const std::string& name) {
  return name == "UTF8_STRING" || name == "STRING" || name == "TEXT" || name == "COMPOUND_TEXT";
}

QByteArray latin1ToUtf8(const QByteArray& bytes) { return QString::fromLatin1(bytes).toUtf8(); }

}  // namespace

class SelectionReader::Worker {
 public:
  Worker(std::string selection, std::chrono::milliseconds timeout)
      : selection_(std::move(selection)), timeout_(timeout), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
  }

  ~Worker() {
    thread_.request_stop();
    wake();
    changed_.notify_all();
    thread_.join();
    if (wake_ >= 0) ::close(wake_);
  }

  void push(Choice choose, std::function<void(Result)> done) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back({std::move(choose), std::move(done)});
    }
    changed_.notify_all();
  }

 private:
  struct Job {
    Choice choose;
    std::function<void(Result)> done;
  };

  void wake() {
    if (wake_ < 0) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wake_, &one, sizeof one);
  }

  void run(std::stop_token stop) {
    Display* d = XOpenDisplay(nullptr);
    if (d != nullptr) {
      window_ = XCreateSimpleWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, 0, 0);
      // Property changes tell the server's time and carry INCR transfers.
      XSelectInput(d, window_, PropertyChangeMask);
      selectionAtom_ = XInternAtom(d, selection_.c_str(), False);
      property_ = XInternAtom(d, "VELMO_SELECTION", False);
      stamp_ = XInternAtom(d, "VELMO_STAMP", False);
      targets_ = XInternAtom(d, "TARGETS", False);
      incr_ = XInternAtom(d, "INCR", False);
    }
    while (!stop.stop_requested()) {
      Job job;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, stop, [&] { return !queue_.empty(); });
        if (queue_.empty()) break;
        job = std::move(queue_.front());
        queue_.pop_front();
      }
      Result result = d != nullptr ? readOnce(d, job.choose, stop) : Result();
      if (stop.stop_requested()) break;
      job.done(std::move(result));
    }
    if (d != nullptr) {
      XDestroyWindow(d, window_);
      XCloseDisplay(d);
    }
  }

  // Waits for an event that `match` takes, until the deadline or a stop.
  template <class Match>
  std::optional<XEvent> waitFor(Display* d, Clock::time_point deadline, const std::stop_token& stop, Match match) {
    XEvent event;
    while (true) {
      while (XPending(d) > 0) {
        XNextEvent(d, &event);
        if (match(event)) return event;
      }
      if (stop.stop_requested()) return std::nullopt;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return std::nullopt;
      pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {wake_, POLLIN, 0}};
      ::poll(fds, wake_ >= 0 ? 2 : 1, static_cast<int>(left));
    }
  }

  // The server's time now, from a property change of our own window: a
  // request stamped with it is told apart from late answers to older ones.
  Time serverTime(Display* d, const std::stop_token& stop) {
    XChangeProperty(d, window_, stamp_, XA_STRING, 8, PropModeAppend, nullptr, 0);
    const auto event = waitFor(d, Clock::now() + timeout_, stop, [&](const XEvent& e) {
      return e.type == PropertyNotify && e.xproperty.window == window_ && e.xproperty.atom == stamp_;
    });
    return event ? event->xproperty.time : CurrentTime;
  }

  // Takes the whole property off our window (deleting it).
  QByteArray takeProperty(Display* d, Atom* type, int* format, unsigned long* items) {
    Atom actualType = 0;
    int actualFormat = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, window_, property_, 0, 0, False, AnyPropertyType, &actualType, &actualFormat, &count,
                           &after, &data) != Success) {
      return {};
    }
    if (data != nullptr) XFree(data);
    data = nullptr;
    const long length = static_cast<long>((after + 3) / 4);
    QByteArray bytes;
    if (XGetWindowProperty(d, window_, property_, 0, length, True, AnyPropertyType, &actualType, &actualFormat,
                           &count, &after, &data) == Success &&
        data != nullptr) {
      // Format 32 comes back as longs, whatever their size.
      const std::size_t unit = actualFormat == 32 ? sizeof(long) : static_cast<std::size_t>(actualFormat / 8);
      bytes = QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(count * unit));
    }
    if (data != nullptr) XFree(data);
    if (type) *type = actualType;
    if (format) *format = actualFormat;
    if (items) *items = count;
    return bytes;
  }

  // One target of the owner; nothing when it did not answer in time.
  std::optional<QByteArray> convert(Display* d, Atom target, const std::stop_token& stop, Atom* type = nullptr,
                                    int* format = nullptr, unsigned long* items = nullptr) {
    const Time stamp = serverTime(d, stop);
    XDeleteProperty(d, window_, property_);
    XConvertSelection(d, selectionAtom_, target, property_, window_, stamp);
    XFlush(d);
    auto event = waitFor(d, Clock::now() + timeout_, stop, [&](const XEvent& e) {
      return e.type == SelectionNotify && e.xselection.requestor == window_ && e.xselection.selection == selectionAtom_ &&
             e.xselection.target == target && (e.xselection.time == stamp || e.xselection.time == CurrentTime);
    });
    if (!event) return std::nullopt;
    if (event->xselection.property == None) return QByteArray();  // refused
    Atom actualType = 0;
    QByteArray bytes = takeProperty(d, &actualType, format, items);
    if (type) *type = actualType;
    if (actualType != incr_) return bytes;
    // Large content comes in pieces: each new value of the property is the
    // next piece, and an empty one ends it.
    QByteArray whole;
    while (true) {
      auto piece = waitFor(d, Clock::now() + timeout_, stop, [&](const XEvent& e) {
        return e.type == PropertyNotify && e.xproperty.window == window_ && e.xproperty.atom == property_ &&
               e.xproperty.state == PropertyNewValue;
      });
      if (!piece) return std::nullopt;
      Atom pieceType = 0;
      const QByteArray chunk = takeProperty(d, &pieceType, format, items);
      if (chunk.isEmpty()) break;
      whole += chunk;
    }
    if (type) *type = None;
    return whole;
  }

  Result readOnce(Display* d, const Choice& choose, const std::stop_token& stop) {
    Result result;
    result.owned = XGetSelectionOwner(d, selectionAtom_) != None;
    if (!result.owned) return result;

    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    const std::optional<QByteArray> list = convert(d, targets_, stop, &type, &format, &count);
    if (!list) {
      result.unanswered = true;
      return result;
    }
    std::vector<std::string> offered;  // atom names, in the owner's order
    if (format == 32 && count > 0) {
      std::vector<Atom> atoms(count);
      const auto* values = reinterpret_cast<const long*>(list->constData());
      for (unsigned long i = 0; i < count; ++i) atoms[i] = static_cast<Atom>(values[i]);
      std::vector<char*> names(count, nullptr);
      if (XGetAtomNames(d, atoms.data(), static_cast<int>(count), names.data()) != 0) {
        for (char* name : names) {
          if (name == nullptr) continue;
          offered.emplace_back(name);
          XFree(name);
        }
      } else {
        for (char* name : names)
          if (name != nullptr) XFree(name);
      }
    }
    auto has = [&](const std::string& name) {
      return std::find(offered.begin(), offered.end(), name) != offered.end();
    };
    for (const std::string& name : offered) {
      const std::string named = isTextAlias(name) ? "text/plain" : name;
      if (std::find(result.types.begin(), result.types.end(), named) == result.types.end())
        result.types.push_back(named);
    }

    for (const std::string& wanted : choose(result.types)) {
      if (std::find(result.types.begin(), result.types.end(), wanted) == result.types.end()) continue;
      std::string target = wanted;
      if (wanted == "text/plain") {
        for (const char* candidate : textTargets) {
          if (has(candidate)) {
            target = candidate;
            break;
          }
        }
      }
      std::optional<QByteArray> bytes = convert(d, XInternAtom(d, target.c_str(), False), stop);
      if (!bytes) {
        // Whatever is left would wait as long again.
        result.unanswered = true;
        result.entries.push_back({wanted, QByteArray()});
        break;
      }
      if (target == "STRING") *bytes = latin1ToUtf8(*bytes);
      result.entries.push_back({wanted, std::move(*bytes)});
    }
    return result;
  }

  const std::string selection_;
  const std::chrono::milliseconds timeout_;
  const int wake_;
  Window window_ = 0;
  Atom selectionAtom_ = 0;
  Atom property_ = 0;
  Atom stamp_ = 0;
  Atom targets_ = 0;
  Atom incr_ = 0;

  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::deque<Job> queue_;
  std::jthread thread_;
};

SelectionReader::SelectionReader(std::string selection, std::chrono::milliseconds timeout)
    : worker_(std::make_unique<Worker>(std::move(selection), timeout)) {}

SelectionReader::~SelectionReader() = default;

void SelectionReader::read(Choice choose, std::function<void(Result)> done) {
  worker_->push(std::move(choose), std::move(done));
}

}  // namespace velmo
