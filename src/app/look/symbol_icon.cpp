#include "app/look/symbol_icon.h"

#include <QPainter>
#include <QHash>
#include <QImage>
#include <QPainterPath>
#include <QRawFont>
#include <QSet>
#include <algorithm>
#include <cmath>
#include <numbers>
#include <mutex>
#include <string>

#include "app/look/fonts.h"
#include "core/log.h"

namespace velmo {

namespace {

// A Material glyph is drawn on a 24-unit grid with a 20-unit live area; at
// 1.2 times the text size its live area matches the height of a symbol set
// beside that text.
constexpr qreal kBoxScale = 1.2;

// Extra outline, as a share of the box side, that stands in for the bolder
// weights the icon font does not have.
qreal weightStroke(QFont::Weight weight, qreal side) {
  if (weight >= QFont::Bold) return side * 0.05;
  if (weight >= QFont::DemiBold) return side * 0.035;
  if (weight >= QFont::Medium) return side * 0.015;
  return 0;
}

// Our own shapes, on a unit square centred at 0.
void paintShape(QPainter& p, std::string_view name, const QRectF& box, const QColor& color, QFont::Weight weight) {
  const qreal s = std::min(box.width(), box.height());
  const QPointF c = box.center();
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  if (name == "asterisk") {
    // Three strokes through the centre, six arms.
    QPen pen(color, s * (0.11 + weightStroke(weight, 1)), Qt::SolidLine, Qt::RoundCap);
    p.setPen(pen);
    const qreal r = s * 0.36;
    for (int i = 0; i < 3; ++i) {
      const qreal a = std::numbers::pi / 2 + i * std::numbers::pi / 3;
      const QPointF d(r * std::cos(a), r * std::sin(a));
      p.drawLine(c - d, c + d);
    }
  } else if (name == "sparkle") {
    // A four-pointed star with concave sides.
    const qreal r = s * 0.42;
    const qreal k = r * 0.16;
    QPainterPath path(QPointF(c.x(), c.y() - r));
    path.quadTo(QPointF(c.x() + k, c.y() - k), QPointF(c.x() + r, c.y()));
    path.quadTo(QPointF(c.x() + k, c.y() + k), QPointF(c.x(), c.y() + r));
    path.quadTo(QPointF(c.x() - k, c.y() + k), QPointF(c.x() - r, c.y()));
    path.quadTo(QPointF(c.x() - k, c.y() - k), QPointF(c.x(), c.y() - r));
    p.setPen(weightStroke(weight, s) > 0 ? QPen(color, weightStroke(weight, s)) : Qt::NoPen);
    p.setBrush(color);
    p.drawPath(path);
  } else if (name == "equal") {
    const qreal w = s * 0.56;
    const qreal h = s * (0.09 + weightStroke(weight, 1));
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawRoundedRect(QRectF(c.x() - w / 2, c.y() - s * 0.14 - h / 2, w, h), h / 2, h / 2);
    p.drawRoundedRect(QRectF(c.x() - w / 2, c.y() + s * 0.14 - h / 2, w, h), h / 2, h / 2);
  }
  p.restore();
}

void paintPlaceholder(QPainter& p, const QRectF& box, const QColor& color) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  const qreal s = std::min(box.width(), box.height());
  QPen pen(color, std::max<qreal>(1.0, s * 0.07), Qt::DashLine);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  const QRectF square(box.center().x() - s * 0.4, box.center().y() - s * 0.4, s * 0.8, s * 0.8);
  p.drawRect(square);
  QFont font = Fonts::system(s * 0.6, QFont::Bold);
  p.setFont(font);
  p.setPen(color);
  p.drawText(square, Qt::AlignCenter, QStringLiteral("?"));
  p.restore();
}

void logUnknown(std::string_view name) {
  static QSet<QString> logged;
  const QString key = QString::fromUtf8(name.data(), qsizetype(name.size()));
  if (logged.contains(key)) return;
  logged.insert(key);
  logLine("no symbol named \"" + std::string(name) + "\"; drawing a placeholder");
}

// Draws a Material glyph with its baseline's start at the origin: as a path,
// so it can be thickened for the bolder weights.
void drawGlyph(QPainter& painter, char16_t codePoint, qreal side, const QColor& color, QFont::Weight weight) {
  QPainterPath path;
  path.addText(0, 0, Fonts::symbols(side), QString(QChar(codePoint)));
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(color);
  const qreal stroke = weightStroke(weight, side);
  painter.setPen(stroke > 0 ? QPen(color, stroke, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin) : QPen(Qt::NoPen));
  painter.drawPath(path);
}

// Room, in device pixels, around a glyph's box in its picture for the ink
// that leaves the box (the thickening, the antialiased edge).
constexpr int kGlyphMargin = 3;

// A glyph drawn as SymbolIcon::paint draws it, in a picture whose pixel
// (kGlyphMargin, kGlyphMargin) is where the box's top left falls, less
// `quarterX` and `quarterY` quarters of a device pixel. Outlining and
// thickening a glyph costs far more than copying it, and a window draws the
// same few symbols at every paint: each picture is made once.
QImage glyphPicture(char16_t codePoint, qreal side, const QColor& color, QFont::Weight weight, qreal ratio,
                    int quarterX, int quarterY) {
  const QString key = QStringLiteral("%1/%2/%3/%4/%5/%6/%7")
                          .arg(int(codePoint))
                          .arg(side)
                          .arg(quint64(color.rgba64()))
                          .arg(int(weight))
                          .arg(ratio)
                          .arg(quarterX)
                          .arg(quarterY);
  static std::mutex lock;
  static QHash<QString, QImage> pictures;
  const std::lock_guard hold(lock);
  if (const auto found = pictures.constFind(key); found != pictures.constEnd()) return *found;
  // Colours that come and go (an animation's every step) would each leave a
  // picture: past a bound the pictures start again.
  if (pictures.size() >= 512) pictures.clear();
  const int extent = int(std::ceil(side * ratio)) + 2 * kGlyphMargin + 1;
  QImage picture(extent, extent, QImage::Format_ARGB32_Premultiplied);
  picture.fill(Qt::transparent);
  picture.setDevicePixelRatio(ratio);
  QPainter p(&picture);
  p.translate((QPointF(kGlyphMargin, kGlyphMargin) + QPointF(quarterX, quarterY) / 4) / ratio + QPointF(0, side));
  drawGlyph(p, codePoint, side, color, weight);
  p.end();
  pictures.insert(key, picture);
  return picture;
}

}  // namespace

