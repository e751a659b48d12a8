#pragma once
// The Hyperliquid page: status line, the two funding-rate tables above, the
// open-interest ranking, large trades and CVD below. Each tick it hands the
// `meta` block on to whoever records it.

#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>

#include "core/json_util.h"

class QLabel;

namespace quorvane {

class HLFRTable;
class HLFRArbitrageWidget;
class HLLiquidationWidget;
class HLOIWidget;
class CVDChart;

class HyperliquidTab : public QWidget {
  Q_OBJECT
 public:
  // `meta_sink` receives every tick's `meta` block (the data logger's
  // update_hl); without one nothing is handed on.
  using MetaSink = std::function<void(std::shared_ptr<const Json>)>;
  explicit HyperliquidTab(MetaSink meta_sink, QWidget* parent = nullptr);

  // One tick's `hl` block. With `owner`, the document `hl` lies in: what is
  // kept past the call (the meta block handed on, the lists waiting while
  // the page is hidden) then shares it instead of copying.
  void update_data(const Json& hl, const std::shared_ptr<const Json>& owner = nullptr);

  CVDChart* cvd_chart() const { return _cvd_chart; }

  // Seconds for the stale marker (steady clock by default); tests set their own.
  void set_clock(std::function<double()> clock) { _clock = std::move(clock); }
  // Hyperliquid's data counts as old once `meta.ts` has not moved for this
  // long: the server asks every 5 s and calls it stale after 30 s.
  static constexpr double STALE_AFTER_S = 30.0;

  // Read-only access for tests.
  QLabel* status_label() const { return lbl_status; }
  QLabel* stale_label() const { return lbl_stale; }
  HLFRTable* fr_table() const { return _fr_table; }
  HLFRArbitrageWidget* arb_table() const { return _arb_table; }
  HLLiquidationWidget* liq_widget() const { return _liq_widget; }
  HLOIWidget* oi_widget() const { return _oi_widget; }

 private:
  MetaSink _logger;
  QLabel* lbl_status = nullptr;
  QLabel* lbl_stale = nullptr;
  std::function<double()> _clock;
  std::int64_t _last_ts = 0;  // the newest meta.ts, and when it came
  double _last_ts_at = 0;
  HLFRTable* _fr_table = nullptr;
  HLFRArbitrageWidget* _arb_table = nullptr;
  HLLiquidationWidget* _liq_widget = nullptr;
  CVDChart* _cvd_chart = nullptr;
  HLOIWidget* _oi_widget = nullptr;
  bool _stamped = false;  // the status line has turned green

  // The newest lists not yet shown (absent: nothing new for that table).
  // A table is refilled only from a list given (null: left as it is).
  struct Waiting {
    std::shared_ptr<const Json> fr_list, oi_list, arb_list, large_trades;
  };
  Waiting _waiting;
  void _mark_age(const Json& ts);
  void _refill(const Json* fr_list, const Json* oi_list, const Json* arb_list, const Json* trades);

 protected:
  void showEvent(QShowEvent* event) override;
};

}  // namespace quorvane
