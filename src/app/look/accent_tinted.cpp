#include "app/look/accent_tinted.h"

#include <QVBoxLayout>

#include "app/foundation/app_settings.h"
#include "app/look/form_controls.h"

namespace velmo {

AccentTinted::AccentTinted(QWidget* content, AppSettings& settings, QWidget* parent)
    : QWidget(parent), settings_(settings), content_(content) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(content_);
  connect(&settings_, &AppSettings::useCustomAccentChanged, this, [this] { apply(); });
  connect(&settings_, &AppSettings::accentHexChanged, this, [this] { apply(); });
  apply();
}

QColor AccentTinted::tint() const { return Tint::of(this); }

void AccentTinted::apply() {
  // Without a custom accent the tint is Theme::ink, resolved per appearance
  // when it is drawn.
  Tint::set(this, settings_.accentColor());
}

}  // namespace velmo
