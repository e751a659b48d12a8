#pragma once
// One tick as every page sees it: the snapshot with its order books enriched,
// the executable spreads for the settings' size and fees, and the pair
// signals built from them, decoded once by the main window.

#include <memory>

#include "analytics/orderbook_metrics.h"
#include "core/background_free.h"
#include "core/json_util.h"

namespace quorvane {

class Tick {
 public:
  // Enriches the snapshot's order books and builds the pair signals.
  explicit Tick(Json snapshot)
      : _snapshot(new Json(std::move(snapshot)), FreeInBackground{}),
        _signals(enrich_and_build(*_snapshot, &_exec)) {}

  const Json& snapshot() const { return *_snapshot; }
  // The snapshot for whoever keeps it past the tick, shared rather than copied.
  std::shared_ptr<const Json> shared_snapshot() const { return _snapshot; }
  const Json& signals() const { return _signals; }  // the PairSignal map
  const ExecSpreads& exec_spreads() const { return _exec; }
  const Json& exchanges() const { return jobj(jobj(*_snapshot, "prices"), "exchanges"); }
  const Json& orderbooks() const { return jobj(*_snapshot, "orderbooks"); }
  const Json& spreads() const { return jobj(jobj(*_snapshot, "prices"), "spreads"); }
  const Json& hl() const { return jobj(*_snapshot, "hl"); }

 private:
  // Changed only while enriched, above; freed off this thread by its last owner.
  std::shared_ptr<Json> _snapshot;
  ExecSpreads _exec;  // before _signals, which are built after it
  Json _signals;
};

}  // namespace quorvane
