/*
 * Paints order-book depth as coloured price bands over time, the best bid and ask lines as glows
 * on top, and a colour bar as the scale. Each frame reads the model's history at one clock value,
 * so bands and lines share the same column positions. Depth goes through a summed canvas when that
 * can start, else band by band, and both routes use the same colours and alphas. Column colours,
 * column rows and the flattened best prices are cached between frames, each with its own key or
 * revision that says when it must be remade.
 */
#include "views/market/ui/heatmap.h"

#include <QFontMetrics>
#include <QLinearGradient>
#include <QPainter>
#include <QPen>
#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

#include "core/clock.h"
#include "core/number_format.h"
#include "core/palette.h"
#include "core/settings.h"
#include "plot/ui/raster/horizontal_lines.h"
#include "plot/ui/raster/summed_fill.h"

namespace quorvane {

QColor hm_vol_to_color(const QString& base_hex, double intensity, int alpha_max) {
  QColor c(base_hex);
  c.setAlpha(hm_alpha(intensity, alpha_max));
  return c;
}

HeatmapOverlay::HeatmapOverlay(PlotWidget* plot)
    : DataItem(plot), _canvas(std::make_unique<SummedFill>()), _wide(std::make_unique<HorizontalLines>()) {}

HeatmapOverlay::~HeatmapOverlay() = default;

void HeatmapOverlay::update_data(const Json& orderbooks) {
  _model.update_data(orderbooks, _clock());
  request_repaint();
}

void HeatmapOverlay::set_enabled(const QString& ex, bool val) {
  _model.set_enabled(ex.toStdString(), val);
  request_repaint();
}

void HeatmapOverlay::paint_data(QPainter* painter, const QRectF& visible) {
  if (_model.history().empty()) return;  // no depth yet: no lines either
  // Read once, so that depth and lines agree on how far each column has moved.
  const double now = _clock();
  _paint_depth(painter, visible, now);
  _paint_lines(painter, visible, now);
}

void HeatmapOverlay::_paint_depth(QPainter* p, const QRectF& visible, double now) {
  const double x0 = visible.left(), x1 = visible.right();
  // These are data units: y0 is the lowest visible price and y1 the highest, which the bucket
  // loops below rely on.
  const double y0 = visible.top(), y1 = visible.bottom();
  const std::map<QString, QString> hm_colors = _get_hm_colors();
  const int alpha_max = _hm_alpha_max();
  const bool side_mode = setting_bool("hm_side_color", false);
  // The fallback of 1 keeps log_norm above zero before any volume is known, as it divides every
  // bucket's log_qty.
  const double normaliser = _model.get_max_vol() > 0 ? _model.get_max_vol() : 1.0;
  const double log_norm = std::log1p(normaliser);

  // Base colours resolved once per frame and exchange.
  struct Bases {
    QString bid_text, ask_text;
    QColor bid, ask;
    const std::array<quint32, 256>* bid_premul = nullptr;
    const std::array<quint32, 256>* ask_premul = nullptr;
  };
  std::map<std::string, Bases> bases;

  p->setRenderHint(QPainter::Antialiasing, false);
  p->setPen(Qt::NoPen);
  p->save();
  // Plus adds overlapping bands together, so where exchanges have depth at the same price the
  // picture gets brighter instead of the last one covering the others.
  p->setCompositionMode(QPainter::CompositionMode_Plus);
  SummedFill* canvas = _fast_depth && _canvas->begin(p) ? _canvas.get() : nullptr;
  _last_depth_fast = canvas != nullptr;
  _last_depth_in_place = canvas && canvas->in_place();
  _last_profiles_made = 0;
  _last_colours_made = 0;

  // The returned reference stays good while other exchanges are added, because std::map does not
  // move its elements. The premul pointers are set only with a canvas, so make_colours may run
  // only on that route.
  auto bases_of = [&](const std::string& ex) -> const Bases& {
    auto it = bases.find(ex);
    if (it != bases.end()) return it->second;
    const QString key = QString::fromStdString(ex);
    Bases b;
    b.bid_text = hm_base_colour(hm_colors, side_mode, key, "bid");
    b.ask_text = hm_base_colour(hm_colors, side_mode, key, "ask");
    b.bid = QColor(b.bid_text);
    b.ask = QColor(b.ask_text);
    if (canvas) {
      b.bid_premul = &canvas->premul(b.bid_text);
      b.ask_premul = &canvas->premul(b.ask_text);
    }
    return bases[ex] = b;
  };

  // Every bucket of the enabled books, in order, visible or not: the view
  // can move without the colours changing.
  auto make_colours = [&](const HmSnapshot& snap, std::vector<quint32>* out) {
    out->clear();
    for (const HmBook& book : snap.books) {
      if (!_model.enabled(book.ex)) continue;
      const Bases& b = bases_of(book.ex);
      for (int s = 0; s < 2; ++s) {
        const std::array<quint32, 256>& premul = *(s == 0 ? b.bid_premul : b.ask_premul);
        for (const HmBucket& bk : (s == 0 ? book.bid : book.ask).buckets)
          out->push_back(premul[static_cast<size_t>(hm_alpha(bk.log_qty / log_norm, alpha_max))]);
      }
    }
  };
  // The visible buckets' rows, with the colours make_colours laid out.
  auto make_rows = [&](const HmSnapshot& snap, const std::vector<quint32>& colours,
                       SummedFill::Profile* out) {
    // Rows are added in the same order as make_colours wrote them, skipping the same disabled
    // books; the two walks must change together or bands take their neighbours' colours.
    canvas->begin_profile();
    const quint32* colour = colours.data();
    for (const HmBook& book : snap.books) {
      if (!_model.enabled(book.ex)) continue;
      for (const HmSide* side : {&book.bid, &book.ask}) {
        const std::vector<HmBucket>& buckets = side->buckets;
        for (size_t j = side->first_visible(y0); j < buckets.size() && buckets[j].lo <= y1; ++j)
          canvas->add(buckets[j].lo, buckets[j].hi, colour[j]);
        // Moves on by the whole side, not just the visible buckets, since j counts from the side's
        // first bucket. After 40 bids, the first ask's colour is entry 40 even if only 5 bids were
        // in view.
        colour += buckets.size();
      }
    }
    canvas->end_profile(out);
  };

  const std::vector<HmSnapshot>& hist = _model.history();
  if (canvas) {
    // A column's bucket colours depend on its own snapshot, the maximum and
    // the colour settings; its rows on those and the vertical view. Between
    // changes, frames only move the columns sideways and a tick adds one;
    // the view follows the price, so a tick usually redoes the rows too.
    ColourKey colour_key{_model.switch_revision(), _model.get_max_vol(), alpha_max, side_mode, hm_colors};
    // Dropping the columns drops their rows as well, which hold these colours. The switches count
    // because a disabled book has no entries in the colour list at all.
    if (!(colour_key == _colour_key)) {
      _colour_key = std::move(colour_key);
      _profiles.clear();
    }
    const RowsKey rows_key{canvas->row_key(), y0, y1};
    // Raising the generation only marks every column's rows as old; each is remade when it is next
    // visible, so off-screen columns cost nothing.
    if (!(rows_key == _rows_key)) {
      _rows_key = rows_key;
      ++_rows_generation;
    }
    if (!hist.empty()) {
      // Columns of snapshots that have left the history go from the front. The binary search needs
      // the serials to be rising.
      const std::uint64_t oldest = hist.front().serial;
      _profiles.erase(_profiles.begin(),
                      std::partition_point(_profiles.begin(), _profiles.end(),
                                           [oldest](const auto& kp) { return kp.first < oldest; }));
    }
  }

  // Serials rise along the history, as the kept columns' keys do: the two
  // are walked side by side.
  auto kept = _profiles.begin();
  for (size_t i = 0; i < hist.size(); ++i) {
    const Extent e = column_extent(hist, i, now);
    if (!column_visible(e, x0, x1)) continue;
    const double width = std::max(e.right - e.left, MIN_COLUMN_WIDTH);
    if (canvas) {
      while (kept != _profiles.end() && kept->first < hist[i].serial) ++kept;
      if (kept == _profiles.end() || kept->first != hist[i].serial) {
        // Inserting at the first kept column with a higher serial keeps the list sorted. emplace
        // may move the vector's storage, so kept takes the iterator it returns.
        kept = _profiles.emplace(kept, hist[i].serial, std::make_unique<Column>());
        make_colours(hist[i], &kept->second->colours);
        ++_last_colours_made;
      }
      // The reference is to the Column on the heap, not to the list entry, so it and the profile
      // handed to the canvas survive later insertions.
      Column& column = *kept->second;
      ++kept;
      // A new column starts at the highest value, which no generation has reached, so its rows are
      // made on first use.
      if (column.rows_made != _rows_generation) {
        make_rows(hist[i], column.colours, &column.profile);
        column.rows_made = _rows_generation;
        ++_last_profiles_made;
      }
      canvas->add_column(e.left, width, column.profile);
      continue;
    }
    // The reference route: each visible bucket is its own rectangle, with an alpha from the same
    // formula as make_colours.
    for (const HmBook& book : hist[i].books) {
      if (!_model.enabled(book.ex)) continue;
      const Bases& b = bases_of(book.ex);
      for (int s = 0; s < 2; ++s) {
        const HmSide& side = s == 0 ? book.bid : book.ask;
        const std::vector<HmBucket>& buckets = side.buckets;
        QColor colour = s == 0 ? b.bid : b.ask;
        for (size_t j = side.first_visible(y0); j < buckets.size() && buckets[j].lo <= y1; ++j) {
          const HmBucket& bk = buckets[j];
          colour.setAlpha(hm_alpha(bk.log_qty / log_norm, alpha_max));
          p->fillRect(QRectF(e.left, bk.lo, width, bk.hi - bk.lo), colour);
        }
      }
    }
  }
  // Comes before restore(), so that whatever it draws is still added with Plus, and while the
  // columns whose profiles were placed are still alive.
  if (canvas) canvas->finish(p);
  p->restore();
}

void HeatmapOverlay::_paint_lines(QPainter* p, const QRectF& visible, double now) {
  const double x0 = visible.left(), x1 = visible.right();
  const double y0 = visible.top(), y1 = visible.bottom();
  const std::map<QString, QString> sp_colors = _get_sp_colors();
  const double glow = glow_value(_model.glow_phase());

  // Each exchange's switch and four pens, made once per frame.
  struct Lines {
    bool on;
    std::array<QPen, 4> pens;
    std::array<QBrush, 4> brushes;         // the pens' own, not copied per segment
    std::array<quint32, 4> premultiplied;  // for fills in place
    std::array<bool, 4> wide, thin;        // filled as rectangles, drawn by HorizontalLines::thin
  };
  HorizontalLines& wide = *_wide;
  const bool fill_wide = _fast_lines && wide.begin(p);
  // Must come before the vector below is sized, as slots index _glow_names. The prices of disabled
  // exchanges are flattened too, so a switch needs no new layout.
  if (_glow_revision != _model.spread_revision()) _flatten_glow();
  // Each Lines stays put while others are made: pens are compared by address.
  std::vector<std::unique_ptr<Lines>> lines(_glow_names.size());
  // Makes an exchange's pens the first time one of its prices is in a visible column, then returns
  // the same ones for the rest of the frame.
  auto lines_of = [&](std::uint32_t slot) -> const Lines& {
    if (lines[slot]) return *lines[slot];
    const std::string& ex = _glow_names[slot];
    const QString key = QString::fromStdString(ex);
    const QColor base(sp_line_colour(sp_colors, key));
    lines[slot] = std::make_unique<Lines>(Lines{_model.enabled(ex), {}, {}, {}, {}, {}});
    Lines& made = *lines[slot];
    for (int k = 0; k < 4; ++k) {
      QColor c = base;
      c.setAlpha(glow_alpha(GLOW_PENS[k].fraction, glow));
      QPen pen(c, GLOW_PENS[k].width, GLOW_PENS[k].ex_style ? spread_style(key) : Qt::SolidLine);
      // Cosmetic widths are in device pixels, so the glow keeps its thickness at every zoom.
      pen.setCosmetic(true);
      made.pens[static_cast<size_t>(k)] = pen;
      made.brushes[static_cast<size_t>(k)] = pen.brush();
      made.premultiplied[static_cast<size_t>(k)] = wide.in_place() ? wide.premultiplied(c.rgba()) : 0;
      made.wide[static_cast<size_t>(k)] = pen.style() == Qt::SolidLine && pen.width() > 1;
      made.thin[static_cast<size_t>(k)] = HorizontalLines::takes_thin(pen);
    }
    return made;
  };

  // Wide solid pens stroke through a path each; their pixels come cheaper as
  // rectangles (same pixels, same colour, same order). The thin styled pen
  // goes into the same pixels by the cosmetic stroker's rule where it can,
  // else Qt draws it.
  const QPen* current = nullptr;
  const std::vector<SpreadRecord>& recs = _model.spread_hist();
  for (size_t i = 0; i < recs.size(); ++i) {
    const Extent e = column_extent(recs, i, now);
    if (!column_visible(e, x0, x1)) continue;
    for (std::uint32_t j = _glow_starts[i]; j < _glow_starts[i + 1]; ++j) {
      const GlowPrice& bp = _glow_prices[j];
      const Lines& l = lines_of(bp.slot);
      if (!l.on) continue;
      const std::array<QPen, 4>& set = l.pens;
      for (double price : {bp.bid, bp.ask}) {
        if (price < y0 || price > y1) continue;
        const QLineF line(e.left, price, e.right, price);
        // Worked out once per price and shared by its four pens.
        const HorizontalLines::Segment seg =
            fill_wide ? wide.segment(e.left, e.right, price) : HorizontalLines::Segment{};
        for (size_t k = 0; k < set.size(); ++k) {
          const QPen& pen = set[k];
          if (fill_wide && l.wide[k]) {
            wide.fill(seg, pen.width(), l.brushes[k], l.premultiplied[k]);
            continue;
          }
          // thin() returns false when it could not draw the segment, which then falls through to
          // drawLine.
          if (fill_wide && l.thin[k] && wide.thin(seg, pen.style(), l.premultiplied[k])) continue;
          // Setting a pen is skipped while the same one is in use. Comparing addresses is enough
          // because each pen has its own place for the whole frame.
          if (current != &pen) {
            p->setPen(pen);
            current = &pen;
          }
          p->drawLine(fill_wide ? wide.map(line) : line);
        }
      }
    }
  }
  wide.end();
}

// Lays the records' prices end to end. Records with 3 and 2 prices give starts 0, 3, 5, so record
// i owns the entries from starts[i] up to starts[i + 1].
void HeatmapOverlay::_flatten_glow() {
  _glow_names.clear();
  _glow_prices.clear();
  _glow_starts.clear();
  for (const SpreadRecord& rec : _model.spread_hist()) {
    _glow_starts.push_back(static_cast<std::uint32_t>(_glow_prices.size()));
    for (const BestPrice& bp : rec.prices) {
      // Slots are given in order of first appearance; a linear search will do for a short list of
      // names.
      auto it = std::find(_glow_names.begin(), _glow_names.end(), bp.ex);
      if (it == _glow_names.end()) it = _glow_names.insert(_glow_names.end(), bp.ex);
      _glow_prices.push_back({static_cast<std::uint32_t>(it - _glow_names.begin()), bp.bid, bp.ask});
    }
  }
  // The closing entry gives the last record an end, and makes the list valid with no records at
  // all.
  _glow_starts.push_back(static_cast<std::uint32_t>(_glow_prices.size()));
  _glow_revision = _model.spread_revision();
}

// ---------------------------------------------------------------- colour bar

ColorBarWidget::ColorBarWidget(QWidget* parent) : QFrame(parent) {
  setFixedWidth(54);
  setStyleSheet(QStringLiteral("QFrame{background:") + C_PANEL + QStringLiteral(";border:none;}"));
}

void ColorBarWidget::set_max_vol(double v) {
  // Compared with the last value accepted, so small steps add up: from 5.00, 5.06 is ignored but
  // 5.12 repaints. Written as a negation so that NaN is ignored too.
  if (!(std::fabs(v - _max_vol) > 0.1)) return;
  _max_vol = v;
  update();
}

void ColorBarWidget::paintEvent(QPaintEvent* event) {
  QFrame::paintEvent(event);
  QPainter p(this);
  // Qt does not support exceptions leaving an event handler, so they stop here.
  try {
    _paint(p);
  } catch (...) {
    // Nothing more this time; the painter ends with this scope.
  }
}

void ColorBarWidget::_paint(QPainter& p) {
  const int top = 24;
  // Leaves 24 pixels above and below: a height of 300 gives a bar of 252. The minimum of 10 keeps
  // the geometry positive in a very small widget.
  const int bh = std::max(10, height() - 48);
  const int bx = 4, strip = 10, gap = 2;
  // Room for three strips and the two gaps between them, 34 pixels; another default exchange would
  // need this and the label position widened.
  const int outline_w = 3 * strip + 2 * gap;
  const int alpha_max = _hm_alpha_max();
  const std::map<QString, QString> hm_colors = _get_hm_colors();

  p.setRenderHint(QPainter::Antialiasing, false);
  p.setCompositionMode(QPainter::CompositionMode_Plus);
  p.setPen(Qt::NoPen);
  int k = 0;
  // The defaults decide which strips there are and their order; the settings only replace their
  // colours.
  for (const auto& [ex, def] : HM_COLORS_DEFAULT) {
    auto it = hm_colors.find(ex);
    const QString colour = it != hm_colors.end() ? it->second : def;
    const int x = bx + k * (strip + gap);
    QLinearGradient g(x, top, x, top + bh);
    for (int s = 0; s <= 20; ++s) {
      // t runs downward, so the top stop has full intensity and the bottom one none. The steps
      // between follow hm_alpha rather than a single blend from end to end.
      const double t = s / 20.0;
      g.setColorAt(t, hm_vol_to_color(colour, 1 - t, alpha_max));
    }
    p.fillRect(QRect(x, top, strip, bh), QBrush(g));
    ++k;
  }

  // Back to normal drawing, or the outline and text would be added to the colours beneath them.
  p.setCompositionMode(QPainter::CompositionMode_SourceOver);
  p.setPen(QPen(QColor(C_BORDER), 1));
  p.setBrush(Qt::NoBrush);
  p.drawRect(bx, top, outline_w, bh);

  const int lx = bx + outline_w + 3;
  p.setFont(QFont(FONT_NUM, 7));
  // Until a maximum is known, only the 0 is labelled.
  if (_max_vol > 0) {
    p.setPen(QColor(C_TEXT));
    p.drawText(lx, top + 8, fmt_fixed(_max_vol, 0, false));
    p.drawText(lx, top + bh / 2 + 4, fmt_fixed(_max_vol / 2, 0, false));
  }
  p.setPen(QColor(C_DIM));
  p.drawText(lx, top + bh - 2, QStringLiteral("0"));

  // The caption reads upward in the label column, centred between the middle
  // label and the "0", where the whole of it shows.
  const QFont caption_font(FONT_UI, 7);
  const QFontMetrics fm(caption_font);
  const QString caption = QStringLiteral("BTC qty");
  p.setFont(caption_font);
  const int caption_y = top + (3 * bh) / 4;
  // After the turn, text runs up the screen and its tops point left, so shifting by the ascent
  // puts them at lx. Starting half the text's width back centres it on caption_y; with bh = 252
  // that is 24 + 189 = 213.
  p.translate(lx + fm.ascent(), caption_y);
  p.rotate(-90);
  p.drawText(-fm.horizontalAdvance(caption) / 2, 0, caption);
}

}  // namespace quorvane
