#include "platform/keychain_cache.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QMetaObject>
#include <QPointer>
#include <QString>
#include <cstdlib>

#include "core/backends.h"
#include "core/job_thread.h"
#include "core/log.h"
#include "platform/environment_value.h"
#include "core/text.h"

namespace velmo {

// The keyring calls, in the order they were asked, on a thread that runs
// only while there are calls: after the read at start it ends.
class KeychainCache::Worker : public JobThread {
 public:
  Worker() : JobThread("velmo.keyring") {}
};

namespace {

std::size_t indexOf(Keychain::Account account) {
  for (std::size_t i = 0; i < Keychain::allAccounts.size(); ++i) {
    if (Keychain::allAccounts[i] == account) return i;
  }
  return 0;
}

}  // namespace

KeychainCache& KeychainCache::shared() {
  static KeychainCache* instance = [] {
    auto* cache = new KeychainCache();
    // Readers and the queued results live on the GUI thread, whichever
    // thread asked first.
    if (QCoreApplication* app = QCoreApplication::instance()) {
      cache->moveToThread(app->thread());
      qAddPostRoutine([] { KeychainCache::shared().stop(); });
    }
    return cache;
  }();
  return *instance;
}

KeychainCache::KeychainCache(QObject* parent) : QObject(parent), worker_(std::make_unique<Worker>()) {
  post([this] {
    subscribe();
    readAll(true);
  });
}

KeychainCache::~KeychainCache() { stop(); }

void KeychainCache::stop() { worker_.reset(); }

void KeychainCache::post(std::function<void()> job) {
  if (worker_) worker_->post(std::move(job));
}

void KeychainCache::readAll(bool unlock, std::function<void()> done) {
  Items items;
  for (std::size_t i = 0; i < items.size(); ++i) {
    items[i] = Keychain::item(Keychain::allAccounts[i], unlock);
    // One unlock prompt a read: the user who refused it is not asked again
    // for the next item.
    if (items[i].state == ItemRead::State::locked) unlock = false;
  }
  QMetaObject::invokeMethod(
      this,
      [this, items = std::move(items), done = std::move(done)]() mutable {
        for (std::size_t i = 0; i < items.size(); ++i) {
          if (items[i].state != ItemRead::State::unreachable) items_[i] = std::move(items[i]);
        }
        loaded_ = true;
        reloadQueued_ = false;
        emit changed();
        if (done) done();
      },
      Qt::QueuedConnection);
}

void KeychainCache::subscribe() {
  // Without an application object there is no event loop to deliver to.
  if (QCoreApplication::instance() == nullptr) return;
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  // Any change of an item or of a collection's lock may change what we can
  // read; the members carry object paths that say nothing we need.
  static const char* const collectionSignals[] = {"ItemCreated", "ItemChanged", "ItemDeleted"};
  static const char* const serviceSignals[] = {"CollectionCreated", "CollectionChanged", "CollectionDeleted"};
  const QString service = QStringLiteral("org.freedesktop.secrets");
  bool subscribed = false;
  for (const char* name : collectionSignals) {
    subscribed |= bus.connect(service, QString(), QStringLiteral("org.freedesktop.Secret.Collection"),
                              QString::fromLatin1(name), this, SLOT(onSecretServiceSignal()));
  }
  for (const char* name : serviceSignals) {
    subscribed |= bus.connect(service, QStringLiteral("/org/freedesktop/secrets"),
                              QStringLiteral("org.freedesktop.Secret.Service"), QString::fromLatin1(name), this,
                              SLOT(onSecretServiceSignal()));
  }
  if (!subscribed) logLine("keyring changes will not be noticed: no subscription to the Secret Service");
}

void KeychainCache::onSecretServiceSignal() {
  // A burst of signals (a save is several) makes one read.
  if (reloadQueued_) return;
  reloadQueued_ = true;
  post([this] { readAll(false); });
}

void KeychainCache::reload(std::function<void()> done) {
  reloadQueued_ = true;
  post([this, done = std::move(done)] { readAll(false, done); });
}

void KeychainCache::unlock(std::function<void(bool stillLocked)> done) {
  post([this, done = std::move(done)] {
    readAll(true, [this, done] {
      if (!done) return;
      bool locked = false;
      for (Keychain::Account account : Keychain::allAccounts) locked |= isLocked(account);
      done(locked);
    });
  });
}

std::optional<std::string> KeychainCache::data(Keychain::Account account) const {
  const ItemRead& item = items_[indexOf(account)];
  return item.state == ItemRead::State::found ? item.bytes : std::nullopt;
}

bool KeychainCache::has(Keychain::Account account) const {
  return items_[indexOf(account)].state == ItemRead::State::found;
}

bool KeychainCache::isLocked(Keychain::Account account) const {
  return items_[indexOf(account)].state == ItemRead::State::locked;
}

std::optional<std::string> KeychainCache::apiKey() const {
  const auto stored = data(Keychain::Account::openAI);
  if (stored && !stored->empty() && text::isValidUTF8(*stored)) return stored;
  return environmentValue(provider::keyVariable(Provider::openAI));
}

std::optional<std::string> KeychainCache::openRouterKey() const {
  const auto stored = data(Keychain::Account::openRouter);
  if (stored && !stored->empty() && text::isValidUTF8(*stored)) return stored;
  return environmentValue(provider::keyVariable(Provider::openRouter));
}

void KeychainCache::set(std::string text, Keychain::Account account, Done done) {
  setData(std::string(text::trim(text)), account, std::move(done));
}

void KeychainCache::setData(std::string bytes, Keychain::Account account, Done done) {
  post([this, bytes = std::move(bytes), account, done = std::move(done)] {
    KeychainResult result = Keychain::setData(bytes, account);
    readAll(false, [done, result] {  // `done` sees the new state
      if (done) done(result);
    });
  });
}

void KeychainCache::remove(Keychain::Account account, Done done) {
  post([this, account, done = std::move(done)] {
    KeychainResult result = Keychain::remove(account);
    readAll(false, [done, result] {
      if (done) done(result);
    });
  });
}

void KeychainCache::mcpEnvironment(std::string serverID, std::function<void(MCPEnvironmentRead)> done) {
  post([this, serverID = std::move(serverID), done = std::move(done)] {
    MCPEnvironmentRead read;
    try {
      read.environment = Keychain::readMCPEnvironment(serverID);
    } catch (const KeychainError& error) {
      read.message = error.what();
    }
    QMetaObject::invokeMethod(
        this,
        [done, read = std::move(read)] {
          if (done) done(read);
        },
        Qt::QueuedConnection);
  });
}

void KeychainCache::setItem(std::string account, std::string bytes, Done done) {
  post([this, account = std::move(account), bytes = std::move(bytes), done = std::move(done)] {
    KeychainResult result = Keychain::store()->write(Keychain::service, account, bytes);
    QMetaObject::invokeMethod(
        this,
        [done, result] {
          if (done) done(result);
        },
        Qt::QueuedConnection);
  });
}

void KeychainCache::hasItem(std::string account, std::function<void(bool)> found) {
  post([this, account = std::move(account), found = std::move(found)] {
    const bool exists = Keychain::store()->contains(Keychain::service, account);
    QMetaObject::invokeMethod(
        this,
        [found, exists] {
          if (found) found(exists);
        },
        Qt::QueuedConnection);
  });
}

void KeychainCache::setMCPEnvironment(std::map<std::string, std::string> environment, std::string serverID,
                                      Done done) {
  post([this, environment = std::move(environment), serverID = std::move(serverID), done = std::move(done)] {
    KeychainResult result = Keychain::setMCPEnvironment(environment, serverID);
    QMetaObject::invokeMethod(
        this,
        [done, result] {
          if (done) done(result);
        },
        Qt::QueuedConnection);
  });
}

}  // namespace velmo
