#include "app/ui/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPalette>
#include <QTabWidget>
#include <QTime>
#include <QTimer>
#include <QVBoxLayout>

#include "analytics/live_export.h"
#include "analytics/tick.h"
#include "analytics/ui/notification_manager.h"
#include "app/ui/source_indicator.h"
#include "app/unattended.h"
#include "core/clock.h"
#include "core/locales.h"
#include "core/settings.h"
#include "core/ui/steady_tabs.h"
#include "core/ui/style.h"
#include "net/data_fetcher.h"
#include "net/feed_status.h"
#include "recording/data_logger.h"
#include "recording/ui/local_data_tab.h"
#include "settings_ui/ui/app_settings_tab.h"
#include "signals/signal_engine.h"
#include "signals/ui/custom_signal_tab.h"
#include "stats/ui/hourly_stats_tab.h"
#include "views/history/ui/history_tab.h"
#include "views/hyperliquid/ui/cvd_chart.h"
#include "views/hyperliquid/ui/hyperliquid_tab.h"
#include "views/market/ui/market_tab.h"
#include "views/market/ui/price_chart.h"
#include "views/spread/spread_rules.h"
#include "views/spread/ui/spread_tab.h"

namespace quorvane {

namespace {
QString status_sheet(const QString& colour) {
  return QStringLiteral("color: %1; background: transparent;").arg(colour);
}

// A tab bar reads "&" as a shortcut marker; titles show it as written.
QString tab_title(const char* key) {
  return quorvane::tr(key).replace(QLatin1Char('&'), QLatin1String("&&"));
}
}  // namespace

MainWindow::MainWindow()
    : _signal_engine(std::make_unique<SignalEngine>()),
      _logger(std::make_unique<DataLogger>()),
      _live_writer(std::make_unique<LiveExportWriter>()) {
  setWindowTitle(QStringLiteral("Quorvane"));
  setMinimumSize(1400, 900);
  _notif_mgr = new NotificationManager(qApp, this);
  _apply_dark();
  _build_ui();
}

MainWindow::~MainWindow() {
  if (fetcher) fetcher->stop();
  // The pages go before the engine and the logger they were handed.
  delete takeCentralWidget();
}

void MainWindow::start(long tick_interval_ms) {
  if (!fetcher) _start_fetcher(tick_interval_ms);
}

void MainWindow::_apply_dark() {
  QPalette pal = palette();
  pal.setColor(QPalette::Window, QColor(C_BG));
  pal.setColor(QPalette::WindowText, QColor(C_TEXT));
  pal.setColor(QPalette::Base, QColor(C_PANEL));
  pal.setColor(QPalette::Text, QColor(C_TEXT));
  setPalette(pal);
  setStyleSheet(QStringLiteral("* { background: %1; }").arg(C_BG) + dialog_style());
}

void MainWindow::_build_ui() {
  auto* central = new QWidget;
  auto* root = new QVBoxLayout(central);
  root->setContentsMargins(6, 6, 6, 6);
  root->setSpacing(4);

  auto* status_row = new QHBoxLayout;
  lbl_status = lbl(quorvane::tr("status_connecting"), 10, false, C_YELLOW);
  lbl_update = lbl(quorvane::tr("last_update_init"), 9, false, C_DIM);
  status_row->addWidget(lbl_status);
  status_row->addSpacing(8);
  _source = new SourceIndicator;
  status_row->addWidget(_source);
  status_row->addStretch();
  status_row->addWidget(lbl_update);
  root->addLayout(status_row);

  tabs = new SteadyTabWidget;
  tabs->setStyleSheet(
      QStringLiteral("QTabWidget::pane { border: 1px solid %1; background: %2; }"
                     "QTabBar::tab { background: %3; color: %4; padding: 8px 16px; border: 1px solid %1; }"
                     "QTabBar::tab:selected { background: %2; color: %5; border-bottom: 2px solid %5; }")
          .arg(C_BORDER, C_BG, C_PANEL, C_DIM, C_BLUE()));
  _market_tab = new MarketTab;
  tabs->addTab(_market_tab, tab_title("tab_market"));
  _spread_tab = new SpreadTab;
  tabs->addTab(_spread_tab, tab_title("tab_spread"));
  _history_tab = new HistoryTab;
  tabs->addTab(_history_tab, tab_title("tab_history"));
  _custom_tab = new CustomSignalTab(_signal_engine.get());
  tabs->addTab(_custom_tab, tab_title("tab_custom"));
  // The Hyperliquid tab hands each tick's funding block to the recorder.
  _hl_tab =
      new HyperliquidTab([this](std::shared_ptr<const Json> meta) { _logger->update_hl(std::move(meta)); });
  tabs->addTab(_hl_tab, tab_title("tab_hl"));
  _local_tab = new LocalDataTab(_logger.get());
  tabs->addTab(_local_tab, tab_title("tab_local"));
  _hourly_stats_tab = new HourlyStatsTab;
  tabs->addTab(_hourly_stats_tab, tab_title("tab_stats"));
  _settings_tab = new AppSettingsTab;
  connect(_settings_tab, &AppSettingsTab::settings_saved, this, &MainWindow::_on_settings_saved);
  tabs->addTab(_settings_tab, tab_title("tab_settings"));
  tabs->setCurrentIndex(0);
  root->addWidget(tabs, 1);

  setCentralWidget(central);
}

void MainWindow::_start_fetcher(long tick_interval_ms) {
  fetcher = new net::DataFetcher(this);
  fetcher->set_tick_interval_ms(tick_interval_ms);
  fetcher->set_snapshot_taker([this](Json&& snapshot) { _on_data(std::move(snapshot)); });
  connect(fetcher, &net::DataFetcher::history_updated, this, &MainWindow::_on_history);
  connect(fetcher, &net::DataFetcher::cvd_updated, this, &MainWindow::_on_cvd);
  connect(fetcher, &net::DataFetcher::feeds_updated, this, &MainWindow::_on_feeds);
  connect(fetcher, &net::DataFetcher::error_signal, this, &MainWindow::_on_error);
  connect(fetcher, &net::DataFetcher::auth_failed, this, &MainWindow::_on_auth_failed);
  fetcher->start();
}

// One tick, in this order; every page sees the same enriched snapshot.
void MainWindow::_on_data(Json snapshot) {
  const QString ts = QTime::currentTime().toString(QStringLiteral("HH:mm:ss"));
  lbl_status->setText(quorvane::tr("status_connected"));
  set_sheet(lbl_status, status_sheet(C_GREEN));
  lbl_update->setText(quorvane::tr("last_update", {{"ts", ts}}));

  const Tick tick(std::move(snapshot));
  _market_tab->update_tick(tick);
  _spread_tab->update_tick(tick);
  _notif_mgr->check(tick.signals());
  _custom_tab->update_states(_signal_engine->evaluate(tick.snapshot(), &tick.exec_spreads()));
  // Hands this tick's funding block to the recorder first, so the row
  // recorded for this tick carries this tick's rates.
  _hl_tab->update_data(tick.hl(), tick.shared_snapshot());
  _logger->update_dash(tick.shared_snapshot());
  _write_live_data(tick.exchanges(), tick.orderbooks(), tick.spreads(), tick.signals());
}

void MainWindow::_write_live_data(const Json& exchanges, const Json& orderbooks, const Json& spreads,
                                  const Json& signals) {
  try {
    _live_writer->submit(build_live_document(exchanges, orderbooks, spreads, signals, epoch_ms_now()));
  } catch (...) {
    // Reports nothing: the previous file stays.
  }
}

void MainWindow::_on_history(const Json& payload) {
  _spread_tab->update_history(payload);
  _history_tab->update_history(payload);
}

void MainWindow::_on_cvd(const Json& payload) {
  // An empty map leaves the chart as it was.
  const Json& cvd_data = jobj(payload, "cvd_data");
  if (!cvd_data.empty()) _hl_tab->cvd_chart()->update_data(cvd_data);
}

void MainWindow::_on_feeds(const Json& status) {
  const net::FeedStatus st = net::read_feed_status(status);
  _source->update_status(st);
  _market_tab->price_chart()->set_waiting_text(net::waiting_text(st));
}

void MainWindow::_on_error(const QString& text) {
  lbl_status->setText(quorvane::tr("status_error", {{"msg", text}}));
  set_sheet(lbl_status, status_sheet(C_RED));
}

void MainWindow::_on_settings_saved() {
  const double thr = setting_number("spread_threshold", THRESHOLD);
  _spread_tab->set_threshold(thr);
  _history_tab->set_threshold(thr);
}

void MainWindow::_on_auth_failed() {
  if (_retired) return;
  _retired = true;
  if (fetcher) fetcher->stop();
  hide();
  QMessageBox box(QMessageBox::Warning, quorvane::tr("dlg_auth_error"), quorvane::tr("dlg_auth_relogin"),
                  QMessageBox::Ok, this);
  if (unattended()) QTimer::singleShot(0, &box, &QMessageBox::accept);
  box.exec();
  Q_EMIT relogin_requested();
  // Released once this handler has returned.
  deleteLater();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (fetcher) fetcher->stop();
  event->accept();
  if (!_retired) QCoreApplication::quit();
}

}  // namespace quorvane
