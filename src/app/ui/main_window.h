#pragma once
// The one window after login: status row, the eight tabs, and the per-tick
// hand-off of fresh data to every view.

#include <QMainWindow>
#include <QPointer>
#include <map>

#include "core/json_util.h"

class QApplication;
class QLabel;
class QTabWidget;

namespace quorvane {

namespace net {
class DataFetcher;
}
class NotificationManager;
class ExchangePanel;
class PriceChart;

class MainWindow : public QMainWindow {
  Q_OBJECT

 public:
  MainWindow();
  ~MainWindow() override;

  void set_parent_app(QApplication* app) { parent_app = app; }

  NotificationManager* _notif_mgr = nullptr;
  QLabel* lbl_status = nullptr;
  QLabel* lbl_update = nullptr;
  std::map<QString, ExchangePanel*> ex_panels;  // binance, bybit, kraken
  PriceChart* price_chart = nullptr;
  QTabWidget* tabs = nullptr;
  net::DataFetcher* fetcher = nullptr;
  QApplication* parent_app = nullptr;

  // Test seam: the polling period of the fetcher this window starts.
  static void set_tick_interval_for_tests(long ms);

 public Q_SLOTS:
  void _on_data(quorvane::Json snapshot);
  void _on_history(quorvane::Json payload);
  void _on_cvd(quorvane::Json payload);
  void _on_error(const QString& text);
  void _on_settings_saved();
  void _on_auth_failed();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void _apply_dark();
  void _build_ui();
  void _start_fetcher();
  void _write_live_data(const Json& exchanges, const Json& orderbooks, const Json& spreads,
                        const Json& signals);
};

}  // namespace quorvane
