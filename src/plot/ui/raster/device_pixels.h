#pragma once
// Direct access to the pixels a raster painter writes to, for drawing that
// is cheaper done by hand: only where the result can be exactly what the
// paint engine itself would give. For the raster module's own files.

#include <QImage>
#include <QRect>
#include <QTransform>

class QPainter;

namespace quorvane {

struct DevicePixels {
  uchar* bits = nullptr;  // pixel (0, 0); null: no direct access, paint through the painter
  qsizetype bytes_per_line = 0;
  QRect allowed;  // device pixels the painter may touch now
  QImage::Format format = QImage::Format_Invalid;
};

// The pixels of the image behind `painter` (an image, a raster pixmap or a
// widget's window) in a 32-bit premultiplied or RGB32 format, and the exact
// device pixels its clip and the region being repainted leave open. Null when
// the clip is not one rectangle or the pixel ratio is fractional (the engine's
// own rounding of the clip then decides).
DevicePixels device_pixels(QPainter* painter);

}  // namespace quorvane
