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
class HourlyStatsTab;
class AppSettingsTab;
class SpreadTab;
class HistoryTab;
class DataLogger;
class LiveExportWriter;
class LocalDataTab;
class HyperliquidTab;
class SourceIndicator;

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
  SourceIndicator* source_indicator() const { return _source; }
  QTabWidget* tab_widget() const { return tabs; }
  MarketTab* market_tab() const { return _market_tab; }
  SpreadTab* spread_tab() const { return _spread_tab; }
  HistoryTab* history_tab() const { return _history_tab; }
  CustomSignalTab* custom_signal_tab() const { return _custom_tab; }
  HourlyStatsTab* hourly_stats_tab() const { return _hourly_stats_tab; }
  AppSettingsTab* settings_tab() const { return _settings_tab; }
  HyperliquidTab* hl_tab() const { return _hl_tab; }
  SignalEngine* signal_engine() const { return _signal_engine.get(); }
  DataLogger* data_logger() const { return _logger.get(); }
  LocalDataTab* local_data_tab() const { return _local_tab; }
  net::DataFetcher* data_fetcher() const { return fetcher; }
  LiveExportWriter* live_export_writer() const { return _live_writer.get(); }

 Q_SIGNALS:
  // The server rejected the token: this window is hidden and retired, and
  // the login sequence is to run again (connected by whoever built it).
  void relogin_requested();

 public Q_SLOTS:
  void _on_data(quorvane::Json snapshot);
  void _on_history(const quorvane::Json& payload);
  void _on_cvd(const quorvane::Json& payload);
  // The server's sources: the badge and dots, and what an empty chart says.
  void _on_feeds(const quorvane::Json& status);
  void _on_error(const QString& text);
  void _on_settings_saved();
  void _on_auth_failed();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void _apply_dark();
  void _build_ui();
  void _start_fetcher(long tick_interval_ms);
  // Builds this tick's export document and hands it to the export writer.
  void _write_live_data(const Json& exchanges, const Json& orderbooks, const Json& spreads,
                        const Json& signals);

  // Made first: the pages built later may use it from their constructors.
  std::unique_ptr<SignalEngine> _signal_engine;
  // Made second: it creates the recording folders, and the pages share it.
  std::unique_ptr<DataLogger> _logger;
  std::unique_ptr<LiveExportWriter> _live_writer;
  NotificationManager* _notif_mgr = nullptr;
  QLabel* lbl_status = nullptr;
  QLabel* lbl_update = nullptr;
  SourceIndicator* _source = nullptr;
  QTabWidget* tabs = nullptr;
  MarketTab* _market_tab = nullptr;
  SpreadTab* _spread_tab = nullptr;
  HistoryTab* _history_tab = nullptr;
  CustomSignalTab* _custom_tab = nullptr;
  HourlyStatsTab* _hourly_stats_tab = nullptr;
  AppSettingsTab* _settings_tab = nullptr;
  LocalDataTab* _local_tab = nullptr;
  HyperliquidTab* _hl_tab = nullptr;
  net::DataFetcher* fetcher = nullptr;
  QApplication* parent_app = nullptr;
  bool _retired = false;
};

}  // namespace quorvane
