#pragma once
// The QCustomPlot inside a PlotWidget, for the plot layer's own files only.

#include "plot/ui/qcp.h"

namespace quorvane {

class PlotWidget;

// Tells its owner when a range change comes from the user's mouse rather
// than from the program, and can draw its frames straight onto the widget.
class PlotCanvas : public QCustomPlot {
 public:
  explicit PlotCanvas(PlotWidget* owner);

  // Frames drawn straight onto the widget when it is painted, instead of
  // into the plot's buffer and then copied.
  bool direct = false;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  PlotWidget* _owner;
};

}  // namespace quorvane
