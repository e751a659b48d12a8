#include "views/spread/ui/spread_chart.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "core/clock.h"
#include "core/locales.h"
#include "core/palette.h"
#include "core/settings.h"
#include "core/ui/style.h"
#include "plot/ui/plot_widget.h"
#include "views/spread/spread_rules.h"

namespace quorvane {

namespace {
QString threshold_label(double val) { return quorvane::tr("spread_threshold_label", {{"val", val}}); }
}  // namespace

SpreadChart::SpreadChart(QWidget* parent) : QFrame(parent), _clock(wall_seconds) {
  setStyleSheet(panel_style());
  auto* layout = new QVBoxLayout(this);
  const QString title = quorvane::tr("spread_chart_title");
  auto* head = new QHBoxLayout;
  head->addWidget(lbl(title, 11, true, C_YELLOW));
  head->addStretch(1);
  chk_net = new QCheckBox(quorvane::tr("spread_net_check"));
  chk_net->setStyleSheet(check_style());
  head->addWidget(chk_net);
  layout->addLayout(head);

  pw = new PlotWidget;
  pw->setAccessibleName(title);
  pw->show_grid(true, true, 0.15);
  pw->set_axis_label(Axis::Y, QStringLiteral("Spread (%)"), QColor(C_DIM));
  pw->set_axis_label(Axis::X, QStringLiteral("Seconds ago"), QColor(C_DIM));
  pw->set_full_numbers(Axis::Y);
  pw->set_x_span_limits(12, 300);
  // Before the first history the chart shows the span it will fill; the
  // automatic range takes over with the data.
  pw->set_x_range(-300, 0);
  pw->set_auto_range(true, true);
  pw->show_legend(true, QPoint(10, 10));

  const double thr = setting_number("spread_threshold", THRESHOLD);
  _threshold_line =
      pw->add_ref_line(thr, QPen(QColor(C_RED), 1, Qt::DashLine), threshold_label(thr), 0.95, QColor(C_RED));
  for (const auto& [pair, colour] : PAIR_COLORS())
    _curves.emplace_back(pair, pw->add_line(pair_legend_name(pair), QPen(QColor(colour), 2, Qt::SolidLine)));
  // Unnamed, so the legend keeps to the three last-price lines; the box says what they are.
  for (const auto& [pair, colour] : PAIR_COLORS()) {
    LineSeries* line = pw->add_line(QString(), QPen(QColor(colour), 1.5, Qt::DashLine));
    line->set_visible(false);
    _net_curves.push_back(line);
  }
  connect(chk_net, &QCheckBox::toggled, this, &SpreadChart::set_net_visible);
  layout->addWidget(pw, 1);
}

void SpreadChart::add_net(const ExecSpreads& net) {
  const double now = _clock();
  _net.add(now, net);
  if (chk_net->isChecked()) _draw_net(now);
}

void SpreadChart::set_net_visible(bool on) {
  if (chk_net->isChecked() != on) {
    chk_net->setChecked(on);  // comes back here through toggled
    return;
  }
  if (on) _draw_net(_clock());
  for (LineSeries* line : _net_curves) {
    line->set_visible(on);
    // Hidden lines hold nothing, so they draw nothing and range nothing.
    if (!on) line->set_data({}, {});
  }
  pw->request_replot();
}

void SpreadChart::_draw_net(double now) {
  for (std::size_t i = 0; i < _net_curves.size(); ++i) {
    SeriesPoints pts = _net.points(i, now);
    _net_curves[i]->set_data(pts.x, pts.y);
  }
  pw->request_replot();
}

void SpreadChart::set_threshold(double val) {
  _threshold_line->set_value(val);
  _threshold_line->set_label(threshold_label(val));
}

void SpreadChart::update_history(const Json& history) {
  if (!history.is_array() || history.empty()) return;
  const double now = _clock();
  for (const auto& [pair, curve] : _curves) {
    SeriesPoints pts = series_points(history, pair.toStdString(), now);
    if (pts.found) curve->set_data(pts.x, pts.y);
  }
  pw->request_replot();
}

}  // namespace quorvane
