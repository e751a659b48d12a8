#pragma once
// Bybit v5: the public spot stream (orderbook.50 and tickers of BTCUSDT) and
// linear funding from the market tickers. Parsers are pure functions; the
// book follows snapshots and deltas by their update id.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "feeds/book.hpp"
#include "feeds/events.hpp"

namespace quorvane::server::feeds::bybit {

struct BookMessage {
  bool snapshot = false;
  std::int64_t update_id = 0;  // u
  std::vector<Level> bids, asks;
};

struct WsMessage {
  // control: answers to subscribe, unsubscribe and ping.
  enum class Kind { malformed, control, book, ticker } kind = Kind::malformed;
  std::string op;       // control: "subscribe", "unsubscribe", "ping", "pong"
  bool success = true;  // control: the venue's verdict
  std::string message;  // control: ret_msg
  BookMessage book;
  TickerEvent ticker;
};

WsMessage parse_ws(std::string_view text);
// GET /v5/market/tickers?category=linear. False unless retCode is 0 with a list.
bool parse_linear_tickers(std::string_view text, std::vector<FundingRow>& out);
// One page of GET /v5/market/instruments-info?category=linear: each symbol's
// fundingInterval (minutes) into `out.hours` as hours, and the cursor of the
// next page (empty on the last). False unless retCode is 0 with a list.
bool parse_instruments_page(std::string_view text, FundingIntervals& out, std::string& next_cursor);

// The local book: a snapshot replaces it (also one with u = 1, the venue's
// restart); a delta must carry the next update id. A delta before any
// snapshot or after a gap asks for a new snapshot (resubscribe).
class BookSync {
 public:
  enum class Result { applied, reset, need_snapshot, ignored };
  explicit BookSync(std::size_t depth = 50) : depth_(depth) {}

  Result on_message(const BookMessage& m);
  void reset() {
    book_.clear();
    synced_ = false;
    last_id_ = 0;
  }
  bool synced() const { return synced_; }
  const LocalBook& book() const { return book_; }

 private:
  std::size_t depth_;
  LocalBook book_;
  bool synced_ = false;
  std::int64_t last_id_ = 0;
};

}  // namespace quorvane::server::feeds::bybit
