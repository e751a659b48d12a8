#pragma once
// Hyperliquid: the perpetual universe with its contexts (info endpoint,
// metaAndAssetCtxs) and trades over the WebSocket, de-duplicated by trade id
// because a reconnect may deliver trades already seen.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "feeds/events.hpp"

namespace quorvane::server::feeds::hyperliquid {

struct WsMessage {
  // control: pong, subscription answers.
  enum class Kind { malformed, control, error, trades } kind = Kind::malformed;
  std::vector<Trade> trades;
  int skipped_trades = 0;  // trades of the batch that could not be read
  std::string error;
};

// [{"universe": [...]}, [ctx, ...]], paired by position. False unless both
// arrays are present and of the same length; a coin whose context cannot be
// read is skipped.
bool parse_meta_and_asset_ctxs(std::string_view text, std::vector<HlAsset>& out);
WsMessage parse_ws(std::string_view text);

// Remembers the latest `capacity` trade ids.
class TradeDedup {
 public:
  explicit TradeDedup(std::size_t capacity = 50'000) : capacity_(capacity) {}
  // True the first time a trade id is seen.
  bool first_time(std::int64_t tid);

 private:
  std::size_t capacity_;
  std::unordered_set<std::int64_t> seen_;
  std::deque<std::int64_t> order_;
};

}  // namespace quorvane::server::feeds::hyperliquid
