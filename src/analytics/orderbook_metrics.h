#pragma once
// The client's own order-book metrics (imbalance and walls) and the per-pair
// entry signals built from them. Pure functions over decoded documents; the
// tick handler calls them before any view sees the snapshot.

#include <cstddef>

#include "analytics/executable_spread.h"
#include "core/json_util.h"

namespace quorvane {

// A level that the metrics read (see read_level): any other level is
// skipped, as if it were not sent.
bool usable_level(const Json& level);

// Adds or replaces `obi`, `wall_bid` and `wall_ask` in one order book and
// returns the same object. Every other field (`bid_vol`, `ask_vol`, ...) is
// left as received. A value that is not an object is returned untouched.
Json& _enrich_ob(Json& book);

// `_enrich_ob` on every book of the map, in document order.
void enrich_orderbooks(Json& orderbooks);

// The PairSignal map: pair key ("<a>_vs_<b>", keys sorted by code point) to a
// record with buy_ex, sell_ex, spread_pct, obi_buy, obi_sell, wall_buy_r,
// wall_sell_r, spread_ok, obi_buy_ok, obi_sell_ok, entry_ok, in that order.
// The three thresholds are read from the settings map at every call.
// Pairs grow with the square of the books: only the first MAX_PAIR_BOOKS keys
// in sorted order take part, so a document with thousands of books cannot
// stall the tick (real documents carry three).
// With the setting `entry_uses_net` on, `spread_ok` compares the pair's net
// executable spread from `net` instead (a pair without a complete fill there
// is not ok, and so is every pair without `net`); off, which is the
// default, `net` is not read.
inline constexpr std::size_t MAX_PAIR_BOOKS = 32;
Json build_pair_signals(const Json& orderbooks, const Json& spreads, const ExecSpreads* net = nullptr);

// The tick's analytics in their order: enriches every book of the snapshot's
// `orderbooks` in place, then builds the PairSignal map from them and from
// `prices`.`spreads`. Only the order books are changed; nothing is added to
// the snapshot, so references into its other parts stay valid. With `exec`,
// the executable spreads for the settings' size and fees are computed too,
// before the pair signals that may read them.
Json enrich_and_build(Json& snapshot, ExecSpreads* exec = nullptr);

}  // namespace quorvane
