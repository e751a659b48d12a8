#pragma once
// Binance spot (BTCUSDT diff depth and 24 h ticker over one combined stream,
// the REST depth snapshot) and USD-M futures funding (premium index): message
// parsers as pure functions, and the book kept in sync by the venue's
// snapshot-plus-buffered-diffs procedure.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string_view>
#include <vector>

#include "feeds/book.hpp"
#include "feeds/events.hpp"

namespace quorvane::server::feeds::binance {

struct DepthDiff {
  std::int64_t first_id = 0;  // U
  std::int64_t final_id = 0;  // u
  std::vector<Level> bids, asks;
};

struct DepthSnapshot {
  std::int64_t last_update_id = 0;
  std::vector<Level> bids, asks;
};

struct WsMessage {
  enum class Kind { malformed, control, depth, ticker } kind = Kind::malformed;
  DepthDiff depth;
  TickerEvent ticker;
  double best_bid = 0, best_ask = 0;  // from the ticker
};

// A message of the combined stream ({"stream": ..., "data": {...}}) or of a
// raw stream; subscription answers ({"result": ..., "id": ...}) are control.
WsMessage parse_ws(std::string_view text);
// GET /api/v3/depth. False for anything but a well-formed snapshot.
bool parse_depth_snapshot(std::string_view text, DepthSnapshot& out);
// GET /fapi/v1/premiumIndex (every symbol). False unless an array.
bool parse_premium_index(std::string_view text, std::vector<FundingRow>& out);
// GET /fapi/v1/fundingInfo: the symbols whose interval is not 8 h, with
// fundingIntervalHours. False unless an array; `out.others` is 8.
bool parse_funding_info(std::string_view text, FundingIntervals& out);
// {"e":"serverShutdown"} at the top, in "data" or in "event": the venue is
// about to close the connection.
bool is_server_shutdown(std::string_view text);

// The local book, synchronised as the venue documents it: diffs are buffered
// until a snapshot arrives; events ending at or before the snapshot are
// dropped; the first one applied must reach past it (U <= lastUpdateId + 1,
// so a snapshot ending exactly at an event boundary works); every later one
// must continue where the previous ended (U = previous u + 1). Anything else
// asks for a new snapshot, and nothing is served until one has been applied.
class BookSync {
 public:
  enum class Result { buffered, applied, stale, need_snapshot };

  explicit BookSync(std::size_t keep_levels = 1000, std::size_t max_buffered = 2000)
      : keep_levels_(keep_levels), max_buffered_(max_buffered) {}

  Result on_diff(DepthDiff diff);
  // A snapshot that the buffered events cannot continue (it is older than
  // they are) returns need_snapshot; the buffer is kept for the next one.
  Result on_snapshot(const DepthSnapshot& snap);
  // Forgets the book and the buffer (a new connection).
  void reset();

  bool synced() const { return synced_; }
  std::size_t buffered() const { return buffer_.size(); }
  std::int64_t last_update_id() const { return last_id_; }
  const LocalBook& book() const { return book_; }

 private:
  Result apply(const DepthDiff& d);
  void lose_sync();

  std::size_t keep_levels_;
  std::size_t max_buffered_;
  LocalBook book_;
  std::deque<DepthDiff> buffer_;
  bool synced_ = false;
  bool first_pending_ = false;
  std::int64_t last_id_ = 0;
};

}  // namespace quorvane::server::feeds::binance
