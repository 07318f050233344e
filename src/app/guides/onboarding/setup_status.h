// SetupStatus: the five facts the first-run setup shows live, re-read once a
// second while the setup is on screen: whether the chosen provider can
// answer, the three permissions (Permissions::isGranted) and whether Velmo
// opens at login. Each read is quick and never waits (no keyring, no
// network, one small file), so it runs on the GUI thread.
//
// The facts are read at creation (a new status is right at once), then by a
// 1000 ms timer; every refresh assigns all five and emits refreshed() once,
// whether anything changed or not. stop() ends the timer for good (the
// setup's view calls it when it goes off screen). GUI thread.
#pragma once

#include <QObject>
#include <QTimer>
#include <functional>

namespace velmo {

class SetupStatus : public QObject {
  Q_OBJECT

 public:
  static constexpr int kIntervalMs = 1000;

  // Where each fact comes from; the standard readers unless given others.
  struct Facts {
    std::function<bool()> aiConnected;
    std::function<bool()> accessibility;
    std::function<bool()> screenRecording;
    std::function<bool()> microphone;
    std::function<bool()> launchAtLogin;
    static Facts standard();
  };

  explicit SetupStatus(QObject* parent = nullptr);
  explicit SetupStatus(Facts facts, QObject* parent = nullptr);

  bool aiConnected() const { return aiConnected_; }
  bool accessibility() const { return accessibility_; }
  bool screenRecording() const { return screenRecording_; }
  bool microphone() const { return microphone_; }
  bool launchAtLogin() const { return launchAtLogin_; }

  // Reads the five facts again, in the order above.
  void refresh();
  // Ends the periodic refresh.
  void stop();
  bool isRunning() const { return timer_.isActive(); }
  const QTimer& timer() const { return timer_; }

  // The facts the app reads, for anything that wants them (the feature guide).
  static const Facts& standardFacts();

 signals:
  void refreshed();

 private:
  Facts facts_;
  QTimer timer_;
  bool aiConnected_ = false;
  bool accessibility_ = false;
  bool screenRecording_ = false;
  bool microphone_ = false;
  bool launchAtLogin_ = false;
};

}  // namespace velmo
