#include "app/look/handheld_toast.h"

#include "app/look/painting.h"

namespace velmo::HandheldToast {

void paint(QPainter& painter, const QRectF& pill) { Paint::darkPill(painter, pill); }

}  // namespace velmo::HandheldToast
