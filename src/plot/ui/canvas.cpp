#include "plot/ui/canvas.h"

#include "plot/ui/plot_widget.h"

namespace quorvane {

PlotCanvas::PlotCanvas(PlotWidget* owner) : QCustomPlot(owner), _owner(owner) {}

void PlotCanvas::paintEvent(QPaintEvent* event) {
  if (!direct) {
    QCustomPlot::paintEvent(event);
    return;
  }
  // The whole plot, layer by layer, in the order the buffered replot draws
  // it, but into the window itself: no buffer to clear and copy.
  QCPPainter painter(this);
  if (!painter.isActive()) return;
  _owner->_apply_auto_range();
  if (mBackgroundBrush.style() != Qt::NoBrush) painter.fillRect(mViewport, mBackgroundBrush);
  draw(&painter);  // lays the plot out first
  painter.end();
  Q_EMIT afterReplot();
}

void PlotCanvas::mouseMoveEvent(QMouseEvent* event) {
  ++_owner->_by_hand;
  QCustomPlot::mouseMoveEvent(event);
  --_owner->_by_hand;
}

void PlotCanvas::wheelEvent(QWheelEvent* event) {
  ++_owner->_by_hand;
  QCustomPlot::wheelEvent(event);
  --_owner->_by_hand;
}

}  // namespace quorvane
