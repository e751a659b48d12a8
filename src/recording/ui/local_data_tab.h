#pragma once
// The local data page: the recording switch, snapshots, the list of recorded
// files and the replay of one of them as three charts (spreads, 1-hour funding
// rates, order-book imbalances) against the seconds since its first row.

#include <QString>
#include <QWidget>
#include <array>

#include "recording/csv_format.h"

class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;

namespace quorvane {

class DataLogger;
class PlotWidget;
struct ReplayData;

// One replayed line: its column, colour and legend name.
struct ReplaySeries {
  const char* column;
  const char* color;
  const char* legend;
};

class LocalDataTab : public QWidget {
  Q_OBJECT
 public:
  static constexpr std::array<ReplaySeries, 3> SPREAD_SERIES = {{
      {"spread_binance_vs_bybit", "#00e676", "BNC-BBT"},
      {"spread_binance_vs_kraken", "#ffeb3b", "BNC-KRK"},
      {"spread_bybit_vs_kraken", "#ff9800", "BBT-KRK"},
  }};
  static constexpr std::array<ReplaySeries, 3> FR_SERIES = {{
      {"hl_BTC_fr_1h", "#ffeb3b", "BTC FR(1h)"},
      {"hl_ETH_fr_1h", "#8888ff", "ETH FR(1h)"},
      {"hl_SOL_fr_1h", "#ff6868", "SOL FR(1h)"},
  }};
  static constexpr std::array<ReplaySeries, 3> OBI_SERIES = {{
      {"binance_obi", "#00e676", "BNC OBI"},
      {"bybit_obi", "#ffeb3b", "BBT OBI"},
      {"kraken_obi", "#ff9800", "KRK OBI"},
  }};

  // The logger is shared with the main window, which outlives this page.
  explicit LocalDataTab(DataLogger* logger, QWidget* parent = nullptr);

  void _on_toggle(bool on);
  void _snapshot();
  void _refresh_list();
  // Reads the item's file on a worker thread (a day's file takes a good part
  // of a second) and plots it on its return; the window stays responsive.
  void _load_selected(QListWidgetItem* item);
  void _plot(const CsvRows& rows);

  // A file is being read.
  bool loading() const { return _loading; }

  // Read-only access for tests.
  QPushButton* toggle_button() const { return btn_toggle; }
  QPushButton* snapshot_button() const { return btn_snap; }
  QListWidget* files() const { return file_list; }
  QLabel* viewer_label() const { return lbl_viewer; }
  QLabel* path_label() const { return lbl_path; }
  PlotWidget* spread_plot() const { return pw_spread; }
  PlotWidget* fr_plot() const { return pw_fr; }
  PlotWidget* obi_plot() const { return pw_obi; }

 private:
  PlotWidget* _make_plot(const QString& ylabel, const QString& accessible);
  void _set_loading(bool on);
  void _on_loaded(const QString& file, const ReplayData& replay);
  void _draw(const ReplayData& replay);

  DataLogger* _logger;
  QPushButton* btn_toggle = nullptr;
  QLabel* lbl_path = nullptr;
  QPushButton* btn_snap = nullptr;
  QListWidget* file_list = nullptr;
  QLabel* lbl_viewer = nullptr;
  PlotWidget* pw_spread = nullptr;
  PlotWidget* pw_fr = nullptr;
  PlotWidget* pw_obi = nullptr;
  QPushButton* btn_open = nullptr;
  bool _loading = false;
};

}  // namespace quorvane
