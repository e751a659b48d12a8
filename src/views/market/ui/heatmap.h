#pragma once
// The depth heatmap item of the price chart and its colour bar. The rules
// (buckets, window, maxima, colours, geometry) live in HeatmapModel; this
// file only paints what the model holds.

#include <QColor>
#include <QFrame>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "core/clock.h"
#include "plot/ui/plot_widget.h"
#include "plot/ui/raster/horizontal_lines.h"
#include "plot/ui/raster/summed_fill.h"
#include "views/market/heatmap_model.h"

namespace quorvane {

// The base colour with the alpha `hm_alpha` gives for the intensity.
QColor hm_vol_to_color(const QString& base_hex, double intensity, int alpha_max = 220);

class HeatmapOverlay : public DataItem {
  Q_OBJECT
 public:
  explicit HeatmapOverlay(PlotWidget* plot);
  ~HeatmapOverlay() override;

  void update_data(const Json& orderbooks);
  void tick_glow() { _model.tick_glow(); }
  double get_max_vol() const { return _model.get_max_vol(); }
  void set_enabled(const QString& ex, bool val);

  // Fixed bounds: the last 600 seconds, prices 0 to 200,000.
  QRectF bounding_rect() const override { return QRectF(-600, 0, 600, 200000); }

  HeatmapModel& model() { return _model; }
  const HeatmapModel& model() const { return _model; }

  // Tests and benchmarks fix the clock; by default it is the wall clock.
  void set_clock(std::function<double()> clock) { _clock = std::move(clock); }

 protected:
  void paint_data(QPainter* painter, const QRectF& visible) override;

 private:
  void _paint_depth(QPainter* painter, const QRectF& visible, double now);
  void _paint_lines(QPainter* painter, const QRectF& visible, double now);
  void _flatten_glow();

  HeatmapModel _model;
  std::function<double()> _clock = wall_seconds;
  std::unique_ptr<SummedFill> _canvas;     // reused between frames
  std::unique_ptr<HorizontalLines> _wide;  // likewise

  // What the cached columns' colours were made under: each bucket's colour
  // depends on these and its own quantity.
  struct ColourKey {
    unsigned long long switches = ~0ULL;
    double max_vol = 0;
    int alpha_max = -1;
    bool side_mode = false;
    std::map<QString, QString> colours;
    bool operator==(const ColourKey&) const = default;
  };
  // What their rows were made under besides the colours. The view follows the
  // price at every tick, so this changes far more often than the colours.
  struct RowsKey {
    SummedFill::RowKey rows;
    double y0 = 0, y1 = 0;
    bool operator==(const RowsKey&) const = default;
  };
  struct Column {
    std::vector<quint32> colours;  // premultiplied, per bucket of its enabled books in order
    SummedFill::Profile profile;
    unsigned long long rows_made = ~0ULL;  // the _rows_generation the profile was made in
  };
  ColourKey _colour_key;
  RowsKey _rows_key;
  unsigned long long _rows_generation = 0;
  // By snapshot serial, rising; each column stays put while the list changes
  // (a frame's placed columns point at their profiles).
  std::vector<std::pair<std::uint64_t, std::unique_ptr<Column>>> _profiles;

  // The glow's best prices laid out flat once per change of the records: a
  // frame then reads them in order, instead of reaching into every record's
  // own allocation (a cache miss each) and comparing exchange names.
  struct GlowPrice {
    std::uint32_t slot;  // into _glow_names
    double bid, ask;
  };
  std::vector<std::string> _glow_names;
  std::vector<GlowPrice> _glow_prices;
  std::vector<std::uint32_t> _glow_starts;  // each record's first price, then the end
  unsigned long long _glow_revision = ~0ULL;

 public:
  // Off: every band is filled on its own (the reference the fast path matches).
  void set_fast_depth(bool on) { _fast_depth = on; }
  // Off: every glow segment is drawn as a line with each of its pens (the
  // reference the filled wide pens match).
  void set_fast_lines(bool on) { _fast_lines = on; }
  // Off: glow fills and thin lines go through the painter, not into the pixels.
  void set_glow_in_place(bool on) { _wide->allow_in_place = on; }
  // Whether the last frame's depth went through the summed fill.
  bool last_depth_fast() const { return _last_depth_fast; }
  // Whether it was added straight into the device's pixels.
  bool last_depth_in_place() const { return _last_depth_in_place; }
  // Columns whose rows the last frame had to work out (the rest were reused).
  size_t last_profiles_made() const { return _last_profiles_made; }
  // Columns whose bucket colours it had to work out.
  size_t last_colours_made() const { return _last_colours_made; }

 private:
  bool _fast_depth = true;
  bool _fast_lines = true;
  bool _last_depth_fast = false;
  bool _last_depth_in_place = false;
  size_t _last_profiles_made = 0;
  size_t _last_colours_made = 0;
};

class ColorBarWidget : public QFrame {
  Q_OBJECT
 public:
  explicit ColorBarWidget(QWidget* parent = nullptr);

  // Repaints only for a change of more than 0.1.
  void set_max_vol(double v);
  double max_vol() const { return _max_vol; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void _paint(QPainter& p);
  double _max_vol = 0.0;
};

}  // namespace quorvane
