#pragma once
// The one window after login: status row, the eight tabs, and the per-tick
// hand-off of fresh data to every page.

#include <QMainWindow>
#include <memory>

#include "core/json_util.h"

class QApplication;
class QLabel;
class QTabWidget;

namespace quorvane {

namespace net {
class DataFetcher;
}
class NotificationManager;
class SignalEngine;
class MarketTab;
class CustomSignalTab;
class HyperliquidTab;

class MainWindow : public QMainWindow {
  Q_OBJECT

 public:
  MainWindow();
  ~MainWindow() override;

  // Starts polling; `tick_interval_ms` is the fetcher's period.
  void start(long tick_interval_ms = 1000);

  void set_parent_app(QApplication* app) { parent_app = app; }

  // Read-only access for tests.
  QLabel* status_label() const { return lbl_status; }
  QLabel* update_label() const { return lbl_update; }
  QTabWidget* tab_widget() const { return tabs; }
  MarketTab* market_tab() const { return _market_tab; }
  CustomSignalTab* custom_signal_tab() const { return _custom_tab; }
  HyperliquidTab* hl_tab() const { return _hl_tab; }
  SignalEngine* signal_engine() const { return _signal_engine.get(); }
  net::DataFetcher* data_fetcher() const { return fetcher; }

 Q_SIGNALS:
  // The server rejected the token: this window is hidden and retired, and
  // the login sequence is to run again (connected by whoever built it).
  void relogin_requested();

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
  void _start_fetcher(long tick_interval_ms);

  // Made first: the pages built later may use it from their constructors.
  std::unique_ptr<SignalEngine> _signal_engine;
  NotificationManager* _notif_mgr = nullptr;
  QLabel* lbl_status = nullptr;
  QLabel* lbl_update = nullptr;
  QTabWidget* tabs = nullptr;
  MarketTab* _market_tab = nullptr;
  CustomSignalTab* _custom_tab = nullptr;
  HyperliquidTab* _hl_tab = nullptr;
  net::DataFetcher* fetcher = nullptr;
  QApplication* parent_app = nullptr;
  bool _retired = false;
};

}  // namespace quorvane
