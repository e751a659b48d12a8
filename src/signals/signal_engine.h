#pragma once
// User-defined signals: the per-tick evaluation and the webhook posts. GUI
// thread only; a post runs on a thread of its own with copies of what it
// sends, and the engine waits for the posts still under way when it is
// destroyed. The catalogues, the records and their file, and the webhook
// bodies have headers of their own, included here for the engine's users.

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "analytics/executable_spread.h"
#include "core/json_util.h"
#include "signals/signal_catalogue.h"
#include "signals/signal_file.h"
#include "signals/webhook_body.h"

namespace quorvane {

// Signal id to whether it is active, as of the last evaluation.
using SignalStates = std::map<std::string, bool>;

// The tick's metrics from an enriched snapshot; with `net`, also
// "net_spread_<pair>" for each pair the books could fill for the whole size.
MetricMap _extract(const Json& snapshot, const ExecSpreads* net = nullptr);

inline constexpr long WEBHOOK_TIMEOUT_MS = 8000;

class SignalEngine {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  SignalEngine();

  const std::vector<CustomSignal>& get_signals() const { return _signals; }
  const SignalStates& get_states() const { return _states; }

  void add_signal(const CustomSignal& sig);
  void update_signal(const CustomSignal& sig);
  void delete_signal(const std::string& sig_id);

  // Once per tick with the enriched snapshot and the tick's executable
  // spreads; returns the new states.
  SignalStates evaluate(const Json& snapshot, const ExecSpreads* net = nullptr);

  // Sends the test message on the calling thread and waits for the answer
  // (8 s at most); true when it was accepted (status below 400).
  bool fire_test(const CustomSignal& sig) const;

  // The last failure to write the signals file, empty after a good save.
  const std::string& save_error() const { return _save_error; }

  // Tests fix the wall clock with this.
  void set_clock(Clock clock) { _clock = std::move(clock); }

  void _load();
  bool _save();
  bool _check(const CustomSignal& sig, const MetricMap& metrics) const;
  void _try_fire(CustomSignal& sig, const MetricMap& metrics);

 private:
  std::vector<CustomSignal> _signals;
  SignalStates _states;
  MetricMap _prev_metrics;
  std::string _save_error;
  Clock _clock;
};

}  // namespace quorvane
