#include "analytics/executable_spread.h"

#include <algorithm>
#include <cmath>

#include "core/settings.h"
#include "net/levels.h"

namespace quorvane {

namespace {

struct Walk {
  double qty = 0;       // BTC taken
  double notional = 0;  // USD paid or received for it
};

// A fill closer to its target than this share of it counts as complete, so
// that levels whose sum is the size up to rounding (0.04 + 0.06) fill it.
constexpr double FULL = 1e-9;

// Takes levels best first until `target` BTC are taken or the side ends.
Walk walk(const Json& levels, double target) {
  Walk w;
  if (!levels.is_array()) return w;
  const double done = target * (1.0 - FULL);
  for (const Json& level : levels) {
    double price = 0, qty = 0;
    if (!read_level(level, &price, &qty) || !(price > 0) || !(qty > 0)) continue;
    const double take = std::min(qty, target - w.qty);
    w.qty += take;
    w.notional += take * price;
    if (w.qty >= done) break;
  }
  return w;
}

double clamp_setting(std::string_view key, double def, double lo, double hi) {
  return std::clamp(setting_number(key, def), lo, hi);
}

// What one venue's sides hold up to the size: walked once per tick and
// shared by the two directions the venue takes part in.
struct VenueWalk {
  const Json* book = nullptr;
  Walk asks, bids;
};

std::optional<ExecFill> combine(const VenueWalk& buy, const VenueWalk& sell, double size, double buy_fee,
                                double sell_fee) {
  const double filled = std::min(buy.asks.qty, sell.bids.qty);
  if (!(filled > 0)) return std::nullopt;
  // The deeper side gives back what the thinner one could not match.
  const Walk a = buy.asks.qty > filled ? walk(jarr(*buy.book, "asks"), filled) : buy.asks;
  const Walk b = sell.bids.qty > filled ? walk(jarr(*sell.book, "bids"), filled) : sell.bids;
  if (!(a.notional > 0)) return std::nullopt;
  ExecFill f;
  f.size = size;
  f.partial = filled < size * (1.0 - FULL);
  f.filled = f.partial ? filled : size;
  f.buy_vwap = a.notional / a.qty;
  f.sell_vwap = b.notional / b.qty;
  f.gross_pct = (b.notional - a.notional) / a.notional * 100.0;
  f.net_usd = b.notional * (1.0 - sell_fee / 100.0) - a.notional * (1.0 + buy_fee / 100.0);
  f.net_pct = f.net_usd / a.notional * 100.0;
  return f;
}

}  // namespace

std::optional<ExecFill> executable_spread(const Json& buy_book, const Json& sell_book, double size,
                                          double buy_fee_pct, double sell_fee_pct) {
  if (!(size > 0)) return std::nullopt;
  VenueWalk buy{&buy_book, walk(jarr(buy_book, "asks"), size), {}};
  VenueWalk sell{&sell_book, {}, walk(jarr(sell_book, "bids"), size)};
  return combine(buy, sell, size, buy_fee_pct, sell_fee_pct);
}

ExecParams exec_params_from_settings() {
  ExecParams p;
  p.size = clamp_setting("trade_size_btc", TRADE_SIZE_DEFAULT, TRADE_SIZE_MIN, TRADE_SIZE_MAX);
  for (std::size_t i = 0; i < TAKER_FEE_DEFAULTS.size(); ++i)
    p.fee_pct[i] =
        clamp_setting(TAKER_FEE_DEFAULTS[i].setting, TAKER_FEE_DEFAULTS[i].pct, TAKER_FEE_MIN, TAKER_FEE_MAX);
  return p;
}

ExecSpreads executable_spreads(const Json& snapshot, const ExecParams& params) {
  ExecSpreads out;
  const Json& tickers = jobj(jobj(snapshot, "prices"), "exchanges");
  const Json& books = jobj(snapshot, "orderbooks");
  constexpr std::size_t N = TAKER_FEE_DEFAULTS.size();
  std::array<VenueWalk, N> venues{};
  for (std::size_t i = 0; i < N; ++i) {
    const char* key = TAKER_FEE_DEFAULTS[i].exchange;
    const Json& book = jget(books, key);
    if (!book.is_object() || !tickers.contains(key)) continue;
    venues[i].book = &book;
    venues[i].asks = walk(jarr(book, "asks"), params.size);
    venues[i].bids = walk(jarr(book, "bids"), params.size);
  }
  // The venues are in key order, so pair keys come out as the pair signals name them.
  for (std::size_t i = 0; i < N; ++i) {
    for (std::size_t j = i + 1; j < N; ++j) {
      if (!venues[i].book || !venues[j].book) continue;
      std::optional<ExecFill> best;
      const std::size_t dirs[2][2] = {{i, j}, {j, i}};
      for (const auto& d : dirs) {
        std::optional<ExecFill> f =
            combine(venues[d[0]], venues[d[1]], params.size, params.fee_pct[d[0]], params.fee_pct[d[1]]);
        if (!f) continue;
        f->buy_ex = TAKER_FEE_DEFAULTS[d[0]].exchange;
        f->sell_ex = TAKER_FEE_DEFAULTS[d[1]].exchange;
        if (!best || f->net_pct > best->net_pct) best = std::move(f);
      }
      if (best)
        out.emplace(std::string(TAKER_FEE_DEFAULTS[i].exchange) + "_vs_" + TAKER_FEE_DEFAULTS[j].exchange,
                    std::move(*best));
    }
  }
  return out;
}

}  // namespace quorvane
