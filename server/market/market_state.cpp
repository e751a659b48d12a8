#include "market/market_state.hpp"

#include <algorithm>
#include <cmath>

#include "market/coin_table.hpp"
#include "rng.hpp"

namespace quorvane::server {
namespace {

int cvd_index(const std::string& coin) {
  for (int k = 0; k < 3; ++k) {
    if (coin == kCvdCoins[k]) return k;
  }
  return -1;
}

Json levels_json(const std::vector<feeds::Level>& side) {
  Json out = Json::array();
  out.get_ref<Json::array_t&>().reserve(side.size());
  for (const auto& [p, q] : side) out.push_back({p, q});
  return out;
}

}  // namespace

MarketState::MarketState(MarketStateConfig config) : config_(config) {}

void MarketState::on_book(feeds::Exchange ex, feeds::BookTop top, std::int64_t now) {
  Cex& c = cex_[index(ex)];
  if (top.bids.size() > config_.book_levels) top.bids.resize(config_.book_levels);
  if (top.asks.size() > config_.book_levels) top.asks.resize(config_.book_levels);
  double bv = 0, av = 0;
  for (const auto& l : top.bids) bv += l.second;
  for (const auto& l : top.asks) av += l.second;
  c.bid_vol = round_to(bv, 8);
  c.ask_vol = round_to(av, 8);
  const double sum = c.bid_vol + c.ask_vol;
  c.obi = sum > 0 ? round_to((c.bid_vol - c.ask_vol) / sum, 4) : 0;
  c.book = std::move(top);
  c.has_book = !c.book.bids.empty() && !c.book.asks.empty();
  c.last_msg = std::max(c.last_msg, now);
  c.last_book = std::max(c.last_book, now);
}

void MarketState::on_ticker(feeds::Exchange ex, const feeds::TickerEvent& t, std::int64_t now) {
  Cex& c = cex_[index(ex)];
  c.last = t.last;
  c.volume = t.volume_usd;
  c.last_msg = std::max(c.last_msg, now);
}

void MarketState::on_alive(feeds::Exchange ex, std::int64_t now) {
  Cex& c = cex_[index(ex)];
  c.last_msg = std::max(c.last_msg, now);
  c.last_book = std::max(c.last_book, now);
}

void MarketState::drop_book(feeds::Exchange ex) {
  Cex& c = cex_[index(ex)];
  c.book = {};
  c.has_book = false;
}

void MarketState::on_funding(FundingVenue venue, const std::vector<feeds::FundingRow>& rows,
                             std::int64_t now) {
  Funding& f = funding_[static_cast<int>(venue)];
  f.coins.clear();
  for (const auto& r : rows) {
    const auto coin = market::hl_coin_of(r.symbol);
    if (!coin) continue;
    // Venues quote the rate of one funding interval; the columns are per 8 h.
    std::optional<double> rate_8h;
    if (r.rate && r.interval_hours && *r.interval_hours > 0) rate_8h = *r.rate * 8.0 / *r.interval_hours;
    f.coins[*coin] = {rate_8h, r.ref_px};
  }
  f.updated = now;
}

void MarketState::on_hl_assets(std::vector<feeds::HlAsset> assets, std::int64_t now) {
  assets_ = std::move(assets);
  assets_updated_ = now;
}

void MarketState::on_trade(const feeds::Trade& t) {
  if (const int k = cvd_index(t.coin); k >= 0) cvd_[k].cvd += t.buy ? t.sz : -t.sz;
  const double usd = round_to(t.px * t.sz, 2);
  if (usd < config_.large_trade_usd) return;
  // Newest first; trades arrive nearly in order, so the place is found near the front.
  auto it = trades_.begin();
  while (it != trades_.end() && it->time > t.time) ++it;
  trades_.insert(it, LargeTrade{t.time, t.coin, t.buy, t.px, t.sz, usd});
  while (trades_.size() > config_.max_trades) trades_.pop_back();
}

bool MarketState::fresh(feeds::Exchange ex, std::int64_t now) const {
  const Cex& c = cex_[index(ex)];
  return c.has_book && c.last > 0 && c.last_book > 0 && now - c.last_book <= config_.stale_ms;
}

// Spread of a pair "a_vs_b" in percent: how far b's last price lies above a's,
// (last_b - last_a) / last_a * 100, signed. Positive means buying on a and
// selling on b gains, which is how the client reads a pair.
std::optional<double> MarketState::spread_pct(int pair, std::int64_t now) const {
  const auto a = static_cast<feeds::Exchange>(kPairs[pair].first);
  const auto b = static_cast<feeds::Exchange>(kPairs[pair].second);
  if (!fresh(a, now) || !fresh(b, now)) return std::nullopt;
  const double la = cex_[index(a)].last;
  const double lb = cex_[index(b)].last;
  return round_to((lb - la) / la * 100.0, 4);
}

std::optional<double> MarketState::widest_abs_spread(std::int64_t now) const {
  std::optional<double> widest;
  for (int p = 0; p < 3; ++p) {
    if (const auto s = spread_pct(p, now)) widest = std::max(widest.value_or(0.0), std::fabs(*s));
  }
  return widest;
}

MarketState::HistoryPoint MarketState::history_point(std::int64_t now) const {
  HistoryPoint point;
  for (int p = 0; p < 3; ++p) point.spreads[p] = spread_pct(p, now);
  for (int ex = 0; ex < kExchangeCount; ++ex) {
    if (fresh(static_cast<feeds::Exchange>(ex), now)) point.obi[ex] = cex_[ex].obi;
  }
  return point;
}

std::array<std::optional<std::pair<std::int64_t, double>>, 3> MarketState::last_cvd_points() const {
  std::array<std::optional<std::pair<std::int64_t, double>>, 3> out;
  for (int k = 0; k < 3; ++k) {
    if (!cvd_[k].points.empty()) out[k] = cvd_[k].points.back();
  }
  return out;
}

const MarketState::CexCoin* MarketState::funding_of(int venue, const std::string& coin,
                                                    std::int64_t now) const {
  const Funding& f = funding_[venue];
  if (f.updated == 0 || now - f.updated > config_.funding_max_age_ms) return nullptr;
  const auto it = f.coins.find(coin);
  return it == f.coins.end() ? nullptr : &it->second;
}

Json MarketState::dashboard(std::int64_t now) const {
  Json tickers = Json::object();
  Json books = Json::object();
  for (int ex = 0; ex < kExchangeCount; ++ex) {
    if (!fresh(static_cast<feeds::Exchange>(ex), now)) continue;
    const Cex& c = cex_[ex];
    tickers[kExchangeKeys[ex]] = {{"last", c.last},
                                  {"bid", c.book.bids.front().first},
                                  {"ask", c.book.asks.front().first},
                                  {"volume", round_to(c.volume, 2)}};
    books[kExchangeKeys[ex]] = {{"bids", levels_json(c.book.bids)},
                                {"asks", levels_json(c.book.asks)},
                                {"obi", c.obi},
                                {"bid_vol", c.bid_vol},
                                {"ask_vol", c.ask_vol}};
  }
  Json spreads = Json::object();
  for (int p = 0; p < 3; ++p) {
    if (const auto s = spread_pct(p, now)) spreads[kPairKeys[p]] = *s;
  }

  // The centralised exchanges' mean mid for bitcoin, from the books served.
  double mid_sum = 0;
  int mids = 0;
  for (int ex = 0; ex < kExchangeCount; ++ex) {
    if (!fresh(static_cast<feeds::Exchange>(ex), now)) continue;
    mid_sum += (cex_[ex].book.bids.front().first + cex_[ex].book.asks.front().first) / 2;
    ++mids;
  }

  // Hyperliquid tables, ranked by open interest; a coin without a mark price
  // has no open interest in dollars, and a delisted coin trades no more: both
  // are left out.
  struct Row {
    const feeds::HlAsset* a;
    double oi_usd;
  };
  std::vector<Row> rows;
  rows.reserve(assets_.size());
  for (const auto& a : assets_) {
    if (!a.mark_px || a.delisted) continue;
    rows.push_back({&a, round_to(a.open_interest * *a.mark_px, 0)});
  }
  std::stable_sort(rows.begin(), rows.end(), [](const Row& x, const Row& y) { return x.oi_usd > y.oi_usd; });
  if (config_.max_coins > 0 && rows.size() > config_.max_coins) rows.resize(config_.max_coins);

  Json fr_list = Json::array();
  Json oi_list = Json::array();
  struct Arb {
    const std::string* coin;
    const char* exchange;
    double hl8, cex8, diff, apr;
  };
  std::vector<Arb> arbs;
  static constexpr const char* kFundingNames[2] = {"Binance", "Bybit"};
  for (const auto& [a, oi_usd] : rows) {
    const double mark = *a->mark_px;
    const double hl1 = round_to(a->funding_1h * 100, 6);
    const double hl8 = round_to(hl1 * 8, 6);
    const CexCoin* cex[2] = {funding_of(0, a->coin, now), funding_of(1, a->coin, now)};
    Json row = {{"coin", a->coin}, {"hl_fr_1h_pct", hl1}, {"hl_fr_8h_pct", hl8}};
    std::optional<double> rate[2];
    for (int v = 0; v < 2; ++v) {
      if (cex[v] && cex[v]->rate_8h) rate[v] = round_to(*cex[v]->rate_8h * 100, 6);
      row[v == 0 ? "bnc_8h_pct" : "bbt_8h_pct"] = rate[v] ? Json(*rate[v]) : Json(nullptr);
    }
    row["premium_pct"] = round_to(a->premium.value_or(0) * 100, 4);
    row["oi_usd"] = oi_usd;
    // Divergence of the mark from where the coin trades on the centralised
    // venues: bitcoin's books, else the venues' own perpetual prices.
    double ref_sum = 0;
    int refs = 0;
    if (a->coin == "BTC" && mids > 0) {
      ref_sum = mid_sum;
      refs = mids;
    } else {
      for (const CexCoin* c : cex) {
        if (c && c->ref_px && *c->ref_px > 0) {
          ref_sum += *c->ref_px;
          ++refs;
        }
      }
    }
    const double ref = refs ? ref_sum / refs : 0;
    row["price_div_pct"] = refs ? Json(round_to((mark - ref) / ref * 100, 4)) : Json(nullptr);
    fr_list.push_back(std::move(row));

    oi_list.push_back({{"coin", a->coin},
                       {"oi_usd", oi_usd},
                       {"oi_tok", round_to(a->open_interest, 2)},
                       {"mark_px", mark},
                       {"day_vol", round_to(a->day_ntl_vlm, 0)}});

    // Funding arbitrage: an 8 h difference earned three times a day.
    for (int v = 0; v < 2; ++v) {
      if (!rate[v]) continue;
      const double diff = round_to(hl8 - *rate[v], 6);
      arbs.push_back(
          {&a->coin, kFundingNames[v], hl8, *rate[v], diff, round_to(std::fabs(diff) * 3 * 365, 2)});
    }
  }
  std::stable_sort(arbs.begin(), arbs.end(), [](const Arb& x, const Arb& y) { return x.apr > y.apr; });
  if (arbs.size() > config_.max_arb_rows) arbs.resize(config_.max_arb_rows);
  Json arb_list = Json::array();
  for (const auto& a : arbs) {
    // Short the side that receives funding, long the side that pays less.
    const std::string direction = a.diff > 0 ? std::string("Short HL / Long ") + a.exchange
                                             : std::string("Long HL / Short ") + a.exchange;
    arb_list.push_back({{"coin", *a.coin},
                        {"exchange", a.exchange},
                        {"hl_8h_pct", a.hl8},
                        {"cex_8h_pct", a.cex8},
                        {"diff_pct", a.diff},
                        {"direction", direction},
                        {"apr_pct", a.apr}});
  }

  Json trades = Json::array();
  for (const auto& t : trades_) {
    trades.push_back({{"time", t.time},
                      {"coin", t.coin},
                      {"side", t.buy ? "B" : "A"},
                      {"px", t.px},
                      {"sz", t.sz},
                      {"usd", t.usd}});
  }

  Json doc = {{"ts", now}};
  doc["prices"] = {{"exchanges", std::move(tickers)}, {"spreads", std::move(spreads)}};
  doc["orderbooks"] = std::move(books);
  doc["hl"] = {{"meta",
                {{"ts", assets_updated_},
                 {"fr_list", std::move(fr_list)},
                 {"oi_list", std::move(oi_list)},
                 {"arb_list", std::move(arb_list)}}},
               {"large_trades", std::move(trades)},
               {"cvd_data", cvd_document()["cvd_data"]}};
  return doc;
}

Json MarketState::cvd_document() const {
  Json data = Json::object();
  for (int k = 0; k < 3; ++k) {
    Json points = Json::array();
    for (const auto& [ts, v] : cvd_[k].points) points.push_back({{"ts", ts}, {"cvd", v}});
    data[kCvdCoins[k]] = std::move(points);
  }
  return Json{{"cvd_data", std::move(data)}};
}

void MarketState::record_cvd_point(std::int64_t now) {
  for (auto& s : cvd_) {
    s.points.emplace_back(now, round_to(s.cvd, 4));
    while (s.points.size() > config_.cvd_points) s.points.pop_front();
  }
}

void MarketState::record_history(std::int64_t now) {
  Json spreads = {{"ts", now}};
  for (int p = 0; p < 3; ++p) {
    if (const auto s = spread_pct(p, now)) spreads[kPairKeys[p]] = *s;
  }
  Json depth = {{"ts", now}};
  for (int ex = 0; ex < kExchangeCount; ++ex) {
    if (fresh(static_cast<feeds::Exchange>(ex), now))
      depth[std::string(kExchangeKeys[ex]) + "_obi"] = cex_[ex].obi;
  }
  spread_records_.push_back(spreads.dump());
  depth_records_.push_back(depth.dump());
  while (spread_records_.size() > config_.history_records) spread_records_.pop_front();
  while (depth_records_.size() > config_.history_records) depth_records_.pop_front();
}

std::string MarketState::history_body() const {
  std::string out;
  out.reserve((spread_records_.size() + depth_records_.size()) * 100 + 64);
  auto join = [&out](const std::deque<std::string>& records) {
    out += '[';
    for (std::size_t i = 0; i < records.size(); ++i) {
      if (i) out += ',';
      out += records[i];
    }
    out += ']';
  };
  out += "{\"spread_history\":";
  join(spread_records_);
  out += ",\"depth_history\":";
  join(depth_records_);
  out += '}';
  return out;
}

}  // namespace quorvane::server
