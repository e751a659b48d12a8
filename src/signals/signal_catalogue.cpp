#include "signals/signal_catalogue.h"

#include "core/locales.h"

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
    {"net_spread_binance_vs_bybit", "ind_net_bnc_bbt"},
    {"net_spread_binance_vs_kraken", "ind_net_bnc_krk"},
    {"net_spread_bybit_vs_kraken", "ind_net_bbt_krk"},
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

}  // namespace

double metric_or(const MetricMap& m, const std::string& key, double def) {
  auto it = m.find(key);
  return it == m.end() ? def : it->second;
}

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

}  // namespace quorvane
