#include "market.hpp"

#include <algorithm>
#include <cmath>

namespace quorvane::server {
namespace {

// Per-second volatility of bitcoin in calm times (about 2 % a day).
constexpr double kBaseSigma = 7e-5;

struct ExchangeModel {
  int ticks_per_usd;     // book price step is 1 / ticks_per_usd dollars
  int qty_decimals;      // lot size
  double fill;           // share of ticks that hold an order
  int levels;            // levels sent per side
  double lag;            // share of a reference move caught up per second
  double offset_mean;    // long-run premium (+) or discount (-)
  double offset_sigma;   // per-second noise of the offset
  double jump_rate;      // dislocations per second
  int max_spread_ticks;  // widest gap between best bid and best ask
  double base_volume;    // typical 24 h volume, USD
  double size_scale;     // level sizes relative to the deepest venue
};

// Binance leads and is deepest; Kraken is thinner, lags most and dislocates
// more often, so its pairs carry the widest spreads.
constexpr ExchangeModel kModels[kExchangeCount] = {
    {10, 5, 0.35, 150, 1.00, 0.0, 0.000040, 1.0 / 900, 1, 2.2e9, 1.0},
    {10, 3, 0.25, 120, 0.60, -0.00005, 0.000050, 1.0 / 700, 2, 1.1e9, 0.8},
    {10, 4, 0.12, 100, 0.35, 0.00008, 0.000070, 1.0 / 450, 5, 2.5e8, 0.5},
};

constexpr int kMaxWalls = 5;

struct CoinModel {
  const char* name;
  double price;     // starting CEX price, USD
  double beta;      // sensitivity to bitcoin's moves
  double sigma;     // own per-second volatility
  double div_sd;    // typical Hyperliquid-vs-CEX divergence (fraction)
  bool has_bnc;     // listed on Binance futures
  bool has_bbt;     // listed on Bybit
  double oi_usd;    // typical open interest
  double day_vol;   // typical 24 h volume
  double fr_bias;   // Hyperliquid funding bias, percent per hour
  double cex_bias;  // CEX funding bias, percent per 8 h
  int sz_decimals;  // trade size precision
};

// The first three are the CVD coins and keep these positions.
constexpr CoinModel kCoins[] = {
    {"BTC", 0, 1.0, 0, 0.00012, true, true, 4.6e9, 3.1e9, 0.0000, 0.000, 5},
    {"ETH", 3650, 1.15, 4e-5, 0.00015, true, true, 2.3e9, 1.6e9, 0.0003, 0.002, 4},
    {"SOL", 215, 1.35, 7e-5, 0.00020, true, true, 7.5e8, 6.2e8, 0.0008, 0.003, 2},
    {"HYPE", 28.5, 1.2, 1.2e-4, 0.00045, false, true, 9.5e8, 4.1e8, 0.0020, 0.006, 2},
    {"XRP", 2.45, 1.1, 8e-5, 0.00025, true, true, 4.2e8, 2.6e8, -0.0005, 0.001, 0},
    {"DOGE", 0.335, 1.3, 9e-5, 0.00030, true, true, 3.1e8, 2.2e8, 0.0010, 0.004, 0},
    {"SUI", 3.72, 1.4, 1.1e-4, 0.00040, true, true, 2.6e8, 1.5e8, 0.0015, 0.005, 1},
    {"BNB", 690, 0.7, 4e-5, 0.00025, true, true, 1.2e8, 6.0e7, -0.0002, 0.000, 3},
    {"AVAX", 36.2, 1.3, 9e-5, 0.00035, true, true, 1.0e8, 5.5e7, 0.0004, 0.002, 2},
    {"LINK", 22.8, 1.2, 8e-5, 0.00030, true, true, 1.1e8, 5.0e7, 0.0002, 0.001, 1},
    {"LTC", 104, 0.9, 6e-5, 0.00030, true, true, 8.0e7, 3.2e7, -0.0006, -0.002, 2},
    {"ADA", 0.96, 1.2, 8e-5, 0.00030, true, true, 9.0e7, 4.5e7, 0.0003, 0.001, 0},
    {"AAVE", 318, 1.3, 1.0e-4, 0.00040, true, true, 9.5e7, 4.0e7, 0.0012, 0.004, 2},
    {"ENA", 0.86, 1.6, 1.5e-4, 0.00060, true, true, 1.2e8, 7.0e7, 0.0030, 0.010, 0},
    {"kPEPE", 0.0182, 1.6, 1.4e-4, 0.00070, false, false, 8.5e7, 6.5e7, 0.0025, 0.0, 0},
    {"WIF", 2.12, 1.7, 1.6e-4, 0.00075, true, true, 6.0e7, 5.0e7, 0.0018, 0.006, 0},
    {"TAO", 452, 1.4, 1.3e-4, 0.00065, true, true, 6.0e7, 2.6e7, -0.0010, -0.003, 3},
    {"ARB", 0.76, 1.3, 1.1e-4, 0.00050, true, true, 5.0e7, 2.8e7, 0.0006, 0.002, 1},
    {"OP", 1.92, 1.3, 1.1e-4, 0.00050, true, true, 4.2e7, 2.2e7, 0.0004, 0.001, 1},
    {"APT", 9.45, 1.3, 1.1e-4, 0.00050, true, false, 4.0e7, 1.9e7, -0.0004, -0.001, 2},
    {"FARTCOIN", 1.18, 2.0, 2.2e-4, 0.00090, false, true, 5.5e7, 6.0e7, 0.0040, 0.012, 1},
    {"TIA", 5.48, 1.4, 1.3e-4, 0.00060, true, true, 3.0e7, 1.6e7, -0.0015, -0.004, 1},
    {"INJ", 24.1, 1.4, 1.2e-4, 0.00055, true, false, 3.0e7, 1.5e7, 0.0007, 0.002, 1},
    {"NEAR", 5.21, 1.3, 1.1e-4, 0.00050, true, true, 3.5e7, 1.8e7, 0.0002, 0.001, 1},
    {"SEI", 0.452, 1.5, 1.4e-4, 0.00065, true, true, 2.5e7, 1.4e7, 0.0009, 0.003, 0},
    {"JUP", 0.91, 1.5, 1.4e-4, 0.00060, true, false, 2.0e7, 1.2e7, -0.0008, -0.002, 0},
    {"PURR", 0.198, 1.8, 2.0e-4, 0.00100, false, false, 1.2e7, 8.0e6, 0.0050, 0.0, 0},
    {"TRX", 0.252, 0.5, 4e-5, 0.00020, true, true, 3.0e7, 1.2e7, 0.0001, 0.001, 0},
};
constexpr int kCoinCount = static_cast<int>(std::size(kCoins));

// Taker flow per second that drives CVD, in coins (BTC, ETH, SOL).
constexpr double kCvdFlow[3] = {0.45, 6.5, 95.0};
constexpr int kCvdEverySeconds = 10;
constexpr std::size_t kCvdPoints = 180;  // thirty minutes
constexpr std::size_t kMaxTrades = 50;
constexpr std::size_t kMaxArbRows = 12;

// Hash domains, so the different stateless draws never coincide.
enum Domain : std::uint64_t { kOccupancy = 11, kLevelSize = 12, kLevelTop = 13, kSpreadWidth = 14 };

double clamp(double x, double lo, double hi) { return std::min(hi, std::max(lo, x)); }

// Rounds to five significant digits, the way Hyperliquid quotes prices.
double round_sig5(double x) {
  if (x <= 0) return 0;
  const int digits = static_cast<int>(std::floor(std::log10(x))) + 1;
  return round_to(x, std::clamp(5 - digits, 0, 8));
}

// A cheap bell curve for the book's many levels: four 16-bit uniforms summed,
// scaled to unit variance (bounded at about 3.5 sigma, which suits order sizes).
double approx_normal(std::uint64_t h) {
  double sum = 0;
  for (int i = 0; i < 4; ++i, h >>= 16) sum += static_cast<double>(h & 0xffff) / 65536.0;
  return (sum - 2.0) * 1.7320508075688772;
}

double lognormal(Rng& rng, double median, double sigma) { return median * std::exp(sigma * rng.normal()); }

}  // namespace

Market::Market(const MarketConfig& config)
    : config_(config),
      rng_(config.seed),
      now_ms_(config.start_ms - std::int64_t{config.history_seconds} * 1000),
      state_([&config] {
        MarketStateConfig c;
        c.large_trade_usd = config.large_trade_usd;
        c.history_records =
            static_cast<std::size_t>(config.history_seconds / config.history_interval_seconds);
        c.cvd_points = kCvdPoints;
        c.max_trades = kMaxTrades;
        c.max_arb_rows = kMaxArbRows;
        return c;
      }()) {
  ref_log_ = std::log(rng_.uniform(96'000, 106'000));
  for (int ex = 0; ex < kExchangeCount; ++ex) {
    auto& e = exchanges_[ex];
    e.lagged_log = ref_log_;
    e.offset = kModels[ex].offset_mean;
    e.volume = kModels[ex].base_volume * rng_.uniform(0.85, 1.15);
    e.last = std::exp(ref_log_);
  }
  coins_.resize(kCoinCount);
  for (int i = 0; i < kCoinCount; ++i) {
    const auto& m = kCoins[i];
    auto& c = coins_[i];
    c.log_px = i == 0 ? ref_log_ : std::log(m.price) + 0.04 * rng_.normal();
    c.hl_1h = 0.00125 + m.fr_bias + 0.001 * rng_.normal();
    c.bnc_8h = 0.01 + m.cex_bias + 0.003 * rng_.normal();
    c.bbt_8h = 0.01 + m.cex_bias + 0.003 * rng_.normal();
    c.oi_tok = m.oi_usd * rng_.uniform(0.85, 1.15) / std::exp(c.log_px);
    c.day_vol = m.day_vol * rng_.uniform(0.8, 1.2);
  }
  // Simulate the hour before the start so history, trades and CVD are full.
  for (int i = 0; i < config_.history_seconds; ++i) step();
}

void Market::step() {
  now_ms_ += 1000;
  ++step_count_;
  step_reference();
  for (int ex = 0; ex < kExchangeCount; ++ex) step_exchange(ex);
  step_coins();
  step_trades();
  const bool record = step_count_ % config_.history_interval_seconds == 0;
  // Books are pure functions of the state, so warm-up builds them only when
  // history needs their imbalance.
  const bool live = step_count_ >= config_.history_seconds;
  if (record || live) {
    for (int ex = 0; ex < kExchangeCount; ++ex) build_book(ex);
  }
  emit_books(record || live);
  if (record) state_.record_history(now_ms_);
  if (step_count_ % kCvdEverySeconds == 0) state_.record_cvd_point(now_ms_);
  // Seconds whose books were built, warm-up included, so the store sees the past too.
  if ((record || live) && config_.on_second) config_.on_second(state_, now_ms_);
}

// The same events a live venue's connector sends: tickers every second, books
// whenever they were rebuilt, funding and asset contexts every second.
void Market::emit_books(bool books) {
  for (int ex = 0; ex < kExchangeCount; ++ex) {
    const auto venue = static_cast<feeds::Exchange>(ex);
    const auto& e = exchanges_[ex];
    if (books) state_.on_book(venue, {e.book.bids, e.book.asks}, now_ms_);
    state_.on_ticker(venue, {e.last, e.volume}, now_ms_);
  }
  std::vector<feeds::HlAsset> assets;
  std::vector<feeds::FundingRow> bnc, bbt;
  assets.reserve(kCoinCount);
  for (int i = 0; i < kCoinCount; ++i) {
    const auto& m = kCoins[i];
    const auto& c = coins_[i];
    feeds::HlAsset a;
    a.coin = m.name;
    a.funding_1h = c.hl_1h / 100;
    a.premium = c.premium / 100;
    a.open_interest = c.oi_tok;
    a.mark_px = round_sig5(coin_mark(i));
    a.day_ntl_vlm = c.day_vol;
    assets.push_back(std::move(a));
    const std::string symbol = std::string(m.name) + "USDT";
    const double cex_px = std::exp(c.log_px);
    if (m.has_bnc) bnc.push_back({symbol, c.bnc_8h / 100, cex_px});
    if (m.has_bbt) bbt.push_back({symbol, c.bbt_8h / 100, cex_px});
  }
  state_.on_hl_assets(std::move(assets), now_ms_);
  state_.on_funding(FundingVenue::binance, bnc, now_ms_);
  state_.on_funding(FundingVenue::bybit, bbt, now_ms_);
}

void Market::step_reference() {
  // Volatility bursts start rarely and decay with a half-life of about 45 s.
  vol_regime_ = 1 + (vol_regime_ - 1) * 0.985;
  if (rng_.chance(1.0 / 900)) vol_regime_ = std::max(vol_regime_, rng_.uniform(2.5, 6.0));
  const double sigma = kBaseSigma * vol_regime_;
  double ret = sigma * rng_.normal();
  if (rng_.chance(1.0 / 1800)) ret += 6 * sigma * rng_.normal();  // fat tails
  ref_ret_ = ret;
  ref_log_ += ret;
}

void Market::step_exchange(int ex) {
  const auto& m = kModels[ex];
  auto& e = exchanges_[ex];
  e.lagged_log += m.lag * (ref_log_ - e.lagged_log);
  e.offset += 0.04 * (m.offset_mean - e.offset) + m.offset_sigma * std::sqrt(vol_regime_) * rng_.normal();
  if (rng_.chance(m.jump_rate)) {
    e.offset += (rng_.chance(0.5) ? 1 : -1) * rng_.uniform(0.0006, 0.0025);
  }
  // A venue trading below the others attracts buyers: its book tilts to the bid.
  const double target = clamp(-(e.offset - m.offset_mean) / 0.0009, -2.0, 2.0);
  e.pressure += 0.12 * (target - e.pressure) + 0.14 * rng_.normal();

  const double per_second = e.volume / 86400.0;
  e.volume += m.base_volume / 86400.0 * vol_regime_ * std::exp(0.5 * rng_.normal() - 0.125) - per_second;

  // Top of book and the walls that the price has run through.
  const std::int64_t now_s = now_ms_ / 1000;
  const double center = std::exp(e.lagged_log + e.offset) * m.ticks_per_usd;
  const double u = unit_of(hash_of(config_.seed, kSpreadWidth, ex, now_s));
  const int gap = 1 + static_cast<int>(u * u * m.max_spread_ticks);
  const auto bid0 = static_cast<std::int64_t>(std::floor(center - gap / 2.0));
  const std::int64_t ask0 = bid0 + gap;

  std::erase_if(e.walls, [&](const Wall& w) {
    return w.expires_s <= now_s || (w.bid ? w.tick >= bid0 : w.tick <= ask0);
  });
  for (auto& w : e.walls) {
    if (rng_.chance(1.0 / 150)) w.expires_s = now_s;  // pulled before its time
  }
  if (static_cast<int>(e.walls.size()) < kMaxWalls && rng_.chance(1.0 / 25)) {
    Wall w;
    w.bid = rng_.chance(0.5 + 0.25 * std::tanh(e.pressure));
    const double reach = 0.8 * m.levels / m.fill;
    const auto dist = static_cast<std::int64_t>(rng_.uniform(8, reach));
    w.tick = w.bid ? bid0 - dist : ask0 + dist;
    w.qty = lognormal(rng_, 9.0, 0.5) * m.size_scale;
    w.expires_s = now_s + static_cast<std::int64_t>(rng_.uniform(20, 240));
    e.walls.push_back(w);
  }

  const bool at_ask = rng_.chance(0.5 + 0.2 * std::tanh(e.pressure));
  e.last = static_cast<double>(at_ask ? ask0 : bid0) / m.ticks_per_usd;
  e.bid_tick = bid0;
  e.ask_tick = ask0;
}

void Market::build_book(int ex) {
  const auto& m = kModels[ex];
  auto& e = exchanges_[ex];
  const std::uint64_t seed = config_.seed;
  const std::int64_t now_s = now_ms_ / 1000;

  // Whether a tick holds an order, and its size, are hashed from the tick and
  // a per-tick epoch, so a level keeps its size for a while as the price moves.
  // Lifetimes are powers of two so an epoch is a shift, not a division: this
  // runs for thousands of ticks a second.
  auto epoch_of = [now_s](std::uint64_t h, int min_shift) {
    const int shift = min_shift + static_cast<int>(h & 3);
    return (static_cast<std::uint64_t>(now_s) + (h >> 8)) >> shift;
  };
  const std::uint64_t occupancy_key = hash_of(seed, kOccupancy, ex);
  const std::uint64_t size_key = hash_of(seed, kLevelSize, ex);
  auto occupied = [&](std::int64_t tick) {
    const std::uint64_t h = mix64(occupancy_key ^ static_cast<std::uint64_t>(tick));
    return unit_of(mix64(h ^ epoch_of(h, 4))) < m.fill;  // lives 16..128 s
  };
  auto size_at = [&](std::int64_t tick, int index) {
    const std::uint64_t h = mix64(size_key ^ static_cast<std::uint64_t>(tick));
    const std::uint64_t hq = mix64(h ^ epoch_of(h, 2));  // lives 4..32 s
    const double r = unit_of(hq);
    const double z = approx_normal(mix64(hq ^ 1));
    // Mostly small retail orders, some medium, a few large.
    double q = r < 0.72   ? 0.012 * std::exp(0.9 * z)
               : r < 0.95 ? 0.22 * std::exp(0.7 * z)
                          : 1.6 * std::exp(0.6 * z);
    q *= 1 + index / 120.0;
    if (index < 5) {  // the top of the book churns every second
      q *= std::exp(0.4 * approx_normal(hash_of(seed, kLevelTop, static_cast<std::uint64_t>(tick), now_s)));
    }
    return q * m.size_scale;
  };

  auto fill_side = [&](bool bid, std::int64_t best, std::vector<Level>& out, double& total) {
    out.clear();
    total = 0;
    const double tilt = std::exp((bid ? 0.8 : -0.8) * e.pressure);
    const double lot = std::pow(10.0, -m.qty_decimals);
    const int max_steps = static_cast<int>(m.levels / m.fill * 4);
    for (int k = 0; static_cast<int>(out.size()) < m.levels && k < max_steps + m.levels; ++k) {
      const std::int64_t tick = bid ? best - k : best + k;
      double wall = 0;
      for (const auto& w : e.walls) {
        if (w.bid == bid && w.tick == tick) wall += w.qty;
      }
      if (k != 0 && wall == 0 && !occupied(tick)) continue;
      const int index = static_cast<int>(out.size());
      double q = round_to(size_at(tick, index) * tilt + wall, m.qty_decimals);
      if (q < lot) q = lot;
      out.push_back({static_cast<double>(tick) / m.ticks_per_usd, q});
      total += q;
    }
    total = round_to(total, m.qty_decimals);
  };

  Book& b = e.book;
  fill_side(true, e.bid_tick, b.bids, b.bid_vol);
  fill_side(false, e.ask_tick, b.asks, b.ask_vol);
  // The same imbalance the client computes: over every level sent.
  const double sum = b.bid_vol + b.ask_vol;
  b.obi = sum > 0 ? round_to((b.bid_vol - b.ask_vol) / sum, 4) : 0;
}

void Market::step_coins() {
  const double vol_sqrt = std::sqrt(vol_regime_);
  for (int i = 0; i < kCoinCount; ++i) {
    const auto& m = kCoins[i];
    auto& c = coins_[i];
    if (i == 0) {
      c.log_px = std::log(cex_btc_price());
      c.ret_z = ref_ret_ / (kBaseSigma * vol_regime_);
    } else {
      const double own = m.sigma * vol_sqrt * rng_.normal();
      const double ret = m.beta * ref_ret_ + own;
      const double sd = std::hypot(m.beta * kBaseSigma * vol_regime_, m.sigma * vol_sqrt);
      c.log_px += ret;
      c.ret_z = ret / sd;
    }
    // Hyperliquid against the CEX price: mean-reverting, with rare dislocations.
    c.div += 0.05 * (0 - c.div) + m.div_sd * std::sqrt(2 * 0.05) * rng_.normal();
    if (rng_.chance(1.0 / 500)) c.div += (rng_.chance(0.5) ? 1 : -1) * rng_.uniform(0.001, 0.004);
    // Funding drifts slowly around each coin's bias.
    const bool small = m.oi_usd < 2e8;
    const double th = 1.0 / 900;
    c.hl_1h +=
        th * (0.00125 + m.fr_bias - c.hl_1h) + (small ? 0.004 : 0.0015) * std::sqrt(2 * th) * rng_.normal();
    const double tc = 1.0 / 1800;
    const double cex_sd = small ? 0.012 : 0.006;
    c.bnc_8h += tc * (0.01 + m.cex_bias - c.bnc_8h) + cex_sd * std::sqrt(2 * tc) * rng_.normal();
    c.bbt_8h += tc * (0.01 + m.cex_bias - c.bbt_8h) + cex_sd * std::sqrt(2 * tc) * rng_.normal();
    c.premium += 0.05 * (0 - c.premium) + (small ? 0.05 : 0.015) * std::sqrt(0.1) * rng_.normal();
    c.oi_tok *= std::exp(0.0003 * rng_.normal());
    c.day_vol +=
        m.day_vol / 86400.0 * vol_regime_ * std::exp(0.6 * rng_.normal() - 0.18) - c.day_vol / 86400.0;
  }
  for (int k = 0; k < 3; ++k) {
    cvd_flow_[k] = kCvdFlow[k] * vol_sqrt * (0.8 * coins_[k].ret_z + 0.6 * rng_.normal());
  }
}

void Market::step_trades() {
  const int n = rng_.poisson(0.12);
  std::vector<feeds::Trade> fresh;
  for (int i = 0; i < n; ++i) {
    const double pick = rng_.uniform();
    const int coin = pick < 0.42   ? 0
                     : pick < 0.66 ? 1
                     : pick < 0.78 ? 2
                     : pick < 0.86 ? 3
                                   : 4 + rng_.below(kCoinCount - 4);
    // Clusters around half a million and a million, with a tail of block
    // trades on the majors only.
    const double r = rng_.uniform() * (coin < 3 ? 1.0 : 0.8);
    const double usd = r < 0.45  ? lognormal(rng_, 520e3, 0.22)
                       : r < 0.8 ? lognormal(rng_, 1.05e6, 0.18)
                                 : lognormal(rng_, 2.3e6, 0.45);
    feeds::Trade t;
    t.coin = kCoins[coin].name;
    t.buy = rng_.chance(0.5 + 0.3 * std::tanh(coins_[coin].ret_z));
    t.px = round_sig5(coin_mark(coin));
    t.sz = round_to(usd / t.px, kCoins[coin].sz_decimals);
    t.time = now_ms_ - static_cast<std::int64_t>(rng_.uniform(0, 1000));
    fresh.push_back(std::move(t));
  }
  // The small takers' flow behind CVD, as trades too small to be listed.
  for (int k = 0; k < 3; ++k) {
    const double flow = cvd_flow_[k];
    if (flow == 0) continue;
    const double px = coin_mark(k);
    const double max_sz = 0.4 * config_.large_trade_usd / px;
    const int pieces = static_cast<int>(std::ceil(std::fabs(flow) / max_sz));
    for (int i = 0; i < pieces; ++i) {
      fresh.push_back({kCoins[k].name, flow > 0, px, std::fabs(flow) / pieces, now_ms_ - 500, 0});
    }
  }
  std::stable_sort(fresh.begin(), fresh.end(),
                   [](const feeds::Trade& a, const feeds::Trade& b) { return a.time < b.time; });
  for (auto& t : fresh) {
    t.tid = next_tid_++;
    state_.on_trade(t);
  }
}

double Market::cex_btc_price() const {
  double sum = 0;
  for (const auto& e : exchanges_) sum += e.last;
  return sum / kExchangeCount;
}

double Market::coin_mark(int coin) const { return std::exp(coins_[coin].log_px) * (1 + coins_[coin].div); }

Json Market::dashboard() const { return state_.dashboard(now_ms_); }

Json Market::cvd_document() const { return state_.cvd_document(); }

std::string Market::history_body() const { return state_.history_body(); }

}  // namespace quorvane::server
