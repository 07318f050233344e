// Keychain: every secret of the app, kept as an item of the system keyring
// (the freedesktop Secret Service, through libsecret) under the attributes
// `service` ("org.velmo.app") and `account`. One item per account; saving
// again updates that item in place. Nothing secret is ever written anywhere
// else: without a reachable keyring every read comes back empty and every
// save fails with a sentence saying so.
//
// Every call here blocks its thread (the bus, an unlock prompt): they are for
// worker threads, the "--mcp" process and start-up before the QApplication
// exists. The Secret Service store refuses them on the GUI thread (a debug
// build aborts); the GUI thread reads and saves through KeychainCache.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace velmo {

// How a keyring write went. `message` is the sentence for the user when it
// failed (it never holds the secret), empty on success.
struct KeychainResult {
  bool ok = false;
  std::string message;

  static KeychainResult success() { return {true, {}}; }
  static KeychainResult failure(std::string message) { return {false, std::move(message)}; }
  explicit operator bool() const { return ok; }
};

// One item as a read found it, telling a keyring that stays locked or
// cannot be reached apart from an item that is not there.
struct ItemRead {
  enum class State {
    found,        // `bytes` holds the item
    missing,      // the keyring has no such item
    locked,       // the item is there, in a keyring that stays locked
    unreachable,  // no keyring answered: nothing is known of the item
  };
  State state = State::missing;
  std::optional<std::string> bytes;
};

// A keyring that could not be read (none reachable, locked, a refused
// unlock): not the same as an item that is not there. what() is the sentence
// for the user.
class KeychainError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The items of one keyring, addressed by service and account. The app uses
// the Secret Service implementation; tests may put another one in place.
class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // The item's bytes; nothing when there is none or it cannot be read
  // (no keyring, locked, refused).
  virtual std::optional<std::string> read(std::string_view service, std::string_view account) = 0;
  // The item's bytes, nothing when there is no such item; throws
  // KeychainError when the keyring cannot be read. Callers that write back
  // what they read use this, so an unreadable item is never taken for an
  // empty one. Stores that cannot tell the two apart read as read() does.
  virtual std::optional<std::string> readChecked(std::string_view service, std::string_view account) {
    return read(service, account);
  }
  // The item, or why there is none to read. With `unlock` a locked keyring
  // is asked to unlock the way the desktop does (it may ask for the
  // password); without, a locked item reads as locked at once. Stores that
  // cannot tell these apart read as read() does.
  virtual ItemRead readItem(std::string_view service, std::string_view account, bool unlock) {
    (void)unlock;
    auto bytes = read(service, account);
    return bytes ? ItemRead{ItemRead::State::found, std::move(bytes)} : ItemRead{};
  }
  // Whether an item exists (its secret is not read).
  virtual bool contains(std::string_view service, std::string_view account) = 0;
  // Replaces the item's bytes in place, or adds the item when there is none.
  virtual KeychainResult write(std::string_view service, std::string_view account, std::string_view bytes) = 0;
  // Removes the item; removing a missing item succeeds. An item in a locked
  // keyring is unlocked first (which may ask for the password); one that
  // stays locked, or a keyring that cannot be reached, is a failure.
  virtual KeychainResult remove(std::string_view service, std::string_view account) = 0;
};

// The Secret Service of the session bus. Every call connects afresh when the
// service was not reachable before, so a keyring started later is found.
std::shared_ptr<SecretStore> makeSecretServiceStore();

// Items in memory only, for tests.
std::shared_ptr<SecretStore> makeMemorySecretStore();

// The sentence of a read when no keyring can be reached.
inline constexpr std::string_view keyringUnreadableMessage = "The keyring can't be read right now.";

// The sentence of a save when the keyring has no default keyring and did
// not make one (its password prompt was closed or could not open).
inline constexpr std::string_view noDefaultKeyringMessage =
    "The secret wasn't saved: there is no default keyring yet, and the prompt to make one was closed. Save again "
    "to make one.";

// The sentence of a save when no keyring can be reached.
inline constexpr std::string_view noKeyringMessage =
    "No keyring is available, so the secret could not be saved. Start a keyring service (such as GNOME "
    "Keyring or KWallet) and try again.";

// The sentence of a removal when no keyring can be reached.
inline constexpr std::string_view noKeyringToRemoveFromMessage =
    "No keyring is available, so the secret could not be removed. Start a keyring service (such as GNOME "
    "Keyring or KWallet) and try again.";

class Keychain {
 public:
  static constexpr std::string_view service = "org.velmo.app";
  static constexpr std::string_view mcpAccountPrefix = "mcp-env-";

  enum class Account { openAI, openRouter, chatGPTSession };
  static constexpr std::array<Account, 3> allAccounts = {Account::openAI, Account::openRouter,
                                                         Account::chatGPTSession};
  // "openai-api-key", "openrouter-api-key", "chatgpt-session".
  static std::string_view accountName(Account account);
  // The case for one of the three names, nothing for any other text.
  static std::optional<Account> account(std::string_view name);

  static std::optional<std::string> data(Account account);
  // The item, or why there is none to read (see SecretStore::readItem).
  static ItemRead item(Account account, bool unlock);
  // Stores the bytes as they are.
  static KeychainResult setData(std::string_view bytes, Account account);
  // Trims white space and line breaks from both ends and stores the rest as
  // UTF-8 (an empty text is stored as an empty item).
  static KeychainResult set(std::string_view text, Account account);
  // Whether an item exists; the environment is not consulted.
  static bool has(Account account);
  // Removes the item; a missing item is no error.
  static KeychainResult remove(Account account);

  // The provider keys, read afresh on every call: the stored item when it is
  // UTF-8 text and not empty, else OPENAI_API_KEY / OPENROUTER_API_KEY when
  // set and not empty, else nothing.
  static std::optional<std::string> apiKey();
  static std::optional<std::string> openRouterKey();

  // The account of an MCP server's environment: "mcp-env-" and the server's
  // id in upper case; nothing when `serverID` is no UUID.
  static std::optional<std::string> mcpAccount(std::string_view serverID);
  // The server's environment variables (or HTTP headers); empty when there
  // are none, the item is not a JSON object of texts, or the keyring cannot
  // be read (for starting a server, where none is all one can do).
  static std::map<std::string, std::string> mcpEnvironment(std::string_view serverID);
  // As mcpEnvironment(), but throws KeychainError when the keyring cannot be
  // read: for an editor whose Save writes the values back.
  static std::map<std::string, std::string> readMCPEnvironment(std::string_view serverID);
  // Replaces the server's environment. The new map is written over the old
  // item in place, so a failed write keeps the old one; an empty map removes
  // the item.
  static KeychainResult setMCPEnvironment(const std::map<std::string, std::string>& environment,
                                          std::string_view serverID);

  // Whether the calling thread is the QApplication's (GUI) thread.
  static bool isGUIThread();

  // The store behind every call: the Secret Service unless replaced.
  static std::shared_ptr<SecretStore> store();
  // Puts another store in place (tests); gives the one it replaces.
  static std::shared_ptr<SecretStore> useStore(std::shared_ptr<SecretStore> store);
};

}  // namespace velmo
