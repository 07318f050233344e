// FileChooser::make: Qt's own file dialog for a page, made but not yet open,
// so the caller can start it somewhere first. It is window-modal on the
// page's window, deletes itself when it closes, and shows only folders when
// it chooses folders. `accepted` runs with the chosen paths when the user
// accepts, never after `page` is gone; a cancel runs nothing.
//
//   if (dialog_) return;  // one at a time
//   dialog_ = FileChooser::make(this, QFileDialog::Directory, [this](const QStringList& chosen) { ... });
//   dialog_->setDirectory(start);
//   dialog_->open();
#pragma once

#include <QFileDialog>
#include <QStringList>
#include <functional>

class QWidget;

namespace velmo::FileChooser {

QFileDialog* make(QWidget* page, QFileDialog::FileMode mode, std::function<void(const QStringList&)> accepted);

}  // namespace velmo::FileChooser
