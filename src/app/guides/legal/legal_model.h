// LegalModel: which legal document the Privacy & Legal window shows. The
// window's controller keeps it for the whole run, so the choice outlives the
// window. GUI thread.
#pragma once

#include <QObject>

#include "app/guides/legal/legal_document.h"

namespace velmo {

class LegalModel : public QObject {
  Q_OBJECT

 public:
  explicit LegalModel(QObject* parent = nullptr) : QObject(parent) {}

  LegalDocument selected() const { return selected_; }
  // Announces every assignment, also of the same document: the window then
  // shows it again from its top.
  void setSelected(LegalDocument document);

 signals:
  void selectedChanged(LegalDocument document);

 private:
  LegalDocument selected_ = LegalDocument::privacy;
};

}  // namespace velmo
