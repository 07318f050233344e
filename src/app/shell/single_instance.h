// SingleInstance: one running app per user. The first `velmo` holds a lock
// file and listens on a Unix socket, both in the user's runtime folder
// ($XDG_RUNTIME_DIR, mode 0700; the socket 0600); every later `velmo` hands
// its arguments (velmo:// links) to it over that socket and ends. The socket
// takes arguments only from processes of the same user, reads at most 64
// hand-overs at once, and pauses when the process has no file left to open.
// The first also holds its data folder (VelmoFolder::claim): a later start
// with another runtime folder but the same data folder hands its arguments
// to the socket the holder names, or says which Velmo uses the folder, and
// ends.
//
//   SingleInstance instance;                     // before the QApplication
//   switch (instance.claim(arguments)) {
//     case SingleInstance::Role::forwarded: return 0;
//     case SingleInstance::Role::failed: return 1;
//     case SingleInstance::Role::primary: break;   // run the app
//   }
//   ... QApplication ...
//   instance.listen([](QStringList args) { delegate.application(args); });
#pragma once

#include <QObject>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/shell/instance_socket.h"

class QFileSystemWatcher;
class QSocketNotifier;

namespace velmo {

class SingleInstance : public QObject {
  Q_OBJECT

 public:
  enum class Role { primary, forwarded, failed };

  // The largest hand-over taken (all arguments together).
  static constexpr std::size_t maximumMessage = InstanceSocket::maximumMessage;

  // In the standard runtime folder, holding the standard data folder; or
  // in the runtime folder `folder` alone, or with the data folder
  // `dataFolder` (tests).
  explicit SingleInstance(std::optional<std::string> folder = std::nullopt, QObject* parent = nullptr);
  SingleInstance(std::string folder, std::string dataFolder, QObject* parent = nullptr);
  ~SingleInstance() override;

  // The folder of the lock and the socket: $XDG_RUNTIME_DIR, else a
  // private folder of the user's own in the temporary folder, else one in
  // the user's cache folder; nothing when none is usable (not private, not
  // the user's).
  static std::optional<std::string> runtimeFolder();
  const std::string& socketPath() const { return socketPath_; }
  const std::string& lockPath() const { return lockPath_; }

  // Takes the lock and the data folder's, or hands the arguments to the app
  // that holds either (waiting up to `wait` for it to listen). An app that
  // listens but does not take them within the hand-over's limit fails the
  // claim at once, with a line saying so; so does one that holds the data
  // folder and listens nowhere this start can reach, with a line naming it.
  // Works before any Qt application object exists.
  Role claim(const std::vector<std::string>& arguments, std::chrono::milliseconds wait = std::chrono::seconds(10));

  // The primary's side: listens on the socket; each hand-over's arguments
  // go to `received`, in order, on the GUI thread. False when the socket
  // could not be made (the app then runs without it). From then on, the data
  // folder or its lock's file removed or put back by hand is held again at
  // once (VelmoFolder::renewClaim), as the entries beside it change.
  bool listen(std::function<void(QStringList)> received);

  // The client's side alone: hands the arguments to the listener on
  // `socketPath` (InstanceSocket::forward).
  static InstanceSocket::Delivery forward(const std::string& socketPath, const std::vector<std::string>& arguments,
                                          std::chrono::milliseconds limit = InstanceSocket::handOverLimit);

  // The most hand-overs read at once; later connections wait to be accepted.
  static constexpr int handOversAtOnce = 64;
  // How long accepting pauses when the process is out of file descriptors.
  static constexpr std::chrono::milliseconds acceptPause{250};

  // Stops listening and lets the lock go, as the end of the object does
  // (for a process that ends without ending its objects).
  void release();

  // The wire form of a hand-over (InstanceSocket).
  static std::string encode(const std::vector<std::string>& arguments);
  // The arguments of a complete message; nothing while it is incomplete;
  // throws std::invalid_argument for a malformed one.
  static std::optional<std::vector<std::string>> decode(std::string_view message);

 private:
  // While the lock is ours: the data folder's too, else the hand-over to
  // the app that holds it.
  Role claimDataFolder(const std::vector<std::string>& arguments, std::chrono::steady_clock::time_point deadline);
  void keepHoldingDataFolder();
  void accept();
  // Accepts while fewer than handOversAtOnce are open and no pause is on.
  void followAccepting();

  std::string socketPath_;
  std::string lockPath_;
  std::string dataFolder_;  // "" when no data folder is held
  int lock_ = -1;
  bool holdsDataFolder_ = false;
  QFileSystemWatcher* folderWatch_ = nullptr;
  int listener_ = -1;
  QSocketNotifier* accepting_ = nullptr;
  std::function<void(QStringList)> received_;
  int open_ = 0;  // hand-overs being read
  bool paused_ = false;
};

}  // namespace velmo
