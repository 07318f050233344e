// QuitGuard: a quit the user asks for (the tray's menu, the avatar's) while
// something they made isn't saved (its disk full, its folder read-only)
// first says what isn't saved and why, and offers to try again: "Try Again"
// writes what it can and quits once everything is written (else asks again,
// saying what is still left), "Quit Anyway" quits (the quit keeps what it
// can't write in another folder, KeptUnsaved, and the next start puts it
// back), "Cancel" goes on. With everything saved it quits at once. GUI
// thread.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <string>
#include <vector>

#include "core/save_failures.h"

class QMessageBox;
class QAbstractButton;

namespace velmo {

class QuitGuard : public QObject {
  Q_OBJECT

 public:
  struct Services {
    std::function<std::vector<UnsavedFile>()> unsaved;
    std::function<std::vector<SaveFailure>()> failures;
    // Tries the failed saves again and waits for the stores (run on a
    // thread of its own).
    std::function<void()> settle;
    std::function<void()> quit;
    // Shown as "~" at the start of a folder.
    std::string home;
    // SaveFailures' and the application's own, with `settle`.
    static Services standard(std::function<void()> settle);
  };

  explicit QuitGuard(Services services, QObject* parent = nullptr);
  ~QuitGuard() override;

  // Quits, or asks first (see above). Asked again while it asks, it brings
  // the question to the front.
  void quit();

  // The question while it shows (tests).
  QMessageBox* question() const;
  QAbstractButton* tryAgainButton() const { return tryAgain_; }
  QAbstractButton* quitButton() const { return quitAnyway_; }

  // "Not saved yet: your sticky notes and a chat, as the disk that holds
  // ~/.local/share/Velmo is full."
  static std::string text(const std::vector<UnsavedFile>& unsaved, const std::vector<SaveFailure>& failures,
                          const std::string& home);
  // What the files hold, as the user knows it ("your clipboard history",
  // "a chat", "2 meetings' notes"), joined: "A, B and C".
  static std::string whatIsUnsaved(const std::vector<UnsavedFile>& unsaved);

 private:
  // `again`: a try again just failed.
  void ask(const std::vector<UnsavedFile>& unsaved, bool again);
  void tryAgain();

  Services services_;
  QPointer<QMessageBox> question_;
  QAbstractButton* tryAgain_ = nullptr;
  QAbstractButton* quitAnyway_ = nullptr;
  bool trying_ = false;
};

}  // namespace velmo