const std::vector<SymbolIcon::Entry>& SymbolIcon::table() {
  // An empty Material name means one of our own shapes (paintShape).
  static const std::vector<Entry> entries = {
      {"accessibility", "accessibility", 0xe84e},
      {"app.connected.to.app.below.fill", "device_hub", 0xe335},
      {"archivebox", "archive", 0xe149},
      {"arrow.left", "arrow_back", 0xe5c4},
      {"arrow.left.arrow.right", "swap_horiz", 0xe8d4},
      {"arrow.right", "arrow_forward", 0xe5c8},
      {"arrow.triangle.2.circlepath", "sync", 0xe627},
      {"arrow.up", "arrow_upward", 0xe5d8},
      {"arrow.up.left.and.arrow.down.right", "open_in_full", 0xf1ce},
      {"arrow.up.right", "north_east", 0xf1e1},
      {"asterisk", "", 0},
      {"bolt", "bolt", 0xea0b},
      {"book.closed", "book", 0xe865},
      {"brain", "psychology", 0xea4a},
      {"bubble.left", "chat_bubble_outline", 0xe0cb},
      {"bubble.left.and.bubble.right", "forum", 0xe0bf},
      {"calendar", "calendar_today", 0xe935},
      {"camera.viewfinder", "screenshot_monitor", 0xec08},
      {"character.book.closed", "spellcheck", 0xe8ce},
      {"character.bubble", "translate", 0xe8e2},
      {"chart.bar.xaxis", "bar_chart", 0xe26b},
      {"checklist", "checklist", 0xe6b1},
      {"checkmark", "check", 0xe5ca},
      {"checkmark.circle", "check_circle_outline", 0xe92d},
      {"checkmark.circle.fill", "check_circle", 0xe86c},
      {"chevron.left", "chevron_left", 0xe5cb},
      {"chevron.right", "chevron_right", 0xe5cc},
      {"chevron.up.chevron.down", "unfold_more", 0xe5d7},
      {"circle", "radio_button_unchecked", 0xe836},
      {"clock.arrow.circlepath", "history", 0xe889},
      // The palette's symbol: Ctrl, the key that stands for the command key here.
      {"command", "keyboard_control_key", 0xeae6},
      {"cpu", "memory", 0xe322},
      {"desktopcomputer", "desktop_windows", 0xe30c},
      {"doc", "insert_drive_file", 0xe24d},
      {"doc.on.clipboard", "content_paste", 0xe14f},
      {"doc.on.doc", "content_copy", 0xe14d},
      {"doc.richtext", "article", 0xef42},
      {"doc.text", "description", 0xe873},
      {"envelope", "mail_outline", 0xe0e1},
      {"equal", "", 0},
      {"exclamationmark.circle", "error_outline", 0xe001},
      {"exclamationmark.triangle", "warning_amber", 0xf083},
      {"exclamationmark.triangle.fill", "warning", 0xe002},
      {"eye.slash", "visibility_off", 0xe8f5},
      {"face.smiling", "sentiment_satisfied", 0xe813},
      {"folder", "folder_open", 0xe2c8},
      {"folder.badge.gearshape", "folder_special", 0xe617},
      {"folder.fill", "folder", 0xe2c7},
      {"gearshape", "settings", 0xe8b8},
      {"globe", "language", 0xe894},
      {"hammer", "construction", 0xea3c},
      {"hand.raised", "back_hand", 0xe764},
      {"info.circle", "info_outline", 0xe88f},
      {"keyboard", "keyboard", 0xe312},
      {"lightbulb", "lightbulb_outline", 0xe90f},
      {"link", "link", 0xe157},
      {"list.bullet.rectangle", "list_alt", 0xe0ee},
      {"lock", "lock", 0xe897},
      {"lock.open", "lock_open", 0xe898},
      {"lock.shield", "security", 0xe32a},
      {"macwindow", "web_asset", 0xe069},
      {"macwindow.and.cursorarrow", "highlight_alt", 0xef52},
      {"magnifyingglass", "search", 0xe8b6},
      {"mic", "mic_none", 0xe02a},
      {"mic.fill", "mic", 0xe029},
      {"mic.slash", "mic_off", 0xe02b},
      {"minus", "remove", 0xe15b},
      {"minus.circle", "remove_circle_outline", 0xe15d},
      {"minus.circle.fill", "remove_circle", 0xe15c},
      {"note.text", "sticky_note_2", 0xf1fc},
      {"paintpalette", "palette", 0xe40a},
      {"person.2.crop.square.stack", "recent_actors", 0xe03f},
      {"person.2.wave.2", "groups", 0xf233},
      {"person.crop.circle", "account_circle", 0xe853},
      {"person.crop.circle.badge.checkmark", "how_to_reg", 0xe174},
      {"photo", "image", 0xe3f4},
      {"pin", "push_pin", 0xf10d},
      {"pin.fill", "push_pin", 0xf10d},
      {"play.fill", "play_arrow", 0xe037},
      {"plus", "add", 0xe145},
      {"point.3.connected.trianglepath.dotted", "hub", 0xe9f4},
      {"power", "power_settings_new", 0xe8ac},
      {"questionmark.circle", "help_outline", 0xe8fd},
      {"record.circle", "radio_button_checked", 0xe837},
      {"safari", "explore", 0xe87a},
      {"shippingbox", "inventory_2", 0xe1a1},
      {"slash.circle", "block", 0xe14b},
      {"sparkle", "", 0},
      {"sparkles", "auto_awesome", 0xe65f},
      {"speaker.wave.2", "volume_up", 0xe050},
      {"square.and.pencil", "edit_note", 0xe745},
      {"square.grid.2x2", "grid_view", 0xe9b0},
      {"square.split.2x1", "vertical_split", 0xe949},
      {"square.stack.3d.up", "layers", 0xe53b},
      {"stop.circle", "stop_circle", 0xef71},
      {"stop.fill", "stop", 0xe047},
      {"sunrise", "wb_twilight", 0xe1c6},
      {"sunset", "nights_stay", 0xea46},
      {"text.append", "summarize", 0xf071},
      {"text.badge.plus", "post_add", 0xea20},
      {"text.cursor", "text_fields", 0xe262},
      {"text.insert", "input", 0xe890},
      {"text.viewfinder", "document_scanner", 0xe5fa},
      {"timer", "timer", 0xe425},
      {"trash", "delete_outline", 0xe92e},
      {"tray.full", "inbox", 0xe156},
      {"viewfinder", "crop_free", 0xe3c2},
      {"wand.and.stars", "auto_fix_high", 0xe663},
      {"waveform", "graphic_eq", 0xe1b8},
      {"waveform.badge.mic", "settings_voice", 0xe8c8},
      {"waveform.circle.fill", "graphic_eq", 0xe1b8},
      {"xmark", "close", 0xe5cd},
  };
  return entries;
}

