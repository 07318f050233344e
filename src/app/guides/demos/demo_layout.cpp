#include "app/guides/demos/demo_layout.h"

#include <QFontMetricsF>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPixmapCache>
#include <algorithm>
#include <cmath>

#include "app/look/fonts.h"
#include "app/look/painting.h"
#include "app/look/symbol_icon.h"

namespace velmo::demo {

Node vstack(Align align, qreal spacing, std::vector<Node> children) {
  Node n;
  n.kind = Node::Kind::vstack;
  n.align = align;
  n.spacing = spacing;
  n.children = std::move(children);
  return n;
}

Node hstack(qreal spacing, std::vector<Node> children) {
  Node n;
  n.kind = Node::Kind::hstack;
  n.spacing = spacing;
  n.children = std::move(children);
  return n;
}

Node zstack(Align align, std::vector<Node> children) {
  Node n;
  n.kind = Node::Kind::zstack;
  n.align = align;
  n.children = std::move(children);
  return n;
}

Node label(const QString& text, const QFont& font, const QColor& color) {
  Node n;
  n.kind = Node::Kind::text;
  n.text = text;
  n.font = font;
  n.color = color;
  return n;
}

Node box(QSizeF size) {
  Node n;
  n.kind = Node::Kind::box;
  n.size = size;
  return n;
}

Node spacer(qreal minLength) {
  Node n;
  n.kind = Node::Kind::spacer;
  n.minLength = minLength;
  return n;
}

Node symbol(const QString& name, qreal size, const QColor& color) {
  Node n;
  n.kind = Node::Kind::symbol;
  n.text = name;
  n.symbolSize = size;
  n.color = color;
  const qreal side = SymbolIcon::boxSide(size);
  n.size = QSizeF(side, side);
  return n;
}

Deco roundedFill(qreal radius, const QColor& fill) {
  Deco d;
  d.kind = DemoItem::Kind::rounded;
  d.radius = radius;
  d.fill = fill;
  return d;
}

Deco capsuleFill(const QColor& fill) { return roundedFill(-1, fill); }

Deco circleFill(const QColor& fill) {
  Deco d;
  d.kind = DemoItem::Kind::circle;
  d.fill = fill;
  return d;
}

Deco borderInside(qreal radius, const QColor& color, qreal width) {
  Deco d;
  d.kind = DemoItem::Kind::rounded;
  d.radius = radius;
  d.fill = Qt::transparent;
  d.border = color;
  d.borderWidth = width;
  return d;
}

Deco ringInside(const QColor& color, qreal width) {
  Deco d;
  d.kind = DemoItem::Kind::circle;
  d.fill = Qt::transparent;
  d.border = color;
  d.borderWidth = width;
  return d;
}

Deco softShadow(qreal radius, const QColor& color, qreal blur, QPointF offset) {
  Deco d;
  d.kind = DemoItem::Kind::shadow;
  d.radius = radius;
  d.fill = color;
  d.blur = blur;
  d.rect = QRectF(offset, QSizeF());
  return d;
}

Node& padded(Node& node, qreal all) { return padded(node, all, all); }

Node& padded(Node& node, qreal horizontal, qreal vertical) {
  node.padding = QMarginsF(horizontal, vertical, horizontal, vertical);
  return node;
}

QFont font(qreal size, QFont::Weight weight, qreal letterSpacing) {
  QFont f = Fonts::system(size, weight);
  if (letterSpacing != 0) f.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
  return f;
}

QFont monoFont(qreal size, QFont::Weight weight) { return Fonts::monospaced(size, weight); }

namespace {

QSizeF measureText(const Node& n);

QSizeF textSize(const Node& n) {
  // Layout asks for the same texts many times per frame and every frame;
  // measuring is the costly part, so sizes are kept per font and text.
  static QHash<QString, QSizeF> cache;
  const QString key = n.font.key() + QLatin1Char('\x1f') + n.text;
  if (const auto it = cache.constFind(key); it != cache.constEnd()) return *it;
  if (cache.size() > 4096) cache.clear();
  const QSizeF size = measureText(n);
  cache.insert(key, size);
  return size;
}

QSizeF measureText(const Node& n) {
  const QFontMetricsF metrics(n.font);
  qreal width = 0;
  const QStringList lines = n.text.split(QLatin1Char('\n'));
  for (const QString& line : lines) width = std::max(width, metrics.horizontalAdvance(line));
  return {std::ceil(width), std::ceil(metrics.height()) * lines.size()};
}

bool isGreedy(const Node& n) {
  if (n.width) return false;
  if (n.kind == Node::Kind::box) return n.fillWidth;
  if (n.kind == Node::Kind::hstack) {
    return std::any_of(n.children.begin(), n.children.end(),
                       [](const Node& c) { return c.kind == Node::Kind::spacer || isGreedy(c); });
  }
  if (n.kind == Node::Kind::vstack || n.kind == Node::Kind::zstack) {
    return std::any_of(n.children.begin(), n.children.end(), isGreedy);
  }
  return false;
}

// The content's size, before padding and frame, offered `inner` width.
QSizeF contentSize(const Node& n, std::optional<qreal> inner) {
  switch (n.kind) {
    case Node::Kind::text: return textSize(n);
    case Node::Kind::box:
      return {n.fillWidth && inner ? *inner : n.size.width(), n.size.height()};
    case Node::Kind::symbol: return n.size;
    case Node::Kind::spacer: return {n.minLength, n.minLength};
    case Node::Kind::hstack: {
      qreal width = 0;
      qreal height = 0;
      bool greedy = false;
      for (const Node& c : n.children) {
        if (c.kind == Node::Kind::spacer) {
          greedy = true;
          width += c.minLength;
          continue;
        }
        greedy = greedy || isGreedy(c);
        const QSizeF s = measure(c, std::nullopt);
        width += s.width();
        height = std::max(height, s.height());
      }
      if (!n.children.empty()) width += n.spacing * qreal(n.children.size() - 1);
      if (greedy && inner) width = std::max(width, *inner);
      return {width, height};
    }
    case Node::Kind::vstack: {
      qreal width = 0;
      qreal height = 0;
      for (const Node& c : n.children) {
        const QSizeF s = measure(c, inner);
        width = std::max(width, c.kind == Node::Kind::spacer ? 0 : s.width());
        height += c.kind == Node::Kind::spacer ? c.minLength : s.height();
      }
      if (!n.children.empty()) height += n.spacing * qreal(n.children.size() - 1);
      return {width, height};
    }
    case Node::Kind::zstack: {
      QSizeF size;
      for (const Node& c : n.children) size = size.expandedTo(measure(c, inner));
      return size;
    }
  }
  return {};
}

std::optional<qreal> innerProposal(const Node& n, std::optional<qreal> proposed) {
  const qreal pad = n.padding.left() + n.padding.right();
  if (n.width) return *n.width - pad;
  if (proposed) return std::max<qreal>(0, *proposed - pad);
  return std::nullopt;
}

qreal aligned(Align align, qreal start, qreal room, qreal size) {
  switch (align) {
    case Align::leading: return start;
    case Align::center: return start + (room - size) / 2;
    case Align::trailing: return start + room - size;
  }
  return start;
}

void emitDecos(const std::vector<Deco>& decos, const QRectF& frame, qreal opacity, const std::string& tag,
               std::vector<DemoItem>& out) {
  for (DemoItem d : decos) {
    if (d.relative) {
      d.rect = d.rect.translated(frame.topLeft());
    } else if (d.kind == DemoItem::Kind::shadow) {
      d.rect = frame.translated(d.rect.topLeft());
    } else {
      d.rect = frame;
    }
    if (d.radius < 0) d.radius = std::min(frame.width(), frame.height()) / 2;
    d.opacity *= opacity;
    if (d.tag.empty()) d.tag = tag;
    out.push_back(std::move(d));
  }
}

void place(const Node& n, QPointF topLeft, QSizeF size, std::optional<qreal> proposed, qreal opacity,
           std::vector<DemoItem>& out) {
  const qreal alpha = opacity * n.opacity;
  const QRectF frame(topLeft + n.offset, size);
  emitDecos(n.under, frame, alpha, n.tag, out);
  const QRectF room = frame.marginsRemoved(n.padding);
  const std::optional<qreal> inner = n.width ? std::optional<qreal>(room.width()) : innerProposal(n, proposed);
  QSizeF content = contentSize(n, inner);
  if (isGreedy(n)) content.setWidth(std::max(content.width(), room.width()));
  // A column with flexible space fills a taller frame; anything else is centred in it.
  const bool stretches = n.kind == Node::Kind::vstack &&
                         std::any_of(n.children.begin(), n.children.end(),
                                     [](const Node& c) { return c.kind == Node::Kind::spacer; });
  if (stretches) content.setHeight(std::max(content.height(), room.height()));
  // A layered area aligned top-leading keeps its content in that corner.
  const bool topLeading = n.kind == Node::Kind::zstack && n.align == Align::leading;
  const QPointF origin(aligned(topLeading ? Align::leading : n.frameAlign, room.left(), room.width(), content.width()),
                       topLeading ? room.top() : room.top() + (room.height() - content.height()) / 2);
  switch (n.kind) {
    case Node::Kind::text: {
      DemoItem item;
      item.kind = DemoItem::Kind::text;
      item.rect = QRectF(origin, content);
      item.text = n.text;
      item.font = n.font;
      item.color = n.color;
      item.strike = n.strike;
      item.opacity = alpha;
      item.tag = n.tag;
      out.push_back(std::move(item));
      break;
    }
    case Node::Kind::symbol: {
      DemoItem item;
      item.kind = DemoItem::Kind::symbol;
      item.rect = QRectF(origin, content);
      item.text = n.text;
      item.size = n.symbolSize;
      item.color = n.color;
      item.opacity = alpha;
      item.tag = n.tag;
      out.push_back(std::move(item));
      break;
    }
    case Node::Kind::box:
    case Node::Kind::spacer: break;
    case Node::Kind::hstack: {
      std::vector<QSizeF> sizes;
      qreal fixed = 0;
      int spacers = 0;
      for (const Node& c : n.children) {
        if (c.kind == Node::Kind::spacer) {
          ++spacers;
          sizes.emplace_back(c.minLength, 0);
        } else {
          sizes.push_back(measure(c, std::nullopt));
        }
        fixed += sizes.back().width();
      }
      if (!n.children.empty()) fixed += n.spacing * qreal(n.children.size() - 1);
      const qreal extra = spacers > 0 ? std::max<qreal>(0, content.width() - fixed) / spacers : 0;
      qreal x = origin.x();
      for (std::size_t i = 0; i < n.children.size(); ++i) {
        const Node& c = n.children[i];
        QSizeF s = sizes[i];
        if (c.kind == Node::Kind::spacer) s.setWidth(s.width() + extra);
        const qreal y = origin.y() + (content.height() - s.height()) / 2;
        if (c.kind != Node::Kind::spacer) place(c, QPointF(x, y), s, std::nullopt, alpha, out);
        x += s.width() + n.spacing;
      }
      break;
    }
    case Node::Kind::vstack: {
      std::vector<QSizeF> sizes;
      qreal fixed = 0;
      int spacers = 0;
      for (const Node& c : n.children) {
        if (c.kind == Node::Kind::spacer) {
          ++spacers;
          sizes.emplace_back(0, c.minLength);
        } else {
          QSizeF s = measure(c, content.width());
          if (isGreedy(c)) s.setWidth(content.width());
          sizes.push_back(s);
        }
        fixed += sizes.back().height();
      }
      if (!n.children.empty()) fixed += n.spacing * qreal(n.children.size() - 1);
      const qreal extra = spacers > 0 ? std::max<qreal>(0, content.height() - fixed) / spacers : 0;
      qreal y = origin.y();
      for (std::size_t i = 0; i < n.children.size(); ++i) {
        const Node& c = n.children[i];
        QSizeF s = sizes[i];
        if (c.kind == Node::Kind::spacer) s.setHeight(s.height() + extra);
        const qreal x = aligned(n.align, origin.x(), content.width(), s.width());
        if (c.kind != Node::Kind::spacer) place(c, QPointF(x, y), s, content.width(), alpha, out);
        y += s.height() + n.spacing;
      }
      break;
    }
    case Node::Kind::zstack: {
      for (const Node& c : n.children) {
        const QSizeF s = measure(c, content.width());
        const qreal x = aligned(n.align, origin.x(), content.width(), s.width());
        const qreal y = n.align == Align::leading ? origin.y() : origin.y() + (content.height() - s.height()) / 2;
        place(c, QPointF(x, y), s, content.width(), alpha, out);
      }
      break;
    }
  }
  emitDecos(n.over, frame, alpha, n.tag, out);
}

// Three box blurs approximate a gaussian of about `radius`.
QImage blurred(QImage image, qreal radius) {
  const int r = std::max(1, int(std::lround(radius / 2)));
  const int w = image.width();
  const int h = image.height();
  std::vector<int> line(std::size_t(std::max(w, h)));
  for (int pass = 0; pass < 3; ++pass) {
    for (int horizontal = 0; horizontal < 2; ++horizontal) {
      const int count = horizontal ? h : w;
      const int length = horizontal ? w : h;
      for (int k = 0; k < count; ++k) {
        auto at = [&](int i) -> uchar& {
          return horizontal ? image.scanLine(k)[i] : image.scanLine(i)[k];
        };
        for (int i = 0; i < length; ++i) line[std::size_t(i)] = at(i);
        int sum = 0;
        for (int i = -r; i <= r; ++i) sum += (i >= 0 && i < length) ? line[std::size_t(i)] : 0;
        for (int i = 0; i < length; ++i) {
          at(i) = uchar(sum / (2 * r + 1));
          const int out = i - r;
          const int in = i + r + 1;
          if (out >= 0) sum -= line[std::size_t(out)];
          if (in < length) sum += line[std::size_t(in)];
        }
      }
    }
  }
  return image;
}

// A blurred shape, cached per size, corner, blur and colour.
QPixmap shadowPixmap(QSizeF size, qreal radius, qreal blur, const QColor& color) {
  const int margin = int(std::ceil(blur * 2)) + 1;
  const QString key = QStringLiteral("demo-shadow:%1x%2:%3:%4:%5")
                          .arg(size.width())
                          .arg(size.height())
                          .arg(radius)
                          .arg(blur)
                          .arg(color.rgba(), 0, 16);
  QPixmap cached;
  if (QPixmapCache::find(key, &cached)) return cached;
  QImage mask(int(std::ceil(size.width())) + 2 * margin, int(std::ceil(size.height())) + 2 * margin,
              QImage::Format_Alpha8);
  mask.fill(0);
  {
    QPainter p(&mask);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(Paint::roundedRect(QRectF(QPointF(margin, margin), size), radius), Qt::black);
  }
  if (blur > 0) mask = blurred(mask, blur);
  QImage tinted(mask.size(), QImage::Format_ARGB32_Premultiplied);
  tinted.fill(Qt::transparent);
  {
    QPainter p(&tinted);
    p.drawImage(0, 0, mask);
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(tinted.rect(), color);
  }
  cached = QPixmap::fromImage(tinted);
  QPixmapCache::insert(key, cached);
  return cached;
}

}  // namespace

QSizeF measure(const Node& n, std::optional<qreal> proposedWidth) {
  const std::optional<qreal> inner = innerProposal(n, proposedWidth);
  QSizeF content = contentSize(n, inner);
  if (isGreedy(n) && inner) content.setWidth(std::max(content.width(), *inner));
  const qreal w = n.width ? *n.width : std::max(content.width() + n.padding.left() + n.padding.right(), n.minWidth);
  const qreal h = n.height ? *n.height : std::max(content.height() + n.padding.top() + n.padding.bottom(), n.minHeight);
  return {w, h};
}

std::vector<DemoItem> layout(const Node& node, const QRectF& area) {
  std::vector<DemoItem> out;
  const QSizeF size = measure(node, area.width());
  place(node, QPointF(area.left() + (area.width() - size.width()) / 2, area.top() + (area.height() - size.height()) / 2),
        size, area.width(), 1, out);
  return out;
}

void paint(QPainter& painter, const std::vector<DemoItem>& items) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  for (const DemoItem& item : items) {
    if (item.opacity <= 0) continue;
    painter.setOpacity(item.opacity);
    switch (item.kind) {
      case DemoItem::Kind::rounded:
        if (item.fill.alpha() > 0) Paint::fillRounded(painter, item.rect, item.radius, item.fill);
        if (item.borderWidth > 0) Paint::strokeInside(painter, item.rect, item.radius, item.border, item.borderWidth);
        break;
      case DemoItem::Kind::circle:
        painter.setPen(Qt::NoPen);
        if (item.fill.alpha() > 0) {
          painter.setBrush(item.fill);
          painter.drawEllipse(item.rect);
        }
        if (item.borderWidth > 0) {
          painter.setBrush(Qt::NoBrush);
          painter.setPen(QPen(item.border, item.borderWidth));
          const qreal half = item.borderWidth / 2;
          painter.drawEllipse(item.rect.adjusted(half, half, -half, -half));
        }
        break;
      case DemoItem::Kind::dashed: {
        painter.setPen(Qt::NoPen);
        painter.fillRect(item.rect, item.fill);
        QPen pen(item.border, item.borderWidth, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
        pen.setDashPattern({4 / item.borderWidth, 3 / item.borderWidth});
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        const qreal half = item.borderWidth / 2;
        painter.drawRect(item.rect.adjusted(half, half, -half, -half));
        break;
      }
      case DemoItem::Kind::shadow: {
        const QPixmap pixmap = shadowPixmap(item.rect.size(), item.radius, item.blur, item.fill);
        const int margin = int(std::ceil(item.blur * 2)) + 1;
        painter.drawPixmap(item.rect.topLeft() - QPointF(margin, margin), pixmap);
        break;
      }
      case DemoItem::Kind::text: {
        painter.setFont(item.font);
        painter.setPen(item.color);
        const QFontMetricsF metrics(item.font);
        const QStringList lines = item.text.split(QLatin1Char('\n'));
        const qreal lineHeight = std::ceil(metrics.height());
        qreal y = item.rect.top();
        for (const QString& line : lines) {
          painter.drawText(QPointF(item.rect.left(), y + metrics.ascent()), line);
          if (item.strike) {
            painter.save();
            painter.setPen(QPen(*item.strike, 1));
            const qreal mid = y + lineHeight / 2;
            painter.drawLine(QPointF(item.rect.left(), mid), QPointF(item.rect.left() + metrics.horizontalAdvance(line), mid));
            painter.restore();
          }
          y += lineHeight;
        }
        break;
      }
      case DemoItem::Kind::symbol:
        SymbolIcon::paint(painter, item.rect, item.text.toStdString(), item.size, item.color);
        break;
      case DemoItem::Kind::avatar: {
        const PixelAvatar::Pose pose = PixelAvatar::pose(item.mood, item.time, item.sinceChange, QPointF(0, 0), true);
        painter.save();
        painter.translate(item.rect.topLeft());
        PixelAvatar::draw(painter, pose, item.character, item.rect.size(), false, true, item.cell);
        painter.restore();
        break;
      }
    }
  }
  painter.restore();
}

}  // namespace velmo::demo
