// LoginItemWriter: turns "open at login" on or off off the GUI thread (the
// autostart entry is written to disk), then calls back on the GUI thread,
// where the caller reads the real state again. The setup ignores the
// returned sentence: its switch and list show what the entry really is.
// A writer still working when it goes waits for its thread.
#pragma once

#include <QObject>
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace velmo {

class LoginItemWriter : public QObject {
  Q_OBJECT

 public:
  using Setter = std::function<std::optional<std::string>(bool on)>;

  // LaunchAtLogin::set unless given another setter.
  explicit LoginItemWriter(QObject* parent = nullptr);
  explicit LoginItemWriter(Setter setter, QObject* parent = nullptr);
  ~LoginItemWriter() override;

  // Starts the change; `done` runs on the GUI thread once it is written.
  // A change asked for while one runs waits for it.
  void set(bool on, std::function<void()> done);

 private:
  Setter setter_;
  std::jthread worker_;
};

}  // namespace velmo
