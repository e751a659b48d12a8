#include "views/market/ui/price_chart.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QTimer>
#include <QVBoxLayout>

#include "core/clock.h"
#include "core/exchanges.h"
#include "core/locales.h"
#include "core/palette.h"
#include "core/ui/style.h"
#include "plot/ui/plot_widget.h"
#include "views/market/market_format.h"
#include "views/market/ui/heatmap.h"

namespace quorvane {

namespace {

QString check_sheet(const QString& colour, bool bold) {
  return QStringLiteral("QCheckBox{color:") + colour + QStringLiteral(";font-size:9px;") +
         (bold ? QStringLiteral("font-weight:bold;") : QString()) + QStringLiteral("font-family:'") +
         FONT_UI + QStringLiteral("',sans-serif;}QCheckBox::indicator{width:12px;height:12px;}");
}

QString ex_colour(const QString& ex) {
  auto it = EX_COLORS().find(ex);
  return it != EX_COLORS().end() ? it->second : C_TEXT;
}

}  // namespace

const std::map<QString, QString>& PriceChart::EX_LABELS() {
  static const std::map<QString, QString> labels = [] {
    std::map<QString, QString> m;
    for (const Exchange& e : EXCHANGES) m[QLatin1String(e.key)] = QLatin1String(e.label);
    return m;
  }();
  return labels;
}

PriceChart::PriceChart(QWidget* parent) : QFrame(parent), _clock(wall_seconds) {
  setStyleSheet(panel_style());
  auto* layout = new QVBoxLayout(this);

  auto* title = new QHBoxLayout;
  title->addWidget(lbl(quorvane::tr("chart_price_title"), 11, true, C_BLUE()));
  title->addStretch();
  title->addWidget(lbl(quorvane::tr("chart_hm_hint"), 8, false, C_DIM));
  title->addSpacing(8);
  title->addWidget(lbl(quorvane::tr("chart_hm_label"), 8, false, C_DIM));
  for (const Exchange& e : EXCHANGES) {
    const QString ex = QString::fromLatin1(e.key);
    auto* chk = new QCheckBox(EX_LABELS().at(ex));
    chk->setChecked(true);
    chk->setStyleSheet(check_sheet(C_TEXT, false));
    connect(chk, &QCheckBox::toggled, this, [this, ex](bool on) { _on_hm_toggle(ex, on); });
    _chk_hm[ex] = chk;
    title->addWidget(chk);
  }
  title->addSpacing(6);
  title->addWidget(lbl(quorvane::tr("chart_line_label"), 8, false, C_DIM));
  for (const Exchange& e : EXCHANGES) {
    const QString ex = QString::fromLatin1(e.key);
    auto* chk = new QCheckBox(EX_LABELS().at(ex));
    chk->setChecked(true);
    chk->setStyleSheet(check_sheet(ex_colour(ex), true));
    connect(chk, &QCheckBox::toggled, this, [this, ex](bool on) { _on_line_toggle(ex, on); });
    _chk_line[ex] = chk;
    title->addWidget(chk);
  }
  title->addSpacing(8);
  _btn_follow = new QPushButton;
  _btn_follow->setFixedWidth(84);
  connect(_btn_follow, &QPushButton::clicked, this, &PriceChart::_toggle_follow);
  title->addWidget(_btn_follow);
  layout->addLayout(title);

  _plot = new PlotWidget;
  _plot->setAccessibleName(quorvane::tr("chart_price_title"));
  _plot->show_grid(true, true, 0.15);
  _plot->set_axis_label(Axis::Y, QStringLiteral("Price (USD)"), QColor(C_DIM));
  _plot->set_axis_label(Axis::X, QStringLiteral("Seconds ago"), QColor(C_DIM));
  _plot->set_full_numbers(Axis::Y);
  _plot->set_x_span_limits(12, 300);
  // An empty chart keeps the span it will scroll in, rather than the plot's
  // arbitrary default; the automatic range takes over with the first price.
  _plot->set_x_range(-EMPTY_SPAN, 0);
  _plot->set_auto_range(true, true);
  _plot->set_mouse_enabled(true, true);
  _plot->set_direct_frames(true);  // everything moves at every frame
  connect(_plot, &PlotWidget::range_changed_by_hand, this, &PriceChart::_on_manual_zoom);

  _heatmap = _plot->add_item<HeatmapOverlay>();
  _heatmap->set_clock([this] { return _clock(); });

  _glow_timer = new QTimer(this);
  _glow_timer->setInterval(50);
  connect(_glow_timer, &QTimer::timeout, this, &PriceChart::_tick_glow);
  _run_frames(true);
  _settle_timer = new QTimer(this);
  _settle_timer->setSingleShot(true);
  _settle_timer->setInterval(200);
  connect(_settle_timer, &QTimer::timeout, this, &PriceChart::_restart_glow);

  for (const Exchange& e : EXCHANGES) {
    const QString ex = QString::fromLatin1(e.key);
    _data[ex];
    _curves[ex] = _plot->add_line(ex, QPen(QColor(ex_colour(ex)), 2.5, Qt::SolidLine));
  }
  _update_follow_look();

  _color_bar = new ColorBarWidget;
  _waiting = lbl(quorvane::tr("chart_waiting"), 11, false, C_DIM);
  _waiting->setAlignment(Qt::AlignCenter);
  _waiting->setAttribute(Qt::WA_TransparentForMouseEvents);
  set_sheet(_waiting, QStringLiteral("color:") + C_DIM + QStringLiteral(";background:transparent;"));
  // The line shares the plot's cell, so it stays centred over it at any size.
  auto* plot_cell = new QGridLayout;
  plot_cell->setContentsMargins(0, 0, 0, 0);
  plot_cell->addWidget(_plot, 0, 0);
  plot_cell->addWidget(_waiting, 0, 0, Qt::AlignCenter);
  auto* chart_row = new QHBoxLayout;
  chart_row->setSpacing(0);
  chart_row->setContentsMargins(0, 0, 0, 0);
  chart_row->addLayout(plot_cell, 1);
  chart_row->addWidget(_color_bar, 0);
  layout->addLayout(chart_row);
}

void PriceChart::set_clock(std::function<double()> clock) { _clock = std::move(clock); }

bool PriceChart::has_data() const {
  for (const auto& [ex, points] : _data)
    if (!points.empty()) return true;
  return false;
}

void PriceChart::set_waiting_text(const QString& text) {
  if (_waiting->text() != text) _waiting->setText(text);
}

void PriceChart::update_data(const Json& exchanges) {
  const double now = _clock();
  if (exchanges.is_object()) {
    for (const auto& [key, ticker] : exchanges.items()) {
      auto it = _data.find(QString::fromStdString(key));
      if (it == _data.end()) continue;
      const double last = jnum(ticker, "last", 0.0);
      if (last == 0) continue;
      it->second.emplace_back(now, last);
      if (it->second.size() > static_cast<size_t>(HISTORY)) it->second.pop_front();
    }
  }
  if (!_waiting->isHidden() && has_data()) _waiting->hide();
  if (!_auto_follow) return;
  std::vector<double> newest;
  for (const auto& [ex, points] : _data)
    if (!points.empty()) newest.push_back(points.back().second);
  double lo, hi;
  if (!follow_range(newest, &lo, &hi)) return;
  _setting_range = true;
  _plot->set_y_range(lo, hi);
  _setting_range = false;
}

void PriceChart::update_orderbook(const Json& orderbooks) {
  _heatmap->update_data(orderbooks);
  _color_bar->set_max_vol(_heatmap->get_max_vol());
}

void PriceChart::_tick_glow() {
  _heatmap->tick_glow();
  _scroll_curves(_clock());
  _plot->request_frame();
}

// While frames run, a tick's new data waits for the next frame (at most one
// period) instead of drawing a frame of its own between two of them.
void PriceChart::_run_frames(bool on) {
  if (on && !_glow_timer->isActive()) _glow_timer->start();
  if (!on) _glow_timer->stop();
  _plot->set_frames_running(on);
}

void PriceChart::_scroll_curves(double now) {
  for (const auto& [ex, points] : _data) {
    if (points.empty()) continue;
    _xs.clear();  // keeps the capacity
    _ys.clear();
    _xs.reserve(static_cast<int>(points.size()) + 1);
    _ys.reserve(static_cast<int>(points.size()) + 1);
    for (const auto& [t, price] : points) {
      _xs.push_back(-(now - t));
      _ys.push_back(price);
    }
    // Flat to "now" at the newest price.
    _xs.push_back(0);
    _ys.push_back(points.back().second);
    _curves.at(ex)->set_data(_xs, _ys);
  }
}

void PriceChart::_on_manual_zoom() {
  if (_setting_range) return;
  _auto_follow = false;
  _update_follow_look();
}

void PriceChart::_toggle_follow() {
  _auto_follow = !_auto_follow;
  _update_follow_look();
}

void PriceChart::_on_hm_toggle(const QString& ex, bool on) { _heatmap->set_enabled(ex, on); }

void PriceChart::_on_line_toggle(const QString& ex, bool on) {
  auto it = _curves.find(ex);
  if (it == _curves.end()) return;
  it->second->set_visible(on);
  _plot->request_replot();
}

void PriceChart::_update_follow_look() {
  if (_auto_follow) {
    _btn_follow->setText(quorvane::tr("chart_follow_on"));
    _btn_follow->setStyleSheet(QStringLiteral("QPushButton{background:") + C_BLUE() +
                               QStringLiteral(";color:#000;border:none;padding:3px 8px;border-radius:4px;"
                                              "font-size:9px;font-weight:bold;}"
                                              "QPushButton:hover{background:") +
                               C_HOVER + QStringLiteral(";}"));
  } else {
    _btn_follow->setText(quorvane::tr("chart_follow_off"));
    _btn_follow->setStyleSheet(QStringLiteral("QPushButton{background:") + C_GRAY +
                               QStringLiteral(";color:") + C_DIM + QStringLiteral(";border:1px solid ") +
                               C_BORDER +
                               QStringLiteral(";padding:3px 8px;border-radius:4px;font-size:9px;}"
                                              "QPushButton:hover{border-color:") +
                               C_BLUE() + QStringLiteral(";color:") + C_TEXT + QStringLiteral(";}"));
  }
}

void PriceChart::resizeEvent(QResizeEvent* event) {
  // The heavy heatmap repaint waits until the size settles.
  _run_frames(false);
  QFrame::resizeEvent(event);
  _settle_timer->start();
}

void PriceChart::_restart_glow() {
  if (!isVisible()) return;  // the show brings it back
  _plot->request_frame();
  _run_frames(true);
}

// Nothing scrolls while the chart is out of sight (another tab in front): the
// frames stop, and the first one on showing catches up with the clock.
void PriceChart::showEvent(QShowEvent* event) {
  QFrame::showEvent(event);
  _tick_glow();
  if (!_settle_timer->isActive()) _run_frames(true);
}

void PriceChart::hideEvent(QHideEvent* event) {
  QFrame::hideEvent(event);
  _run_frames(false);
}

}  // namespace quorvane
