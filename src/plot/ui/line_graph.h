#pragma once
// The plot layer's line graph.

class QCPGraph;
class QCustomPlot;

namespace quorvane {

// A line graph on `plot`'s bottom and left axes that hands its segments to
// the painter in one call instead of one each, for the same pixels. Every
// PlotWidget line is one.
QCPGraph* add_line_graph(QCustomPlot* plot);

// Measuring: off, add_line_graph gives QCustomPlot's own graph. On by default.
void set_batched_lines(bool on);

}  // namespace quorvane
