// A system tray host (trayer, XEmbed) for tests and benchmarks in the
// headless X session, ended with the object; and where an app's tray icon
// sits in it.
#pragma once

#include <sys/types.h>

#include <QPoint>
#include <memory>
#include <optional>
#include <vector>

#include "core/process.h"

typedef struct _XDisplay Display;

namespace velmo::test::x11 {

class TrayHost {
 public:
  // Starts trayer at the top right and waits until it manages the tray;
  // with `reservesStrip`, it keeps its strip of the screen from other
  // windows, as a desktop panel does.
  explicit TrayHost(bool reservesStrip = false);
  ~TrayHost();
  TrayHost(const TrayHost&) = delete;
  TrayHost& operator=(const TrayHost&) = delete;

  bool ready() const { return ready_; }
  pid_t pid() const;

  // The centre, in root coordinates, of a window of process `app` that the
  // host embedded (its tray icon); nothing when it has none.
  std::optional<QPoint> iconOf(pid_t app) const;

 private:
  std::unique_ptr<process::Child> child_;
  bool ready_ = false;
  // Looks are light, as a start timed by repeated looks shares the X server
  // with them: one connection for them all (a connection's set-up is work
  // for the server), and only the host's own top windows, under which it
  // embeds the icons, are looked through (a look through the whole display
  // costs two round trips a window, and an app with one framed window open
  // has hundreds of them, its frame's pieces). Looked up once.
  mutable Display* display_ = nullptr;
  mutable pid_t displayOwner_ = 0;
  mutable std::vector<unsigned long> hostWindows_;
};

}  // namespace velmo::test::x11
