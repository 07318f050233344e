#include "app/look/file_chooser.h"

#include <QPointer>
#include <QWidget>

namespace velmo::FileChooser {

QFileDialog* make(QWidget* page, QFileDialog::FileMode mode, std::function<void(const QStringList&)> accepted) {
  auto* dialog = new QFileDialog(page->window());
  dialog->setOption(QFileDialog::DontUseNativeDialog);
  if (mode == QFileDialog::Directory) dialog->setOption(QFileDialog::ShowDirsOnly);
  dialog->setFileMode(mode);
  dialog->setWindowModality(Qt::WindowModal);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  QPointer<QWidget> alive = page;
  QObject::connect(dialog, &QFileDialog::finished, page,
                   [alive, dialog, accepted = std::move(accepted)](int result) {
                     if (!alive || result != QDialog::Accepted) return;
                     accepted(dialog->selectedFiles());
                   });
  return dialog;
}

}  // namespace velmo::FileChooser
