#pragma once
// The plotting layer every chart of the program uses, over QCustomPlot:
// process-wide dark defaults, grids, axis labels, full numbers, limits on the
// visible x span, an automatic range over the series, line / area / bar
// series, horizontal reference lines, custom items painted in data
// coordinates, and a notification for ranges changed by hand only.
//
// The widget holds its QCustomPlot privately: views go through this class,
// and the plot owns every series and item it hands out.

#include <QColor>
#include <QFont>
#include <QPen>
#include <QRectF>
#include <QString>
#include <QVector>
#include <QWidget>
#include <memory>
#include <utility>
#include <vector>

#include "plot/ui/items.h"
#include "plot/ui/series.h"

class QCustomPlot;

namespace quorvane {

// Colours every plot starts from; set once at start-up, before any plot.
void set_plot_defaults(const QColor& background, const QColor& foreground);
QColor plot_background();
QColor plot_foreground();

enum class Axis { X, Y };

class PlotCanvas;
class AxisTitles;

class PlotWidget : public QWidget {
  Q_OBJECT
 public:
  explicit PlotWidget(QWidget* parent = nullptr);
  ~PlotWidget() override;

  // Series and items, owned by the plot; the pointers stay valid for its life.
  // A series with an empty name has no legend entry.
  LineSeries* add_line(const QString& name, const QPen& pen);
  AreaSeries* add_area(const QString& name, const QPen& pen, const QBrush& fill, double level);
  BarSeries* add_bars(const QString& name, const QBrush& fill, const QPen& pen, double width);
  RefLine* add_ref_line(double value, const QPen& pen, const QString& label = {}, double label_pos = 0.5,
                        const QColor& label_color = QColor());
  // Removes every line, area and bar series with its legend entry; pointers
  // handed out for them are no longer valid.
  void clear_series();
  template <class T, class... Args>
  T* add_item(Args&&... args) {
    return new T(this, std::forward<Args>(args)...);  // a QCP layerable: the plot's child
  }

  void show_grid(bool x, bool y, double opacity);
  void set_axis_label(Axis axis, const QString& text, const QColor& color);
  QString axis_label(Axis axis) const;
  // Tick labels as plain full numbers (no exponents or prefixes).
  void set_full_numbers(Axis axis);
  // Fixed texts at given positions replace the axis' tick labels.
  void set_tick_labels(Axis axis, const QVector<double>& at, const QVector<QString>& labels);
  void set_tick_label_font(Axis axis, const QFont& font);
  // The legend sits inside the plot's top-left corner, `offset` px in. It
  // lists the named series while it is shown.
  void show_legend(bool on, QPoint offset = QPoint(10, 10));
  bool legend_visible() const;

  // The visible x span stays within these; 0 means no limit.
  void set_x_span_limits(double min_span, double max_span);

  // Mouse drag and wheel on the given axes.
  void set_mouse_enabled(bool x, bool y);

  // While on, an axis follows the data of the visible series at every frame.
  // A range set by the program or by hand turns it off for that axis.
  void set_auto_range(bool x, bool y);
  bool auto_range_x() const { return _auto_x; }
  bool auto_range_y() const { return _auto_y; }

  // Ranges set by the program: never reported as changed by hand.
  void set_x_range(double lo, double hi);
  void set_y_range(double lo, double hi);

  // x0..x1 and y0..y1 as left/right and top/bottom of the rectangle.
  QRectF visible_range() const;
  // The visible range of one axis, exactly as set: (lower, upper).
  std::pair<double, double> x_range() const;
  std::pair<double, double> y_range() const;
  // The data area in widget pixels, and data -> pixel mapping.
  QRect plot_area() const;
  QPointF to_pixel(double x, double y) const;

  // A new frame at the next turn of the event loop (several requests, one
  // frame). While the plot is hidden the frame waits until it is shown.
  void request_replot();
  // A frame now (tests, benchmarks).
  void replot_now();

  // For a plot whose owner draws frames at a steady rate (request_frame):
  // while they run and the plot is in sight, request_replot leaves the
  // change to the next frame rather than drawing a frame of its own.
  void set_frames_running(bool on);
  // The owner's frame: as request_replot, whether frames run or not.
  void request_frame();

  // For plots that change everywhere at every frame: each frame is drawn
  // straight onto the widget when it is painted, instead of into the plot's
  // buffer and then copied. A repaint without a new frame (an uncovered
  // window) costs a whole frame, so other plots keep the buffer. Panning by
  // hand still replots through the buffer as well.
  void set_direct_frames(bool on);
  bool direct_frames() const;

  // Renders the whole plot into an image of its size (exports, tests).
  void render_to(QImage* image);

  // Read-only view of the underlying plot, for tests and benchmarks.
  const QCustomPlot& inspect() const;

  // The layer of data items, below the series.
  static constexpr const char* ITEMS_LAYER = "data_items";

 Q_SIGNALS:
  // Only for ranges changed by mouse drag or wheel; the visible range after it.
  void range_changed_by_hand(const QRectF& visible);

 private:
  friend class PlotCanvas;
  friend class RefLine;
  friend class DataItem;
  QCustomPlot* canvas() const;

  void showEvent(QShowEvent* event) override;
  // True when the legend moved.
  bool _place_legend();
  bool _listed(const QString& name) const;  // whether a new series joins the legend
  void _on_x_range();
  void _on_y_range();
  void _apply_auto_range();
  void _limit_x_span();
  std::pair<double, double> _limited(double lo, double hi, bool keep_upper) const;

  PlotCanvas* _canvas;
  AxisTitles* _titles;  // the canvas' own
  std::vector<std::unique_ptr<LineSeries>> _lines;
  std::vector<std::unique_ptr<AreaSeries>> _areas;
  std::vector<std::unique_ptr<BarSeries>> _bars;
  double _min_span = 0;
  double _max_span = 0;
  bool _auto_x = true;
  bool _auto_y = true;
  int _by_hand = 0;  // depth of mouse handling in progress
  bool _adjusting = false;
  bool _replot_waiting = false;
  bool _frames_running = false;
  QPoint _legend_offset{10, 10};
};

}  // namespace quorvane
