/*
 * Plots spread per exchange pair and order-book imbalance per exchange against time relative to
 * now. The constructor creates each curve once and stores it beside its key; update_history later
 * uses that key to find the curve's values in the payload and refill it. The threshold line starts
 * from the settings and is moved by set_threshold, independently of the history data.
 */
#include "views/history/ui/history_charts.h"

#include <QFrame>
#include <QLabel>
#include <QVBoxLayout>

#include "core/clock.h"
#include "core/exchanges.h"
#include "core/locales.h"
#include "core/palette.h"
#include "core/settings.h"
#include "core/ui/style.h"
#include "plot/ui/plot_widget.h"
#include "views/spread/spread_rules.h"

namespace quorvane {

namespace {

// A titled, panel-styled frame around a new plot.
PlotWidget* add_chart(QVBoxLayout* layout, const QString& title, const QString& colour) {
  auto* frame = new QFrame;
  frame->setStyleSheet(panel_style());
  auto* inner = new QVBoxLayout(frame);
  inner->addWidget(lbl(title, 11, true, colour));
  auto* pw = new PlotWidget;
  pw->setAccessibleName(title);
  pw->show_grid(true, true, 0.15);
  pw->show_legend(true);
  inner->addWidget(pw, 1);
  // The layout belongs to a widget, so adding the frame gives it a parent that will delete it; the
  // label and plot belong to the frame in the same way.
  layout->addWidget(frame, 1);
  return pw;
}

// The field read is the curve's key plus `suffix`: key "abc" with "_obi" reads "abc_obi", while
// spread curves pass an empty suffix and use the key as it stands.
void fill(const std::vector<std::pair<QString, LineSeries*>>& curves, const Json& records, const char* suffix,
          double now) {
  for (const auto& [key, curve] : curves) {
    SeriesPoints pts = series_points(records, QString(key + QLatin1String(suffix)).toStdString(), now);
    if (pts.found) curve->set_data(pts.x, pts.y);
  }
}

}  // namespace

HistoryCharts::HistoryCharts(QWidget* parent) : QWidget(parent), _clock(wall_seconds) {
  auto* layout = new QVBoxLayout(this);

  spread_chart = add_chart(layout, quorvane::tr("history_spread_title"), C_YELLOW);
  spread_chart->set_axis_label(Axis::Y, QStringLiteral("Max Spread (%)"), QColor(C_DIM));
  spread_chart->set_axis_label(Axis::X, QStringLiteral("Seconds ago"), QColor(C_DIM));
  // A stored setting takes precedence over THRESHOLD, and both position and label of the line come
  // from this one number.
  const double thr = setting_number("spread_threshold", THRESHOLD);
  _spread_threshold_line = spread_chart->add_ref_line(thr, QPen(QColor(C_RED), 1, Qt::DashLine),
                                                      threshold_text(thr), 0.5, QColor(C_RED));
  // The stored key is the pair itself, not its legend name, because update_history looks records
  // up by it.
  for (const auto& [pair, colour] : PAIR_COLORS())
    _s_curves.emplace_back(
        pair, spread_chart->add_line(pair_legend_name(pair), QPen(QColor(colour), 2, Qt::SolidLine)));

  obi_chart = add_chart(layout, quorvane::tr("history_obi_title"), C_BLUE());
  obi_chart->set_axis_label(Axis::Y, QStringLiteral("OBI"), QColor(C_DIM));
  obi_chart->set_axis_label(Axis::X, QStringLiteral("Seconds ago"), QColor(C_DIM));
  // Fixed guides: they do not follow the imbalance thresholds of the settings.
  _obi_guide_high = obi_chart->add_ref_line(0.6, QPen(QColor(C_GREEN), 1, Qt::DashLine));
  _obi_guide_low = obi_chart->add_ref_line(-0.6, QPen(QColor(C_RED), 1, Qt::DashLine));
  for (const Exchange& e : EXCHANGES) {
    const QString key = QString::fromLatin1(e.key);
    const auto it = EX_COLORS().find(key);
    // An exchange without an entry in EX_COLORS still gets a curve, in the text colour.
    const QString colour = it != EX_COLORS().end() ? it->second : C_TEXT;
    _obi_curves.emplace_back(key, obi_chart->add_line(QString::fromLatin1(e.name), QPen(QColor(colour), 2)));
  }
}

void HistoryCharts::update_history(const Json& history) {
  // Read once, so both charts measure age from the same instant.
  const double now = _clock();
  fill(_s_curves, jarr(history, "spread_history"), "", now);
  fill(_obi_curves, jarr(history, "depth_history"), "_obi", now);
  // Requested after all curves are filled: once per chart, not once per curve.
  spread_chart->request_replot();
  obi_chart->request_replot();
}

void HistoryCharts::set_threshold(double val) {
  _spread_threshold_line->set_value(val);
  // The label is separate text and would keep showing the old threshold if only the value moved.
  _spread_threshold_line->set_label(threshold_text(val));
}

}  // namespace quorvane
