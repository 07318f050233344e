// ChatGPTPlan: the app's one ChatGPT-plan sign-in. It puts the core's
// ChatGPTAuth on the keyring (the session) and the user defaults (the client
// and host ids), gives provider access the plan's access token, and runs the
// sign-in and sign-out of the settings on worker threads, reporting back on
// its own (GUI) thread. Nothing here touches the keyring on the GUI thread:
// the stored session is read by a worker when the plan is made, and until
// then the plan reads as not usable.
#pragma once

#include <QObject>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "app/providers/provider_access.h"
#include "core/chatgpt_auth.h"

namespace velmo {

// The keyring item "chatgpt-session" and the user defaults of the app, as
// the sign-in keeps them.
std::shared_ptr<ChatGPTAuth::Storage> makeKeyringPlanStorage();

class ChatGPTPlan final : public QObject, public PlanSignIn {
  Q_OBJECT

 public:
  // The app's plan, made on first use over the keyring and living on the GUI
  // thread, with the browser opened through xdg-open.
  static std::shared_ptr<ChatGPTPlan> shared();

  // Starts reading the stored session on a worker.
  explicit ChatGPTPlan(std::shared_ptr<ChatGPTAuth> auth, QObject* parent = nullptr);
  // Stops the sign-in or sign-out in progress and waits for its worker.
  ~ChatGPTPlan() override;

  ChatGPTAuth& auth() { return *auth_; }
  std::optional<ChatGPTAuth::Session> session() const { return auth_->session(); }
  bool isSigningIn() const { return auth_->isSigningIn(); }
  bool isLoaded() const { return auth_->isLoaded(); }

  // A session exists and its scopes contain "chatgpt.tokens.use.direct".
  bool isPlanUsable() const override;
  // Waits: call it on a worker.
  std::string accessToken(std::stop_token stop) override;

  // Runs a sign-in on a worker; `done` gets, on this object's thread, nothing
  // when it succeeded (or another one was already running) and the error's
  // sentence when it failed.
  void signIn(std::function<void(std::optional<std::string> error)> done = {});
  // Signs out on a worker; `done` runs on this object's thread afterwards.
  void signOut(std::function<void()> done = {});

 signals:
  // The session, the sign-in state or the loading changed.
  void changed();

 private:
  struct Relay;
  void runWorker(std::function<void(std::stop_token)> work);

  std::shared_ptr<ChatGPTAuth> auth_;
  std::shared_ptr<Relay> relay_;
  std::mutex workersMutex_;
  struct Worker {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };
  std::vector<Worker> workers_;
};

}  // namespace velmo
