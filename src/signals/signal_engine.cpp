#include "signals/signal_engine.h"

#include <QUuid>
#include <ctime>
#include <fstream>
#include <iterator>
#include <system_error>

#include "core/clock.h"
#include "core/locales.h"
#include "core/number_format.h"
#include "core/paths.h"
#include "core/text.h"
#include "net/background_posts.h"
#include "net/http_client.h"
#include "platform/atomic_file.h"

namespace quorvane {

namespace {

const std::pair<const char*, const char*> kIndicatorKeys[] = {
    {"spread_binance_vs_bybit", "ind_spread_bnc_bbt"},
    {"spread_binance_vs_kraken", "ind_spread_bnc_krk"},
    {"spread_bybit_vs_kraken", "ind_spread_bbt_krk"},
    {"obi_binance", "ind_obi_bnc"},
    {"obi_bybit", "ind_obi_bbt"},
    {"obi_kraken", "ind_obi_krk"},
    {"price_binance", "ind_price_bnc"},
    {"price_bybit", "ind_price_bbt"},
    {"price_kraken", "ind_price_krk"},
    {"volume_binance", "ind_vol_bnc"},
    {"volume_bybit", "ind_vol_bbt"},
    {"volume_kraken", "ind_vol_krk"},
    {"wall_bid_ratio_binance", "ind_wall_bid_bnc"},
    {"wall_ask_ratio_binance", "ind_wall_ask_bnc"},
    {"wall_bid_ratio_bybit", "ind_wall_bid_bbt"},
    {"wall_ask_ratio_bybit", "ind_wall_ask_bbt"},
    {"wall_bid_ratio_kraken", "ind_wall_bid_krk"},
    {"wall_ask_ratio_kraken", "ind_wall_ask_krk"},
};

const std::pair<const char*, const char*> kOperatorKeys[] = {
    {">", "op_gt"},
    {"<", "op_lt"},
    {">=", "op_gte"},
    {"<=", "op_lte"},
    {"crosses_above", "op_crosses_above"},
    {"crosses_below", "op_crosses_below"},
};

struct Catalogues {
  bool built = false;
  std::vector<CatalogueEntry> indicators;
  std::vector<CatalogueEntry> operators;
  std::vector<std::string> ind_keys;
  std::vector<std::string> op_keys;
};

Catalogues& raw_catalogues() {
  static Catalogues c;
  return c;
}

double metric_or(const MetricMap& m, const std::string& key, double def) {
  auto it = m.find(key);
  return it == m.end() ? def : it->second;
}

// A condition's threshold: decimal text, or a JSON number read the same way.
bool condition_value(const Json& v, double* out) {
  if (v.is_number()) {
    *out = v.get<double>();
    return true;
  }
  if (v.is_string()) return parse_decimal(v.get_ref<const std::string&>(), out);
  return false;
}

std::string dump_compact(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

void build_signal_catalogues() {
  Catalogues& c = raw_catalogues();
  c.indicators.clear();
  c.operators.clear();
  c.ind_keys.clear();
  c.op_keys.clear();
  for (const auto& [key, label] : kIndicatorKeys) {
    c.indicators.emplace_back(key, tr(label));
    c.ind_keys.emplace_back(key);
  }
  for (const auto& [key, label] : kOperatorKeys) {
    c.operators.emplace_back(key, tr(label));
    c.op_keys.emplace_back(key);
  }
  c.built = true;
}

const std::vector<CatalogueEntry>& INDICATORS() {
  if (!raw_catalogues().built) build_signal_catalogues();
  return raw_catalogues().indicators;
}
const std::vector<CatalogueEntry>& OPERATORS() {
  if (!raw_catalogues().built) build_signal_catalogues();
  return raw_catalogues().operators;
}
const std::vector<std::string>& IND_KEYS() {
  if (!raw_catalogues().built) build_signal_catalogues();
  return raw_catalogues().ind_keys;
}
const std::vector<std::string>& OP_KEYS() {
  if (!raw_catalogues().built) build_signal_catalogues();
  return raw_catalogues().op_keys;
}

QString indicator_label(const std::string& key) {
  for (const auto& [k, label] : INDICATORS())
    if (k == key) return label;
  return QString::fromStdString(key);
}

std::string signal_id(const CustomSignal& sig) { return jstr(sig, "id"); }
std::string signal_name(const CustomSignal& sig) { return jstr(sig, "name"); }

bool signal_enabled(const CustomSignal& sig) {
  if (!sig.is_object()) return false;
  auto it = sig.find("enabled");
  if (it == sig.end()) return true;
  const Json& v = *it;
  if (v.is_null()) return false;
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>() != 0.0;
  return true;
}

const Json& signal_conditions(const CustomSignal& sig) { return jarr(sig, "conditions"); }

double signal_cooldown(const CustomSignal& sig) { return jnum(sig, "cooldown_sec", 60.0); }

std::string signal_webhook(const CustomSignal& sig) { return std::string(trim(jstr(sig, "webhook_url"))); }

std::string value_text(const Json& v) {
  if (v.is_null()) return {};
  if (v.is_string()) return v.get<std::string>();
  return dump_compact(v);
}

MetricMap _extract(const Json& snapshot) {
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
  return m;
}

std::string iso_utc(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const long long us = duration_cast<microseconds>(t.time_since_epoch()).count();
  long long secs = us / 1000000;
  long long frac = us % 1000000;
  if (frac < 0) {
    frac += 1000000;
    --secs;
  }
  std::time_t tt = static_cast<std::time_t>(secs);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out = buf;
  if (frac != 0) {
    char f[16];
    std::snprintf(f, sizeof f, ".%06lld", frac);
    out += f;
  }
  return out + "+00:00";
}

std::string fire_description(const CustomSignal& sig, const MetricMap& metrics) {
  std::string out;
  bool first = true;
  for (const Json& c : signal_conditions(sig)) {
    const std::string indicator = jstr(c, "indicator");
    if (!first) out += "\n";
    first = false;
    out += "\xE2\x80\xA2 ";  // bullet
    out += indicator_label(indicator).toStdString();
    out += "  " + value_text(jget(c, "operator"));
    out += "  " + value_text(jget(c, "value"));
    out += "  (" + fixed_decimals(metric_or(metrics, indicator, 0.0), 4) + ")";
  }
  return out;
}

std::string fire_body(const CustomSignal& sig, const MetricMap& metrics,
                      std::chrono::system_clock::time_point now) {
  Json embed = Json::object();
  embed["title"] = tr("webhook_signal_title", {{"name", signal_name(sig)}}).toStdString();
  embed["description"] = fire_description(sig, metrics);
  embed["color"] = FIRE_COLOR;
  embed["timestamp"] = iso_utc(now);
  Json embeds = Json::array();
  embeds.push_back(std::move(embed));
  Json body = Json::object();
  body["embeds"] = std::move(embeds);
  return dump_compact(body);
}

std::string test_body(const CustomSignal& sig) {
  Json embed = Json::object();
  embed["title"] = tr("webhook_test_title", {{"name", signal_name(sig)}}).toStdString();
  embed["description"] = tr("webhook_test_body").toStdString();
  embed["color"] = TEST_COLOR;
  Json embeds = Json::array();
  embeds.push_back(std::move(embed));
  Json body = Json::object();
  body["embeds"] = std::move(embeds);
  return dump_compact(body);
}

std::string signals_text(const std::vector<CustomSignal>& signals) {
  Json arr = Json::array();
  for (const auto& s : signals) arr.push_back(s);
  return arr.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::string new_signal_id() {
  return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower().toStdString();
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
  Json doc;
  if (!decode_json(bytes, &doc) || !doc.is_array()) return;
  for (auto& element : doc) {
    // A record without an id of its own gets one, so that its state and an edit
    // of it stay apart from the others; the file keeps it from the next save.
    if (element.is_object() && !jget(element, "id").is_string()) {
      Json with_id = Json::object();
      with_id["id"] = new_signal_id();
      for (auto it = element.begin(); it != element.end(); ++it)
        if (it.key() != "id") with_id[it.key()] = std::move(it.value());
      element = std::move(with_id);
    }
    _signals.push_back(std::move(element));
  }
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

SignalStates SignalEngine::evaluate(const Json& snapshot) {
  const MetricMap metrics = _extract(snapshot);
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
