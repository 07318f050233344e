#include "app/providers/chatgpt_plan.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <exception>
#include <utility>

#include "platform/keychain.h"
#include "platform/user_defaults.h"

namespace velmo {

namespace {

class KeyringPlanStorage final : public ChatGPTAuth::Storage {
 public:
  std::optional<std::string> readSession() override { return Keychain::data(Keychain::Account::chatGPTSession); }
  std::string writeSession(std::string_view bytes) override {
    return Keychain::setData(bytes, Keychain::Account::chatGPTSession).message;
  }
  void deleteSession() override { Keychain::remove(Keychain::Account::chatGPTSession); }
  std::optional<std::string> defaultsText(std::string_view key) override {
    return UserDefaults::standard().string(key);
  }
  void setDefaultsText(std::string_view key, const std::string& value) override {
    UserDefaults::standard().set(key, value);
  }
};

}  // namespace

std::shared_ptr<ChatGPTAuth::Storage> makeKeyringPlanStorage() { return std::make_shared<KeyringPlanStorage>(); }

// Carries the sign-in's change notices from whatever thread makes them to the
// plan's thread, and forgets the plan when it goes.
struct ChatGPTPlan::Relay {
  std::mutex mutex;
  ChatGPTPlan* plan = nullptr;

  void post() {
    std::lock_guard lock(mutex);
    if (!plan) return;
    ChatGPTPlan* target = plan;
    QMetaObject::invokeMethod(target, [target] { emit target->changed(); }, Qt::QueuedConnection);
  }
};

std::shared_ptr<ChatGPTPlan> ChatGPTPlan::shared() {
  // The browser opens through xdg-open until the app has a workspace layer
  // of its own; that is the one place to change.
  static const std::shared_ptr<ChatGPTPlan> plan = [] {
    auto made = std::make_shared<ChatGPTPlan>(std::make_shared<ChatGPTAuth>(makeKeyringPlanStorage(), openWithXdgOpen));
    // Its notices belong on the GUI thread, whichever thread asked first.
    if (QCoreApplication* app = QCoreApplication::instance()) made->moveToThread(app->thread());
    return made;
  }();
  return plan;
}

ChatGPTPlan::ChatGPTPlan(std::shared_ptr<ChatGPTAuth> auth, QObject* parent)
    : QObject(parent), auth_(std::move(auth)), relay_(std::make_shared<Relay>()) {
  relay_->plan = this;
  auth_->setOnChange([relay = relay_] { relay->post(); });
  runWorker([auth = auth_](std::stop_token) { auth->load(); });
}

ChatGPTPlan::~ChatGPTPlan() {
  {
    std::lock_guard lock(relay_->mutex);
    relay_->plan = nullptr;
  }
  std::vector<Worker> workers;
  {
    std::lock_guard lock(workersMutex_);
    workers.swap(workers_);
  }
  // Each jthread is asked to stop and joined as it goes.
}

bool ChatGPTPlan::isPlanUsable() const {
  const auto current = auth_->session();
  return current && current->hasPlanScope();
}

std::string ChatGPTPlan::accessToken(std::stop_token stop) { return auth_->accessToken(std::move(stop)); }

void ChatGPTPlan::runWorker(std::function<void(std::stop_token)> work) {
  std::vector<Worker> ended;
  std::lock_guard lock(workersMutex_);
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (it->finished->load()) {
      ended.push_back(std::move(*it));
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
  auto finished = std::make_shared<std::atomic<bool>>(false);
  workers_.push_back(Worker{std::jthread([work = std::move(work), finished](std::stop_token stop) {
                              work(stop);
                              finished->store(true);
                            }),
                            finished});
  // `ended` joins threads whose work is over; they are only still returning.
}

void ChatGPTPlan::signIn(std::function<void(std::optional<std::string>)> done) {
  runWorker([this, auth = auth_, done = std::move(done)](std::stop_token stop) {
    std::optional<std::string> error;
    try {
      auth->signIn(stop);
    } catch (const std::exception& e) {
      error = e.what();
    }
    if (done) QMetaObject::invokeMethod(this, [done, error] { done(error); }, Qt::QueuedConnection);
  });
}

void ChatGPTPlan::signOut(std::function<void()> done) {
  runWorker([this, auth = auth_, done = std::move(done)](std::stop_token stop) {
    auth->signOut(stop);
    if (done) QMetaObject::invokeMethod(this, [done] { done(); }, Qt::QueuedConnection);
  });
}

}  // namespace velmo
