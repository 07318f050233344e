// A system tray host (trayer, XEmbed) for tests and benchmarks in the
// headless X session, ended with the object; and where an app's tray icon
// sits in it.
#pragma once

#include <sys/types.h>

#include <QPoint>
#include <memory>
#include <optional>

#include "core/process.h"

namespace velmo::test::x11 {

class TrayHost {
 public:
  // Starts trayer at the top right and waits until it manages the tray.
  TrayHost();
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
};

}  // namespace velmo::test::x11
