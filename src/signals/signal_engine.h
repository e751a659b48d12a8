#pragma once
// User-defined signals: the catalogues of what a condition can test, the
// signals file, the per-tick evaluation and the webhook posts. GUI thread only;
// a post runs on a thread of its own with copies of what it sends, and the
// engine waits for the posts still under way when it is destroyed.

#include <QString>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json_util.h"

namespace quorvane {

// A signal and a condition are JSON objects, so that whatever a stored record
// holds survives a load and a save unchanged. Fields, in the order written:
// signal: id, name, enabled, logic, conditions, webhook_url, cooldown_sec, last_fired;
// condition: indicator, operator, value.
using CustomSignal = Json;
using SignalCondition = Json;

// Indicator key to its value on one tick.
using MetricMap = std::map<std::string, double>;

// Signal id to whether it is active, as of the last evaluation.
using SignalStates = std::map<std::string, bool>;

using CatalogueEntry = std::pair<std::string, QString>;  // key, display label

// The catalogues, labelled in the language current when they were built.
// Built on first use unless build_signal_catalogues() ran before.
const std::vector<CatalogueEntry>& INDICATORS();
const std::vector<CatalogueEntry>& OPERATORS();
const std::vector<std::string>& IND_KEYS();
const std::vector<std::string>& OP_KEYS();

// Labels both catalogues with the current language. Start-up, once, after the
// language has been read; a later change of language does not relabel them.
void build_signal_catalogues();

// The indicator's label, or the key itself when the catalogue lacks it.
QString indicator_label(const std::string& key);

// Readers that apply the defaults of a stored record.
std::string signal_id(const CustomSignal& sig);
std::string signal_name(const CustomSignal& sig);
bool signal_enabled(const CustomSignal& sig);            // false only for false, null or 0
const Json& signal_conditions(const CustomSignal& sig);  // empty array unless an array
double signal_cooldown(const CustomSignal& sig);         // 60 when missing
std::string signal_webhook(const CustomSignal& sig);     // trimmed

// A stored value as the text it shows: a text as itself, a number in its
// shortest form, nothing for missing or null.
std::string value_text(const Json& v);

// The tick's metrics from an enriched snapshot.
MetricMap _extract(const Json& snapshot);

// "2026-12-15T16:54:45.123456+00:00"; the fraction is left out when the
// microseconds are exactly zero.
std::string iso_utc(std::chrono::system_clock::time_point t);

// One line per condition, "• label  op  value  (1.2345)", joined by line feeds.
std::string fire_description(const CustomSignal& sig, const MetricMap& metrics);

// The webhook bodies (Discord's embed form), compact JSON.
std::string fire_body(const CustomSignal& sig, const MetricMap& metrics,
                      std::chrono::system_clock::time_point now);
std::string test_body(const CustomSignal& sig);

inline constexpr long WEBHOOK_TIMEOUT_MS = 8000;
inline constexpr long long FIRE_COLOR = 4176208;  // #3FB950
inline constexpr long long TEST_COLOR = 5809919;  // #58A6FF

// The exact bytes of signals.json for a list.
std::string signals_text(const std::vector<CustomSignal>& signals);

// A new random version-4 UUID, 36 lower-case characters.
std::string new_signal_id();

class SignalEngine {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  SignalEngine();

  const std::vector<CustomSignal>& get_signals() const { return _signals; }
  const SignalStates& get_states() const { return _states; }

  void add_signal(const CustomSignal& sig);
  void update_signal(const CustomSignal& sig);
  void delete_signal(const std::string& sig_id);

  // Once per tick with the enriched snapshot; returns the new states.
  SignalStates evaluate(const Json& snapshot);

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
