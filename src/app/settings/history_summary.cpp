#include "app/settings/history_summary.h"

#include <QHBoxLayout>
#include <QMessageBox>
#include <QPushButton>

#include "app/history/history_library.h"
#include "app/look/form_controls.h"
#include "app/look/key_button.h"
#include "app/foundation/desktop_links.h"

namespace velmo {

HistorySummary::HistorySummary(HistoryLibrary* library, QWidget* parent)
    : QWidget(parent), library_(library ? *library : HistoryLibrary::shared()) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  count_ = new CaptionLabel;
  count_->setWordWrap(false);
  show_ = new KeyButton(QStringLiteral("Show in File Manager"));
  clear_ = new KeyButton(QStringLiteral("Clear History…"));
  layout->addWidget(count_, 0, Qt::AlignVCenter);
  layout->addStretch(1);
  layout->addWidget(show_, 0, Qt::AlignVCenter);
  layout->addWidget(clear_, 0, Qt::AlignVCenter);
  connect(show_, &QAbstractButton::clicked, this, &HistorySummary::showFolder);
  connect(clear_, &QAbstractButton::clicked, this, &HistorySummary::askToClear);
  connect(&library_, &HistoryLibrary::recordsChanged, this, &HistorySummary::refresh);
  refresh();
}

QString HistorySummary::countText(std::size_t count) {
  if (count == 1) return QStringLiteral("1 saved chat");
  return QString::number(count) + QStringLiteral(" saved chats");
}

void HistorySummary::refresh() {
  const std::size_t count = library_.records().size();
  count_->setText(countText(count));
  show_->setEnabled(count > 0);
  clear_->setEnabled(count > 0);
}

void HistorySummary::showFolder() { openWithDesktop(library_.directory()); }

void HistorySummary::askToClear() {
  if (confirmation_) return;
  auto* box = new QMessageBox(window());
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setTextFormat(Qt::PlainText);
  box->setIcon(QMessageBox::Warning);
  box->setWindowTitle(confirmTitle);
  box->setText(confirmTitle);
  box->setInformativeText(confirmMessage);
  QPushButton* destroy = box->addButton(deleteAllTitle, QMessageBox::DestructiveRole);
  box->addButton(QMessageBox::Cancel);
  box->setDefaultButton(QMessageBox::Cancel);
  box->setWindowModality(Qt::WindowModal);
  connect(destroy, &QAbstractButton::clicked, this, &HistorySummary::deleteAll);
  confirmation_ = box;
  box->open();
}

void HistorySummary::deleteAll() { library_.deleteAll(); }

}  // namespace velmo
