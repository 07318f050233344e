#include "app/shell/quit_guard.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>
#include <algorithm>
#include <map>

#include "app/foundation/async_wait.h"
#include "app/foundation/save_notice.h"
#include "core/paths.h"

namespace velmo {

QuitGuard::Services QuitGuard::Services::standard(std::function<void()> settle) {
  Services s;
  s.unsaved = [] { return SaveFailures::shared().unsavedFiles(); };
  s.failures = [] { return SaveFailures::shared().outstanding(); };
  s.settle = std::move(settle);
  s.quit = [] { QCoreApplication::quit(); };
  s.home = paths::homeDirectory();
  return s;
}

QuitGuard::QuitGuard(Services services, QObject* parent) : QObject(parent), services_(std::move(services)) {}

QuitGuard::~QuitGuard() { delete question_; }

QMessageBox* QuitGuard::question() const { return question_; }

std::string QuitGuard::whatIsUnsaved(const std::vector<UnsavedFile>& unsaved) {
  static const std::map<std::string, std::string, std::less<>> named = {
      {"Clipboard.json", "your clipboard history"}, {"StickyNotes.json", "your sticky notes"},
      {"StickyNoteDraft.json", "the note you're writing"}, {"Memory.json", "what Velmo remembers"},
      {"Usage.json", "the usage counts"},          {"defaults.json", "your settings"}};
  std::vector<std::string> parts;
  int chats = 0;
  int meetings = 0;
  for (const UnsavedFile& file : unsaved) {
    const std::string name = paths::lastComponent(file.path);
    const std::string folder = paths::lastComponent(paths::deletingLastComponent(file.path));
    std::string part;
    if (auto found = named.find(name); found != named.end()) {
      part = found->second;
    } else if (folder == "History") {
      ++chats;
      continue;
    } else if (folder == "Meetings") {
      ++meetings;
      continue;
    } else {
      part = name;
    }
    if (std::find(parts.begin(), parts.end(), part) == parts.end()) parts.push_back(std::move(part));
  }
  if (chats > 0) parts.push_back(chats == 1 ? "a chat" : std::to_string(chats) + " chats");
  if (meetings > 0) parts.push_back(meetings == 1 ? "a meeting's notes" : std::to_string(meetings) + " meetings' notes");
  std::string joined;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) joined += i + 1 == parts.size() ? " and " : ", ";
    joined += parts[i];
  }
  return joined;
}

std::string QuitGuard::text(const std::vector<UnsavedFile>& unsaved, const std::vector<SaveFailure>& failures,
                            const std::string& home) {
  const std::string why = SaveNotice::reason(failures, home);
  return "Not saved yet: " + whatIsUnsaved(unsaved) + (why.empty() ? "." : ", as " + why + ".");
}

void QuitGuard::quit() {
  if (trying_) return;  // it asks again, or quits, once the try is over
  if (question_) {
    question_->raise();
    question_->activateWindow();
    return;
  }
  const std::vector<UnsavedFile> unsaved = services_.unsaved ? services_.unsaved() : std::vector<UnsavedFile>{};
  if (unsaved.empty()) {
    services_.quit();
    return;
  }
  ask(unsaved, false);
}

void QuitGuard::ask(const std::vector<UnsavedFile>& unsaved, bool again) {
  auto* question = new QMessageBox;
  question_ = question;
  question->setAttribute(Qt::WA_DeleteOnClose);
  question->setIcon(QMessageBox::Warning);
  question->setWindowTitle(QStringLiteral("Quit Velmo"));
  question->setText(QString::fromStdString(text(unsaved, services_.failures(), services_.home)));
  question->setInformativeText(
      QString::fromStdString(std::string(again ? "Trying again didn't save them. " : "") +
                             "Try again once there's room, or quit anyway: Velmo then keeps them in another folder "
                             "of yours and puts them back when it next starts."));
  tryAgain_ = question->addButton(QStringLiteral("Try Again"), QMessageBox::AcceptRole);
  quitAnyway_ = question->addButton(QStringLiteral("Quit Anyway"), QMessageBox::DestructiveRole);
  question->addButton(QMessageBox::Cancel);
  question->setDefaultButton(static_cast<QPushButton*>(tryAgain_));
  question->setEscapeButton(QMessageBox::Cancel);
  connect(question, &QMessageBox::buttonClicked, this, [this](QAbstractButton* button) {
    if (button == tryAgain_) {
      tryAgain();
    } else if (button == quitAnyway_) {
      services_.quit();
    }
  });
  question->show();
  question->raise();
  question->activateWindow();
}

void QuitGuard::tryAgain() {
  if (trying_) return;
  trying_ = true;
  QPointer<QuitGuard> self(this);
  runDetached([self, settle = services_.settle] {
    if (settle) settle();
    postToGui([self] {
      if (!self) return;
      self->trying_ = false;
      const std::vector<UnsavedFile> unsaved =
          self->services_.unsaved ? self->services_.unsaved() : std::vector<UnsavedFile>{};
      if (unsaved.empty()) {
        self->services_.quit();
      } else {
        self->ask(unsaved, true);
      }
    });
  });
}

}  // namespace velmo
