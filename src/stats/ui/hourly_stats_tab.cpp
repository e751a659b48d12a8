/*
 * Builds the statistics page and runs its load cycle. A press of the button calls _load, which
 * hands copies of the address, headers and threshold to a new thread; _fetch blocks there for one
 * document and posts it back, and _data_loaded then passes it to _update_chart on the GUI thread.
 * The records are split into a reliable and an unreliable bar series. An error or an answer
 * without records changes the status line alone, so bars drawn earlier stay in place.
 */
#include "stats/ui/hourly_stats_tab.h"

#include "core/gui_post.h"

#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QPushButton>
#include <QVBoxLayout>
#include <system_error>
#include <thread>

#include "core/locales.h"
#include "core/settings.h"
#include "core/ui/style.h"
#include "net/connection.h"
#include "plot/ui/plot_widget.h"
#include "stats/hourly_stats.h"

namespace quorvane {

namespace {}  // namespace

HourlyStatsTab::HourlyStatsTab(QWidget* parent) : QWidget(parent) {
  // Runs before the button exists, and so ahead of the first post_to_gui from a load thread.
  gui_relay();
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(12, 12, 12, 12);
  root->setSpacing(8);

  root->addWidget(lbl(quorvane::tr("stats_title"), 13, true, C_BLUE()));
  QLabel* subtitle = lbl(quorvane::tr("stats_subtitle"), 9, false, C_DIM);
  subtitle->setWordWrap(true);
  root->addWidget(subtitle);

  auto* controls = new QHBoxLayout;
  QLabel* th_label = lbl(quorvane::tr("stats_threshold"), 9, false, C_DIM);
  controls->addWidget(th_label);
  th_spin = new QDoubleSpinBox;
  th_spin->setRange(0.01, 5.0);
  th_spin->setSingleStep(0.01);
  th_spin->setDecimals(2);
  th_spin->setSuffix(QStringLiteral(" %"));
  // Range and decimals are already set, so the spin box clamps and rounds a stored threshold: 7
  // becomes 5.00.
  th_spin->setValue(setting_number("spread_threshold", 0.1));
  th_spin->setFixedWidth(100);
  th_spin->setAccessibleName(th_label->text());
  th_spin->setStyleSheet(QStringLiteral("background: %1; color: %2; border: 1px solid %3; padding: 4px; "
                                        "border-radius: 4px;")
                             .arg(C_PANEL, C_TEXT, C_BORDER));
  controls->addWidget(th_spin);
  _btn_load = new QPushButton(quorvane::tr("stats_load"));
  _btn_load->setStyleSheet(btn_style(C_BLUE(), QStringLiteral("#000")));
  _btn_load->setFixedWidth(110);
  connect(_btn_load, &QPushButton::clicked, this, &HourlyStatsTab::_load);
  controls->addWidget(_btn_load);
  controls->addStretch();
  root->addLayout(controls);

  auto* frame = new QFrame;
  frame->setStyleSheet(panel_style());
  auto* frame_layout = new QVBoxLayout(frame);
  frame_layout->setContentsMargins(0, 0, 0, 0);
  pw = new PlotWidget;
  pw->setAccessibleName(quorvane::tr("stats_title"));
  pw->show_grid(false, true, 0.15);
  pw->set_axis_label(Axis::Y, quorvane::tr("stats_ax_prob"), QColor(C_DIM));
  pw->set_axis_label(Axis::X, quorvane::tr("stats_ax_time"), QColor(C_DIM));
  pw->set_y_range(0, 100);
  pw->set_mouse_enabled(true, false);
  // The whole day stays in view, whichever hours an answer holds.
  pw->set_x_range(-0.5, 23.5);
  frame_layout->addWidget(pw);
  root->addWidget(frame, 1);

  // Both series exist from the start and stay; a series without records is
  // hidden, which shows the same as a chart that lacks it.
  QColor green(C_GREEN), dim(C_DIM);
  // Alpha runs to 255, so the bars are about 60% and 53% opaque.
  green.setAlpha(153);
  dim.setAlpha(136);
  _bars_rel = pw->add_bars(QString(), QBrush(green), QPen(Qt::NoPen), 0.75);
  _bars_dim = pw->add_bars(QString(), QBrush(dim), QPen(Qt::NoPen), 0.75);
  _bars_rel->set_visible(false);
  _bars_dim->set_visible(false);
  _add_half_line();

  lbl_status = lbl(quorvane::tr("stats_load_hint"), 9, false, C_DIM);
  root->addWidget(lbl_status);

  connect(this, &HourlyStatsTab::_data_loaded, this, &HourlyStatsTab::_update_chart);
}

void HourlyStatsTab::_add_half_line() {
  if (_half_line) return;  // the line is never removed, so it is never added twice
  QPen pen{QColor(C_YELLOW), 1, Qt::DashLine};
  // A cosmetic pen keeps its width in pixels whatever scale the painter uses.
  pen.setCosmetic(true);
  _half_line = pw->add_ref_line(50, pen, QStringLiteral("50%"), 0.95, QColor(C_YELLOW));
}

// Reads the widget and the connection data on the GUI thread, since the worker must not touch
// widgets.
void HourlyStatsTab::_load() {
  const double threshold = th_spin->value();
  lbl_status->setText(quorvane::tr("stats_loading"));
  // QPointer turns null when the tab is destroyed, so an answer that comes later finds no tab to
  // go to.
  QPointer<HourlyStatsTab> self(this);
  std::string base = net::API_BASE();
  net::HeaderList headers = net::HEADERS();
  try {
    // std::thread stores its own copies of the arguments, so the references _fetch takes do not
    // point at this method's locals. Detaching is needed because destroying a joinable thread ends
    // the program.
    std::thread(&HourlyStatsTab::_fetch, self, std::move(base), std::move(headers), threshold).detach();
  } catch (const std::system_error& e) {
    _update_chart(error_document(first_chars(e.what(), STATS_ERROR_CHARS)));
  }
}

void HourlyStatsTab::_fetch(const QPointer<HourlyStatsTab>& tab, const std::string& base,
                            const net::HeaderList& headers, double threshold) {
  Json doc = fetch_hourly_stats(base, headers, threshold);
  // The signal is emitted inside the posted callback, not on this thread, so the slot may change
  // widgets.
  post_to_gui(tab, [doc = std::move(doc)](HourlyStatsTab* t) { Q_EMIT t->_data_loaded(doc); });
}

void HourlyStatsTab::_update_chart(const Json& payload) {
  std::string err;
  if (is_error_document(payload, &err)) {
    lbl_status->setText(quorvane::tr("stats_error", {{"msg", err}}));
    return;
  }
  // The box's present value stands in when the answer has no `threshold_pct`.
  const HourlyStats stats = read_hourly_stats(payload, th_spin->value());
  if (stats.records.empty()) {
    lbl_status->setText(quorvane::tr("stats_no_data"));
    return;
  }

  QVector<double> rel_x, rel_h, dim_x, dim_h, ticks;
  QVector<QString> labels;
  // Each record goes to one of the two series, but ticks and labels cover both. Hour 0 reliable
  // and hour 1 not gives rel_x {0}, dim_x {1} and ticks {0, 1}.
  for (const HourRecord& r : stats.records) {
    (r.reliable ? rel_x : dim_x).push_back(r.hour);
    (r.reliable ? rel_h : dim_h).push_back(r.prob_pct);
    ticks.push_back(r.hour);
    labels.push_back(hour_label(r.hour));
  }
  _bars_rel->set_data(rel_x, rel_h);
  _bars_rel->set_visible(!rel_x.isEmpty());
  // Set even when empty, so the hidden series does not hold on to the points of an earlier answer.
  _bars_dim->set_data(dim_x, dim_h);
  _bars_dim->set_visible(!dim_x.isEmpty());
  _add_half_line();
  pw->set_tick_labels(Axis::X, ticks, labels);
  pw->request_replot();

  lbl_status->setText(summary_text(stats));
}

}  // namespace quorvane
