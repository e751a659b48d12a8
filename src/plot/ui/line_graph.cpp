#include "plot/ui/line_graph.h"

#include <atomic>

#include "plot/ui/qcp.h"

namespace quorvane {

namespace {

std::atomic<bool> g_batched{true};

// A line graph that hands its segments to the painter in one call rather
// than one call each: the engine strokes each segment as before, in the same
// order, so the pixels are the same; what goes is the per-call set-up.
class BatchedLineGraph : public QCPGraph {
 public:
  using QCPGraph::QCPGraph;

 protected:
  void drawLinePlot(QCPPainter* painter, const QVector<QPointF>& lines) const override {
    const QPen& pen = painter->pen();
    // Thin and cosmetic pens take Qt's cosmetic stroker, which is not known
    // to draw a batch exactly as it draws lines one by one.
    if (pen.style() != Qt::SolidLine || pen.color().alpha() == 0 || !(pen.widthF() > 1.0) ||
        !mParentPlot->plottingHints().testFlag(QCP::phFastPolylines) ||
        painter->modes().testFlag(QCPPainter::pmVectorized) ||
        painter->modes().testFlag(QCPPainter::pmNoCaching)) {
      QCPGraph::drawLinePlot(painter, lines);
      return;
    }
    applyDefaultAntialiasingHint(painter);
    // Unantialiased, QCPPainter rounds each segment to whole pixels itself.
    if (!painter->antialiasing()) {
      QCPGraph::drawLinePlot(painter, lines);
      return;
    }
    // A segment joins two neighbours that both have numbers: a NaN is a gap.
    _segments.clear();
    const auto valid = [](const QPointF& p) { return !qIsNaN(p.x()) && !qIsNaN(p.y()); };
    for (qsizetype i = 1; i < lines.size(); ++i)
      if (valid(lines[i - 1]) && valid(lines[i])) _segments.push_back(QLineF(lines[i - 1], lines[i]));
    if (!_segments.isEmpty()) painter->drawLines(_segments.constData(), static_cast<int>(_segments.size()));
  }

 private:
  mutable QVector<QLineF> _segments;  // kept from frame to frame
};

}  // namespace

void set_batched_lines(bool on) { g_batched = on; }

QCPGraph* add_line_graph(QCustomPlot* plot) {
  if (!g_batched) return plot->addGraph();
  return new BatchedLineGraph(plot->xAxis, plot->yAxis);
}

}  // namespace quorvane
