#include "app/guides/legal/legal_model.h"

namespace velmo {

void LegalModel::setSelected(LegalDocument document) {
  selected_ = document;
  emit selectedChanged(document);
}

}  // namespace velmo
