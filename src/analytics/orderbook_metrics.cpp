#include "analytics/orderbook_metrics.h"

#include "net/levels.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include "core/settings.h"

namespace quorvane {

bool usable_level(const Json& level) {
  double price, qty;
  return read_level(level, &price, &qty);
}

namespace {

struct SideScan {
  double total = 0.0;
  std::size_t count = 0;
  Json wall_price = 0.0;  // price 0, quantity 0 when the side has no usable level
  double wall_qty = 0.0;
};

// One pass over a side. A level that is not usable (a text, a short array, a
// price given as a string) is skipped for the total, the level count
// behind the mean and the wall alike, as if the server had not sent it, so one
// bad level neither stops the tick nor bends the other metrics.
SideScan scan_side(const Json& levels) {
  SideScan s;
  bool have_wall = false;
  for (const Json& level : levels) {
    if (!usable_level(level)) continue;
    const Json& price = level[0];
    const double qty = level[1].get<double>();
    s.total += qty;
    ++s.count;
    // Strictly greater: among equal quantities the level nearest the top wins.
    if (!have_wall || qty > s.wall_qty) {
      s.wall_price = price;
      s.wall_qty = qty;
      have_wall = true;
    }
  }
  return s;
}

Json wall_record(const SideScan& s) {
  const double mean = (s.count == 0 || s.total == 0.0) ? 1.0 : s.total / static_cast<double>(s.count);
  Json w = Json::object();
  w["price"] = s.wall_price;
  w["vol"] = round_to(s.wall_qty, 4);
  w["ratio"] = round_to(s.wall_qty / mean, 1);
  return w;
}

}  // namespace

Json& _enrich_ob(Json& book) {
  if (!book.is_object()) return book;
  const SideScan bids = scan_side(jarr(book, "bids"));
  const SideScan asks = scan_side(jarr(book, "asks"));
  const double sum = bids.total + asks.total;
  const double obi = sum > 0.0 ? (bids.total - asks.total) / sum : 0.0;
  // Built whole before the book is touched: inserting keys may move its members.
  Json wall_bid = wall_record(bids);
  Json wall_ask = wall_record(asks);
  // A tiny negative imbalance rounds to -0.0, which would show as "-0.000"
  // and be exported as -0.0: zero is zero.
  const double rounded = round_to(obi, 4);
  reserve_members(book, 3);
  book["obi"] = rounded == 0.0 ? 0.0 : rounded;
  book["wall_bid"] = std::move(wall_bid);
  book["wall_ask"] = std::move(wall_ask);
  return book;
}

void enrich_orderbooks(Json& orderbooks) {
  if (!orderbooks.is_object()) return;
  for (auto it = orderbooks.begin(); it != orderbooks.end(); ++it) _enrich_ob(*it);
}

Json build_pair_signals(const Json& orderbooks, const Json& spreads, const ExecSpreads* net) {
  Json out = Json::object();
  if (!orderbooks.is_object()) return out;

  std::vector<std::string> keys;
  keys.reserve(orderbooks.size());
  for (auto it = orderbooks.begin(); it != orderbooks.end(); ++it) keys.push_back(it.key());
  // Byte order of UTF-8 is code-point order.
  std::sort(keys.begin(), keys.end());
  if (keys.size() > MAX_PAIR_BOOKS) keys.resize(MAX_PAIR_BOOKS);

  const double spread_th = setting_number("spread_threshold", 0.1);
  const double buy_th = setting_number("obi_buy_threshold", 0.6);
  const double sell_th = setting_number("obi_sell_threshold", 0.6);
  const bool on_net = setting_bool("entry_uses_net", false);

  for (std::size_t i = 0; i < keys.size(); ++i) {
    const Json& buy_book = jget(orderbooks, keys[i]);
    for (std::size_t j = i + 1; j < keys.size(); ++j) {
      const Json& sell_book = jget(orderbooks, keys[j]);
      std::string pair = keys[i] + "_vs_" + keys[j];

      double spread = jnum(spreads, pair, 0.0);
      if (spread == 0.0) spread = 0.0;  // no -0 in the record
      const double obi_buy = jnum(buy_book, "obi", 0.0);
      const double obi_sell = jnum(sell_book, "obi", 0.0);
      bool spread_ok = spread >= spread_th;
      if (on_net) {
        const ExecFill* fill = nullptr;
        if (net) {
          const auto it = net->find(pair);
          if (it != net->end()) fill = &it->second;
        }
        spread_ok = fill && exec_usable(*fill) && fill->net_pct >= spread_th;
      }
      const bool obi_buy_ok = obi_buy >= buy_th;
      const bool obi_sell_ok = obi_sell <= -sell_th;

      Json rec = Json::object();
      rec["buy_ex"] = keys[i];
      rec["sell_ex"] = keys[j];
      rec["spread_pct"] = spread;
      rec["obi_buy"] = obi_buy;
      rec["obi_sell"] = obi_sell;
      rec["wall_buy_r"] = jnum(jobj(buy_book, "wall_bid"), "ratio", 0.0);
      rec["wall_sell_r"] = jnum(jobj(sell_book, "wall_ask"), "ratio", 0.0);
      rec["spread_ok"] = spread_ok;
      rec["obi_buy_ok"] = obi_buy_ok;
      rec["obi_sell_ok"] = obi_sell_ok;
      rec["entry_ok"] = spread_ok && obi_buy_ok && obi_sell_ok;
      out[std::move(pair)] = std::move(rec);
    }
  }
  return out;
}

Json enrich_and_build(Json& snapshot, ExecSpreads* exec) {
  if (!snapshot.is_object()) return Json::object();
  auto books = snapshot.find("orderbooks");
  if (books == snapshot.end() || !books->is_object()) return Json::object();
  enrich_orderbooks(*books);
  ExecSpreads local;
  if (!exec && setting_bool("entry_uses_net", false)) exec = &local;
  if (exec) *exec = executable_spreads(snapshot, exec_params_from_settings());
  return build_pair_signals(*books, jobj(jobj(snapshot, "prices"), "spreads"), exec);
}

}  // namespace quorvane
