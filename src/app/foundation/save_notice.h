// SaveNotice: what the user is told when Velmo's files can't be written (a
// full disk, a read-only folder): a toast, once while it lasts, that names
// the folder and the reason; meanwhile every store tries its failed saves
// again now and then (SaveFailures::retryAll), and the toast goes once
// every file is written again. A user's own action that could not be saved
// (a note stuck from another app) shows it again (remind). GUI thread.
#pragma once

#include <QObject>
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/save_failures.h"

class QTimer;

namespace velmo {

class SaveNotice : public QObject {
  Q_OBJECT

 public:
  struct Services {
    // Shows the text in the toast, whole, until it is withdrawn or replaced.
    std::function<void(const QString& text)> show;
    // Hides the toast if it still shows `text`.
    std::function<void(const QString& text)> withdraw;
    std::chrono::milliseconds retryEvery{std::chrono::seconds(30)};
    // Shown as "~" at the start of a folder.
    std::string home;
    static Services standard();
  };

  // Listens to SaveFailures::shared(); made by the shell as the app starts.
  static SaveNotice& shared();
  // Listens to `failures` until it goes.
  SaveNotice(SaveFailures& failures, Services services, QObject* parent = nullptr);
  ~SaveNotice() override;

  // Shows the toast again while something is not written; false when
  // everything is.
  bool remind();
  const std::vector<SaveFailure>& outstanding() const { return outstanding_; }

  // The toast's text: "Not saved yet: the disk that holds
  // ~/.local/share/Velmo is full. Velmo tries again when there's room, and
  // as it quits.", and the
  // like for a read-only folder, one Velmo may not write in, or another
  // reason. Names every folder with a file not written, the reason of the
  // first.
  static std::string text(const std::vector<SaveFailure>& failures, const std::string& home);
  // Why they were not written, as the toast says it: "the disk that holds
  // ~/.local/share/Velmo is full", "~/x is on a read-only disk", "Velmo may
  // not write in ~/x", "Velmo couldn't write in ~/x (<reason>)"; empty for
  // none.
  static std::string reason(const std::vector<SaveFailure>& failures, const std::string& home);

 private:
  void update(std::vector<SaveFailure> outstanding);
  void show();

  SaveFailures& failures_;
  std::uint64_t listener_ = 0;
  Services services_;
  QTimer* retry_ = nullptr;
  std::vector<SaveFailure> outstanding_;
  // The folders and kinds of failure the user was told of since everything
  // was last written.
  std::set<std::pair<std::string, int>> told_;
  QString shown_;
};

}  // namespace velmo
