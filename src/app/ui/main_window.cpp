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
#include <atomic>

#include "analytics/live_export.h"
#include "analytics/ui/notification_manager.h"
#include "analytics/orderbook_metrics.h"
#include "app/ui/login.h"
#include "core/locales.h"
#include "core/ui/style.h"
#include "net/data_fetcher.h"
#include "views/market/ui/exchange_panel.h"
#include "views/market/ui/price_chart.h"

namespace quorvane {

namespace {
std::atomic<long> g_tick_interval_ms{1000};

QString status_sheet(const QString& colour) {
  return QStringLiteral("color: %1; background: transparent;").arg(colour);
}
}  // namespace

void MainWindow::set_tick_interval_for_tests(long ms) { g_tick_interval_ms = ms; }

MainWindow::MainWindow() {
  setWindowTitle(QStringLiteral("Quorvane"));
  setMinimumSize(1400, 900);
  _notif_mgr = new NotificationManager(qApp, this);
  _apply_dark();
  _build_ui();
  _start_fetcher();
}

MainWindow::~MainWindow() {
  if (fetcher) fetcher->stop();
}

void MainWindow::_apply_dark() {
  QPalette pal = palette();
  pal.setColor(QPalette::Window, QColor(C_BG));
  pal.setColor(QPalette::WindowText, QColor(C_TEXT));
  pal.setColor(QPalette::Base, QColor(C_PANEL));
  pal.setColor(QPalette::Text, QColor(C_TEXT));
  setPalette(pal);
  setStyleSheet(QStringLiteral("background: %1;").arg(C_BG));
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
  status_row->addStretch();
  status_row->addWidget(lbl_update);
  root->addLayout(status_row);

  tabs = new QTabWidget;
  tabs->setStyleSheet(QStringLiteral(
      "QTabWidget::pane { border: 1px solid %1; background: %2; }"
      "QTabBar::tab { background: %3; color: %4; padding: 8px 16px; border: 1px solid %1; }"
      "QTabBar::tab:selected { background: %2; color: %5; border-bottom: 2px solid %5; }")
                          .arg(C_BORDER, C_BG, C_PANEL, C_DIM, C_BLUE()));
  // Market: the three exchange panels in a row of fixed height, the chart below.
  auto* market = new QWidget;
  auto* market_layout = new QVBoxLayout(market);
  auto* panel_row = new QWidget;
  panel_row->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  auto* panels = new QHBoxLayout(panel_row);
  panels->setContentsMargins(0, 0, 0, 0);
  for (const char* ex : {"binance", "bybit", "kraken"}) {
    auto* panel = new ExchangePanel(QString::fromLatin1(ex));
    ex_panels[QString::fromLatin1(ex)] = panel;
    panels->addWidget(panel);
  }
  market_layout->addWidget(panel_row);
  price_chart = new PriceChart;
  market_layout->addWidget(price_chart, 1);
  // A tab bar reads "&" as a shortcut marker; titles show it as written.
  auto tab_title = [](const char* key) { return quorvane::tr(key).replace(QLatin1Char('&'), QLatin1String("&&")); };
  tabs->addTab(market, tab_title("tab_market"));
  // Pages whose views are not part of the program yet stay empty.
  for (const char* key : {"tab_spread", "tab_history", "tab_custom", "tab_hl", "tab_local", "tab_stats",
                          "tab_settings"})
    tabs->addTab(new QWidget, tab_title(key));
  tabs->setCurrentIndex(0);
  root->addWidget(tabs, 1);

  setCentralWidget(central);
}

void MainWindow::_start_fetcher() {
  fetcher = new net::DataFetcher(this);
  fetcher->set_tick_interval_ms(g_tick_interval_ms.load());
  connect(fetcher, &net::DataFetcher::data_updated, this, &MainWindow::_on_data);
  connect(fetcher, &net::DataFetcher::history_updated, this, &MainWindow::_on_history);
  connect(fetcher, &net::DataFetcher::cvd_updated, this, &MainWindow::_on_cvd);
  connect(fetcher, &net::DataFetcher::error_signal, this, &MainWindow::_on_error);
  connect(fetcher, &net::DataFetcher::auth_failed, this, &MainWindow::_on_auth_failed);
  fetcher->start();
}

void MainWindow::_on_data(Json snapshot) {
  const QString ts = QTime::currentTime().toString(QStringLiteral("HH:mm:ss"));
  lbl_status->setText(quorvane::tr("status_connected"));
  lbl_status->setStyleSheet(status_sheet(C_GREEN));
  lbl_update->setText(quorvane::tr("last_update", {{"ts", ts}}));

  // Enriches the snapshot's own books in place, so every later step sees them.
  const Json signals = enrich_and_build(snapshot);
  // Read-only from here on: the references below point into the snapshot.
  const Json& snap = snapshot;
  const Json& exchanges = jobj(jobj(snap, "prices"), "exchanges");
  const Json& orderbooks = jobj(snap, "orderbooks");
  const Json& spreads = jobj(jobj(snap, "prices"), "spreads");

  // A panel whose exchange has no ticker keeps what it showed.
  for (const auto& [ex, panel] : ex_panels) {
    const std::string key = ex.toStdString();
    if (!exchanges.contains(key)) continue;
    panel->update_data(exchanges.at(key), jobj(orderbooks, key));
  }
  price_chart->update_data(exchanges);
  price_chart->update_orderbook(orderbooks);

  _notif_mgr->check(signals);
  _write_live_data(exchanges, orderbooks, spreads, signals);
}

void MainWindow::_write_live_data(const Json& exchanges, const Json& orderbooks, const Json& spreads,
                                  const Json& signals) {
  write_live_data(exchanges, orderbooks, spreads, signals);
}

// The spread, history and CVD charts that receive these are not built yet.
void MainWindow::_on_history(Json) {}

void MainWindow::_on_cvd(Json) {}

void MainWindow::_on_error(const QString& text) {
  lbl_status->setText(quorvane::tr("status_error", {{"msg", text}}));
  lbl_status->setStyleSheet(status_sheet(C_RED));
}

// Moves the threshold lines of the spread and history charts once they exist.
void MainWindow::_on_settings_saved() {}

void MainWindow::_on_auth_failed() {
  fetcher->stop();
  hide();
  QMessageBox box(QMessageBox::Warning, quorvane::tr("dlg_auth_error"), quorvane::tr("dlg_auth_relogin"),
                  QMessageBox::Ok, this);
  if (unattended()) QTimer::singleShot(0, &box, &QMessageBox::accept);
  box.exec();
  LoginResult result = _show_login(parent_app);
  if (result != LoginResult::LoggedIn) QCoreApplication::exit(exit_code(result));
  // This window is retired; it is released once this handler has returned.
  deleteLater();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (fetcher) fetcher->stop();
  event->accept();
  if (_main_window() == this) QCoreApplication::quit();
}

}  // namespace quorvane
