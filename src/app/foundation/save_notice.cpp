#include "app/foundation/save_notice.h"

#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <cerrno>

#include "app/foundation/async_wait.h"
#include "app/foundation/toast.h"
#include "core/paths.h"

namespace velmo {

namespace {

enum class Trouble { full, readOnly, forbidden, other };

Trouble troubleOf(const SaveFailure& failure) {
  switch (failure.code) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return Trouble::full;
    case EROFS:
      return Trouble::readOnly;
    case EACCES:
    case EPERM:
      return Trouble::forbidden;
    default:
      return Trouble::other;
  }
}

std::string shownFolder(const std::string& path, const std::string& home) {
  const std::string folder = paths::deletingLastComponent(path);
  if (!home.empty() && home != "/" && folder.starts_with(home + "/")) return "~" + folder.substr(home.size());
  if (!home.empty() && folder == home) return "~";
  return folder;
}

}  // namespace

SaveNotice::Services SaveNotice::Services::standard() {
  Services s;
  s.show = [](const QString& text) {
    Toast::shared().showWhole(text, QStringLiteral("exclamationmark.triangle"));
  };
  s.withdraw = [](const QString& text) {
    Toast& toast = Toast::shared();
    if (toast.isShowing() && toast.model().text == text) toast.hide();
  };
  s.home = paths::homeDirectory();
  return s;
}

SaveNotice& SaveNotice::shared() {
  static SaveNotice* notice = new SaveNotice(SaveFailures::shared(), Services::standard());
  return *notice;
}

SaveNotice::SaveNotice(SaveFailures& failures, Services services, QObject* parent)
    : QObject(parent), failures_(failures), services_(std::move(services)), retry_(new QTimer(this)) {
  retry_->setInterval(services_.retryEvery);
  connect(retry_, &QTimer::timeout, this, [this] { failures_.retryAll(); });
  QPointer<SaveNotice> self(this);
  // Heard on the writers' threads.
  listener_ = failures_.addListener([self](const std::vector<SaveFailure>& outstanding) {
    postToGui([self, outstanding] {
      if (self) self->update(outstanding);
    });
  });
}

SaveNotice::~SaveNotice() { failures_.removeListener(listener_); }

namespace {

// The folders of the files not written, as the notice names them: "A",
// "A and B", "A, B and C".
std::string folderList(const std::vector<SaveFailure>& failures, const std::string& home, bool& several) {
  std::vector<std::string> folders;
  for (const SaveFailure& failure : failures) {
    std::string folder = shownFolder(failure.path, home);
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(std::move(folder));
  }
  std::string where;
  for (std::size_t i = 0; i < folders.size(); ++i) {
    if (i > 0) where += i + 1 == folders.size() ? " and " : ", ";
    where += folders[i];
  }
  several = folders.size() > 1;
  return where;
}

}  // namespace

std::string SaveNotice::reason(const std::vector<SaveFailure>& failures, const std::string& home) {
  if (failures.empty()) return {};
  bool several = false;
  const std::string where = folderList(failures, home, several);
  const SaveFailure& first = failures.front();
  switch (troubleOf(first)) {
    case Trouble::full:
      return "the disk that holds " + where + " is full";
    case Trouble::readOnly:
      return where + (several ? " are" : " is") + " on a read-only disk";
    case Trouble::forbidden:
      return "Velmo may not write in " + where;
    case Trouble::other:
      break;
  }
  return "Velmo couldn't write in " + where + " (" + first.reason + ")";
}

std::string SaveNotice::text(const std::vector<SaveFailure>& failures, const std::string& home) {
  if (failures.empty()) return {};
  const std::string why = reason(failures, home);
  switch (troubleOf(failures.front())) {
    case Trouble::full:
      return "Not saved yet: " + why + ". Velmo tries again when there's room, and as it quits.";
    case Trouble::readOnly:
    case Trouble::forbidden:
      return "Nothing can be saved: " + why + ". Velmo tries again now and then, and as it quits.";
    case Trouble::other:
      break;
  }
  return "Not saved yet: " + why + ". Velmo tries again now and then, and as it quits.";
}

void SaveNotice::update(std::vector<SaveFailure> outstanding) {
  outstanding_ = std::move(outstanding);
  if (outstanding_.empty()) {
    retry_->stop();
    told_.clear();
    if (!shown_.isEmpty() && services_.withdraw) services_.withdraw(shown_);
    shown_.clear();
    return;
  }
  if (!retry_->isActive()) retry_->start();
  // Told once: again only for a folder or a kind of trouble not told yet.
  bool news = false;
  for (const SaveFailure& failure : outstanding_) {
    const auto key = std::make_pair(paths::deletingLastComponent(failure.path), int(troubleOf(failure)));
    news = told_.insert(key).second || news;
  }
  if (news) show();
}

void SaveNotice::show() {
  shown_ = QString::fromStdString(text(outstanding_, services_.home));
  if (services_.show) services_.show(shown_);
}

bool SaveNotice::remind() {
  if (outstanding_.empty()) return false;
  show();
  return true;
}

}  // namespace velmo
