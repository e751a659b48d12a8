#include "signals/signal_engine.h"

#include <fstream>
#include <iterator>
#include <system_error>

#include "core/clock.h"
#include "core/number_format.h"
#include "core/paths.h"
#include "net/background_posts.h"
#include "net/http_client.h"
#include "platform/atomic_file.h"

namespace quorvane {

namespace {

// A condition's threshold: decimal text, or a JSON number read the same way.
bool condition_value(const Json& v, double* out) {
  if (v.is_number()) {
    *out = v.get<double>();
    return true;
  }
  if (v.is_string()) return parse_decimal(v.get_ref<const std::string&>(), out);
  return false;
}

}  // namespace

MetricMap _extract(const Json& snapshot, const ExecSpreads* net) {
  MetricMap m;
  const Json& prices = jobj(snapshot, "prices");
  const Json& tickers = jobj(prices, "exchanges");
  for (auto it = tickers.begin(); it != tickers.end(); ++it) {
    m["price_" + it.key()] = jnum(it.value(), "last", 0.0);
    m["volume_" + it.key()] = jnum(it.value(), "volume", 0.0);
  }
  const Json& books = jobj(snapshot, "orderbooks");
  for (auto it = books.begin(); it != books.end(); ++it) {
    const Json& book = it.value();
    m["obi_" + it.key()] = jnum(book, "obi", 0.0);
    m["wall_bid_ratio_" + it.key()] = jnum(jobj(book, "wall_bid"), "ratio", 0.0);
    m["wall_ask_ratio_" + it.key()] = jnum(jobj(book, "wall_ask"), "ratio", 0.0);
  }
  const Json& spreads = jobj(prices, "spreads");
  for (auto it = spreads.begin(); it != spreads.end(); ++it)
    m["spread_" + it.key()] = it.value().is_number() ? it.value().get<double>() : 0.0;
  // A pair the books cannot fill for the size has no net spread, like a missing venue.
  if (net)
    for (const auto& [pair, fill] : *net)
      if (exec_usable(fill)) m["net_spread_" + pair] = fill.net_pct;
  return m;
}

SignalEngine::SignalEngine() { _load(); }

void SignalEngine::_load() {
  _signals.clear();
  std::error_code ec;
  make_private_dirs(DATA_DIR(), ec);
  std::ifstream in(SIGNALS_FILE(), std::ios::binary);
  if (!in) return;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return;
  _signals = signals_from_text(bytes);
}

bool SignalEngine::_save() {
  std::string error;
  if (platform::write_file_atomic(SIGNALS_FILE(), signals_text(_signals), &error)) {
    _save_error.clear();
    return true;
  }
  _save_error = error.empty() ? std::string("cannot write signals file") : error;
  return false;
}

void SignalEngine::add_signal(const CustomSignal& sig) {
  _signals.push_back(sig);
  _save();
}

void SignalEngine::update_signal(const CustomSignal& sig) {
  const std::string id = signal_id(sig);
  for (auto& s : _signals) {
    if (jget(s, "id").is_string() && signal_id(s) == id) {
      s = sig;
      break;
    }
  }
  _save();
}

void SignalEngine::delete_signal(const std::string& sig_id) {
  std::erase_if(_signals,
                [&](const CustomSignal& s) { return jget(s, "id").is_string() && signal_id(s) == sig_id; });
  _states.erase(sig_id);
  _save();
}

SignalStates SignalEngine::evaluate(const Json& snapshot, const ExecSpreads* net) {
  const MetricMap metrics = _extract(snapshot, net);
  SignalStates states;
  for (auto& sig : _signals) {
    if (!sig.is_object()) continue;  // nothing to evaluate; kept in the file as it was
    const std::string id = signal_id(sig);
    if (!signal_enabled(sig)) {
      states[id] = false;
      continue;
    }
    const bool active = _check(sig, metrics);
    states[id] = active;
    if (active) _try_fire(sig, metrics);
  }
  _prev_metrics = metrics;
  _states = states;
  return states;
}

bool SignalEngine::_check(const CustomSignal& sig, const MetricMap& metrics) const {
  std::vector<bool> results;
  for (const Json& c : signal_conditions(sig)) {
    double value = 0.0;
    // A threshold that is not a number gives no result, like an unknown operator.
    if (!condition_value(jget(c, "value"), &value)) continue;
    const std::string indicator = jstr(c, "indicator");
    const std::string op = jstr(c, "operator");
    const double current = metric_or(metrics, indicator, 0.0);
    const double previous = metric_or(_prev_metrics, indicator, current);
    if (op == ">")
      results.push_back(current > value);
    else if (op == "<")
      results.push_back(current < value);
    else if (op == ">=")
      results.push_back(current >= value);
    else if (op == "<=")
      results.push_back(current <= value);
    else if (op == "crosses_above")
      results.push_back(previous <= value && value < current);
    else if (op == "crosses_below")
      results.push_back(previous >= value && value > current);
  }
  if (results.empty()) return false;
  const Json& logic = jget(sig, "logic");
  const bool all = logic.is_null() || (logic.is_string() && logic.get_ref<const std::string&>() == "AND");
  if (all) {
    for (bool r : results)
      if (!r) return false;
    return true;
  }
  for (bool r : results)
    if (r) return true;
  return false;
}

void SignalEngine::_try_fire(CustomSignal& sig, const MetricMap& metrics) {
  using std::chrono::system_clock;
  const system_clock::time_point now = _clock ? _clock() : system_clock::now();
  const double t = epoch_seconds(now);
  if (t - jnum(sig, "last_fired", 0.0) < signal_cooldown(sig)) return;
  sig["last_fired"] = t;
  _save();
  std::string url = signal_webhook(sig);
  if (url.empty()) return;
  std::string body = fire_body(sig, metrics, now);
  // The post owns its copies; its answer and any failure are of no interest,
  // and without a thread to be had the message is lost, as any failed post is.
  net::post_in_background(std::move(url), std::move(body), WEBHOOK_TIMEOUT_MS, WEBHOOK_TIMEOUT_MS);
}

bool SignalEngine::fire_test(const CustomSignal& sig) const {
  const std::string url = signal_webhook(sig);
  if (url.empty()) return false;
  return net::http_post_json(url, test_body(sig), {}, {}, WEBHOOK_TIMEOUT_MS, WEBHOOK_TIMEOUT_MS).ok();
}

}  // namespace quorvane
