#include "plot/ui/raster/device_pixels.h"

#include <QImage>
#include <QPaintEngine>
#include <QPainter>
#include <QRegion>
#include <cmath>

#include "plot/ui/raster/raster.h"

namespace quorvane {

DevicePixels device_pixels(QPainter* p) {
  if (!raster::direct_pixels()) return {};
  if (!p->isActive() || !p->paintEngine() || p->paintEngine()->type() != QPaintEngine::Raster) return {};
  const qreal dpr = p->device()->devicePixelRatio();
  if (dpr != std::floor(dpr)) return {};
  // The paint engine's own device: the image itself, a pixmap's or the
  // window's image a widget is painted into.
  QPaintDevice* target = p->paintEngine()->paintDevice();
  if (!target || target->devType() != QInternal::Image) return {};
  auto* image = static_cast<QImage*>(target);
  if (image->format() != QImage::Format_ARGB32_Premultiplied && image->format() != QImage::Format_RGB32)
    return {};
  QRect allowed = image->rect();
  if (p->hasClipping()) {
    // The clip read under a world transform that makes coordinates device pixels.
    bool invertible = false;
    const QTransform device_world = p->deviceTransform().inverted(&invertible) * p->worldTransform();
    if (!invertible) return {};
    p->save();
    p->setWorldTransform(device_world);
    const QRegion clip = p->clipRegion();
    p->restore();
    if (clip.rectCount() > 1) return {};
    allowed &= clip.boundingRect();
  }
  const QRegion system = p->paintEngine()->systemClip();
  if (!system.isEmpty()) {
    if (system.rectCount() != 1) return {};
    allowed &= system.boundingRect();
  }
  // The very pixels the paint engine writes to: bits() would copy an image
  // that is shared, and the engine would go on drawing into the old copy.
  return {const_cast<uchar*>(image->constBits()), image->bytesPerLine(), allowed, image->format()};
}

}  // namespace quorvane