std::optional<SymbolIcon::Entry> SymbolIcon::find(std::string_view name) {
  const auto& entries = table();
  const auto it = std::lower_bound(entries.begin(), entries.end(), name,
                                   [](const Entry& e, std::string_view n) { return e.name < n; });
  if (it == entries.end() || it->name != name) return std::nullopt;
  return *it;
}

bool SymbolIcon::resolves(std::string_view name) {
  const auto entry = find(name);
  if (!entry) return false;
  if (entry->material.empty()) return true;
  if (!Fonts::hasSymbolFont()) return false;
  static const QRawFont raw = QRawFont::fromFont(Fonts::symbols(24));
  return raw.isValid() && raw.supportsCharacter(QChar(entry->codePoint));
}

qreal SymbolIcon::boxSide(qreal size) { return std::round(size * kBoxScale); }

void SymbolIcon::paint(QPainter& painter, const QRectF& rect, std::string_view name, qreal size, const QColor& color,
                       QFont::Weight weight) {
  const qreal side = boxSide(size);
  const QRectF box(rect.center().x() - side / 2, rect.center().y() - side / 2, side, side);
  const auto entry = find(name);
  if (!entry) {
    logUnknown(name);
    paintPlaceholder(painter, box, color);
    return;
  }
  if (entry->material.empty()) {
    paintShape(painter, name, box, color, weight);
    return;
  }
  if (!Fonts::hasSymbolFont()) {
    paintPlaceholder(painter, box, color);
    return;
  }
  // The font's em box is the symbol's box; its glyphs sit on a baseline at
  // the bottom, so centre the em box rather than the ink.
  const QPointF offset(box.left(), box.top() + side);
  // Unturned and unscaled, the symbol is copied from its picture drawn once.
  if (painter.worldTransform().type() <= QTransform::TxTranslate && painter.device() != nullptr) {
    const qreal ratio = painter.device()->devicePixelRatioF();
    // Where the box starts, in quarters of a device pixel.
    const QPointF at = painter.worldTransform().map(box.topLeft()) * ratio * 4;
    const long long x = std::llround(at.x()), y = std::llround(at.y());
    const QImage picture = glyphPicture(entry->codePoint, side, color, weight, ratio, int(x & 3), int(y & 3));
    painter.save();
    painter.setWorldTransform(QTransform());
    painter.drawImage(QPointF(qreal(x >> 2) - kGlyphMargin, qreal(y >> 2) - kGlyphMargin) / ratio, picture);
    painter.restore();
    return;
  }
  painter.save();
  painter.translate(offset);
  drawGlyph(painter, entry->codePoint, side, color, weight);
  painter.restore();
}

QPixmap SymbolIcon::pixmap(std::string_view name, qreal size, const QColor& color, QFont::Weight weight,
                           qreal devicePixelRatio) {
  const qreal side = boxSide(size);
  QPixmap pm(QSize(int(std::ceil(side * devicePixelRatio)), int(std::ceil(side * devicePixelRatio))));
  pm.setDevicePixelRatio(devicePixelRatio);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  paint(p, QRectF(0, 0, side, side), name, size, color, weight);
  return pm;
}

QIcon SymbolIcon::icon(std::string_view name, qreal size, const QColor& color, QFont::Weight weight) {
  QIcon result;
  result.addPixmap(pixmap(name, size, color, weight, 1.0));
  result.addPixmap(pixmap(name, size, color, weight, 2.0));
  return result;
}

}  // namespace velmo
