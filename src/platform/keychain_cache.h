// KeychainCache: the GUI thread's view of the keyring. libsecret calls may
// wait on the bus or show an unlock prompt, so none of them runs on the GUI
// thread: a worker reads the app's items once at start, again after every
// save or removal made here, and again whenever the Secret Service announces
// a change (an item created, changed or deleted, a collection locked or
// unlocked). The GUI thread reads the cache synchronously; saves and removals
// run on the worker and their results come back as queued calls.
//
// Only the first read and unlock() ask a locked keyring to unlock (one
// prompt for all the items: after a refusal the others are not asked for);
// the other reads take a locked item as locked, so that locking the keyring
// never brings up a prompt. A locked item is told apart from no item
// (isLocked()). A read that reaches no keyring at all changes nothing: what
// was read before stays.
//
// Until the first read is done, isLoaded() is false and the cache knows only
// the environment: apiKey() and openRouterKey() give OPENAI_API_KEY and
// OPENROUTER_API_KEY, and has() is false. Callers that must tell "no key"
// from "not read yet" ask isLoaded() and listen to changed().
#pragma once

#include <QObject>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/keychain.h"

namespace velmo {

// What a read of a server's environment found: the values, or nothing and
// the sentence saying why when the keyring could not be read.
struct MCPEnvironmentRead {
  std::optional<std::map<std::string, std::string>> environment;
  std::string message;
};

class KeychainCache : public QObject {
  Q_OBJECT

 public:
  using Done = std::function<void(KeychainResult)>;

  // The app's one cache. It lives on the GUI thread whichever thread asks
  // first, and starts reading at once.
  static KeychainCache& shared();

  // A cache that starts reading the current Keychain store at once (tests
  // make their own).
  explicit KeychainCache(QObject* parent = nullptr);
  // As stop().
  ~KeychainCache() override;
  // Waits for the calls asked so far (a key saved just before quitting is
  // kept), then ends the worker; later calls are dropped. The shared cache
  // stops so as the application object goes, so no keyring call is still
  // running while the process tears down.
  void stop();

  bool isLoaded() const { return loaded_; }
  // The item's bytes as last read; nothing when there is none (or not read yet).
  std::optional<std::string> data(Keychain::Account account) const;
  bool has(Keychain::Account account) const;
  // The account's item is there, in a keyring that stayed locked: not read.
  bool isLocked(Keychain::Account account) const;
  // As Keychain::apiKey() and Keychain::openRouterKey(), from the cache: the
  // stored item when it is UTF-8 text and not empty, else the variable.
  std::optional<std::string> apiKey() const;
  std::optional<std::string> openRouterKey() const;

  // Saves on the worker, then reads the item again; `done` runs on this
  // object's thread after the cache holds the new state.
  void set(std::string text, Keychain::Account account, Done done = {});
  void setData(std::string bytes, Keychain::Account account, Done done = {});
  void remove(Keychain::Account account, Done done = {});
  // The MCP environments are not cached: read and written on the worker.
  void mcpEnvironment(std::string serverID, std::function<void(MCPEnvironmentRead)> done);
  void setMCPEnvironment(std::map<std::string, std::string> environment, std::string serverID, Done done = {});
  // Items of the app's service under other accounts (the mail account's
  // password): written and looked up on the worker, never cached or read
  // back here. `found` runs on this object's thread.
  void setItem(std::string account, std::string bytes, Done done = {});
  void hasItem(std::string account, std::function<void(bool)> found);
  // Reads every item again; `done` runs once the cache holds what was read.
  void reload(std::function<void()> done = {});
  // Asks the keyring to unlock the items it keeps locked (it may ask for the
  // password) and reads them; `done` runs once the cache holds what was
  // read, with whether any item is still locked.
  void unlock(std::function<void(bool stillLocked)> done = {});

 signals:
  // After every read that was delivered (the first one included).
  void changed();

 private slots:
  void onSecretServiceSignal();

 private:
  using Items = std::array<ItemRead, Keychain::allAccounts.size()>;
  class Worker;

  void post(std::function<void()> job);
  // Worker thread: reads every item and hands them to the GUI thread;
  // `done` follows there once they are in. With `unlock`, a locked keyring
  // is asked to unlock once.
  void readAll(bool unlock, std::function<void()> done = {});
  void subscribe();

  bool loaded_ = false;
  Items items_;
  bool reloadQueued_ = false;
  std::unique_ptr<Worker> worker_;
};

}  // namespace velmo
