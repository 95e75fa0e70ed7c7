/*
 * Paints the flag pictures of the language buttons into pixmaps. German, French and Dutch get
 * three equal stripes, and English gets UnionFlag's crosses. Every picture is drawn on a
 * transparent background and framed by a grey one-pixel outline.
 */
#include "app/flags.h"

#include <QPainter>

namespace qm {

namespace {

// Divides area into as many equal bands as there are colours, in list order: top to bottom for
// Qt::Horizontal, left to right for Qt::Vertical.
void Stripes(QPainter& painter, const QRectF& area, std::initializer_list<QColor> colours,
             Qt::Orientation orientation) {
  const qreal count = static_cast<qreal>(colours.size());
  qreal index = 0;
  for (const QColor& colour : colours) {
    // Example: three colours on an area 19 high give bands 6.33 high, starting 0, 6.33 and 12.67
    // below its top.
    const QRectF stripe = orientation == Qt::Horizontal
                              ? QRectF(area.left(), area.top() + area.height() * index / count,
                                       area.width(), area.height() / count)
                              : QRectF(area.left() + area.width() * index / count, area.top(),
                                       area.width() / count, area.height());
    painter.fillRect(stripe, colour);
    ++index;
  }
}

void UnionFlag(QPainter& painter, const QRectF& area) {
  const QColor blue(0x01, 0x21, 0x69);
  const QColor red(0xC8, 0x10, 0x2E);
  painter.fillRect(area, blue);
  // The clip keeps the wide diagonal pens inside area; save and restore return the clip and pen to
  // the caller unchanged.
  painter.save();
  painter.setClipRect(area);
  // Every width is a multiple of one thirtieth of the height. At 20 pixels high a unit is about
  // 0.67, so the white diagonals are 4 wide and the red ones 1.33.
  const qreal unit = area.height() / 30.0;
  QPen saltire(Qt::white, 6 * unit);
  painter.setPen(saltire);
  // The white diagonals go down first and the narrower red ones over them; then come the white
  // cross and the narrower red cross on top.
  painter.drawLine(area.topLeft(), area.bottomRight());
  painter.drawLine(area.bottomLeft(), area.topRight());
  saltire.setColor(red);
  saltire.setWidthF(2 * unit);
  painter.setPen(saltire);
  painter.drawLine(area.topLeft(), area.bottomRight());
  painter.drawLine(area.bottomLeft(), area.topRight());
  painter.setPen(Qt::NoPen);
  const QPointF centre = area.center();
  painter.fillRect(QRectF(area.left(), centre.y() - 5 * unit, area.width(), 10 * unit), Qt::white);
  painter.fillRect(QRectF(centre.x() - 5 * unit, area.top(), 10 * unit, area.height()), Qt::white);
  painter.fillRect(QRectF(area.left(), centre.y() - 3 * unit, area.width(), 6 * unit), red);
  painter.fillRect(QRectF(centre.x() - 3 * unit, area.top(), 6 * unit, area.height()), red);
  painter.restore();
}

}  // namespace

QPixmap FlagPixmap(Language language, QSize size) {
  QPixmap pixmap(size);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  // The fills stop half a pixel inside each edge, where the outline drawn at the end covers the
  // border pixels.
  const QRectF area(0.5, 0.5, size.width() - 1.0, size.height() - 1.0);
  switch (language) {
    case Language::German:
      Stripes(painter, area, {Qt::black, QColor(0xDD, 0x00, 0x00), QColor(0xFF, 0xCE, 0x00)},
              Qt::Horizontal);
      break;
    case Language::English:
      UnionFlag(painter, area);
      break;
    case Language::French:
      Stripes(painter, area, {QColor(0x00, 0x23, 0x95), Qt::white, QColor(0xED, 0x29, 0x39)},
              Qt::Vertical);
      break;
    case Language::Dutch:
      Stripes(painter, area, {QColor(0xAE, 0x1C, 0x28), Qt::white, QColor(0x21, 0x46, 0x8B)},
              Qt::Horizontal);
      break;
  }
  // Antialiasing is turned off so the outline lands on whole pixels along the border.
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.setPen(QColor(0x60, 0x60, 0x60));
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(QRect(0, 0, size.width() - 1, size.height() - 1));
  return pixmap;
}

}  // namespace qm
