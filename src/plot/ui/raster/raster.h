#pragma once
// Drawing shortcuts that write pixels themselves or rely on how Qt's raster
// engine rounds and blends (the summed additive fill, horizontal lines as
// rectangles and blended by hand, direct pixel access). They are used only while a check, run
// once, finds them giving exactly what plain QPainter drawing gives on this
// machine's Qt; otherwise every caller draws through QPainter.

#include <QImage>
#include <QString>
#include <functional>

namespace quorvane::raster {

// Whether the shortcuts may be used. Runs the check on first use when
// check() has not been called yet.
bool available();

// Draws probe images both ways and compares them; returns whether they
// matched, and the shortcuts stay on only then. `tamper` may change each
// image the shortcuts drew before the comparison (tests force a mismatch
// with it). `failed` names the first probe that differed.
bool check(const std::function<void(QImage&)>& tamper = {}, QString* failed = nullptr);

// Measuring: off, nothing writes into a device's pixels directly (the
// summed fill is drawn as an image instead). On by default.
void set_direct_pixels(bool on);
bool direct_pixels();

}  // namespace quorvane::raster
