/*
 * Draws the volume delta curves of BTC, ETH and SOL in one plot whose series are created once and
 * then only given new data. Each update goes through cvd_update, which gets the current time and
 * the stored BTC scale and reports which coins changed. Only those curves are replaced, and the
 * new scale is kept for the next call.
 */
#include "views/hyperliquid/ui/cvd_chart.h"

#include <QVBoxLayout>

#include "core/clock.h"
#include "core/locales.h"
#include "core/palette.h"
#include "core/settings.h"
#include "plot/ui/plot_widget.h"
#include "views/hyperliquid/cvd_scaling.h"
#include "views/hyperliquid/ui/hl_panel.h"

namespace quorvane {

namespace {
QColor with_alpha(const QColor& c, int alpha) {
  QColor out(c);
  out.setAlpha(alpha);
  return out;
}
}  // namespace

CVDChart::CVDChart(QWidget* parent) : QFrame(parent), _clock(wall_seconds) {
  QVBoxLayout* layout = build_panel(this, "hl_section5", C_BLUE(), "hl_section5_hint");
  pw = new PlotWidget;
  pw->setAccessibleName(quorvane::tr("hl_section5"));
  pw->show_grid(true, true, 0.15);
  pw->set_axis_label(Axis::Y, QStringLiteral("CVD (BTC qty)"), QColor(C_DIM));
  pw->set_axis_label(Axis::X, QStringLiteral("seconds ago"), QColor(C_DIM));
  pw->set_full_numbers(Axis::Y);
  // The ranges always follow the data; there is nothing to pan.
  pw->set_mouse_enabled(false, false);
  pw->show_legend(true, QPoint(10, 10));
  pw->add_ref_line(0, QPen(QColor(C_DIM), 1, Qt::DashLine));

  // A setting that is not a colour makes an invalid QColor, which the next line replaces with
  // C_BLUE.
  QColor btc(QString::fromStdString(setting_string("accent_color", C_BLUE().toStdString())));
  if (!btc.isValid()) btc = QColor(C_BLUE());
  _btc_pos = pw->add_area(QString(), QPen(Qt::NoPen), QBrush(with_alpha(btc, 70)), 0);
  _btc_neg = pw->add_area(QString(), QPen(Qt::NoPen), QBrush(QColor(255, 23, 68, 70)), 0);
  _btc_line = pw->add_line(QStringLiteral("BTC CVD"), QPen(btc, 2));
  // An alpha of 204 out of 255 draws the scaled lines at 80% opacity.
  _eth_line = pw->add_line(QStringLiteral("ETH(scaled)"), QPen(with_alpha(QColor(C_ORANGE), 204), 1));
  _sol_line = pw->add_line(QStringLiteral("SOL(scaled)"), QPen(with_alpha(QColor(C_GREEN), 204), 1));
  layout->addWidget(pw, 1);
}

// The clock is called in update_data, so a new one takes effect at the next update; it must not be
// empty, since calling an empty std::function throws.
void CVDChart::set_clock(std::function<double()> clock) { _clock = std::move(clock); }

void CVDChart::update_data(const Json& cvd_data) {
  if (!cvd_data.is_object() || cvd_data.empty()) return;
  // The stored scale lets ETH and SOL be scaled even when this map brings no usable BTC series;
  // before the first one it is 1.0.
  CvdUpdate u = cvd_update(cvd_data, _clock(), _btc_scale);
  if (u.btc) {
    _btc_pos->set_data(u.btc_x, u.btc_pos);
    _btc_neg->set_data(u.btc_x, u.btc_neg);
    _btc_line->set_data(u.btc_x, u.btc_line);
    _btc_scale = u.btc_scale;
  }
  if (u.eth) _eth_line->set_data(u.eth_line.x, u.eth_line.y);
  if (u.sol) _sol_line->set_data(u.sol_line.x, u.sol_line.y);
  // One replot is requested after all the series are set, and none when nothing changed.
  if (u.btc || u.eth || u.sol) pw->request_replot();
}

}  // namespace quorvane
