// Hyperliquid: the info answer (metaAndAssetCtxs) and WebSocket trades.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "feeds/hyperliquid.hpp"
#include "market/market_state.hpp"

namespace hl = quorvane::server::feeds::hyperliquid;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  static quorvane::server::MarketState state;
  static hl::TradeDedup dedup(1000);
  std::vector<quorvane::server::feeds::HlAsset> assets;
  if (hl::parse_meta_and_asset_ctxs(text, assets)) state.on_hl_assets(std::move(assets), 1);
  const auto m = hl::parse_ws(text);
  for (const auto& t : m.trades) {
    if (dedup.first_time(t.tid)) state.on_trade(t);
  }
  (void)state.dashboard(2).dump();
  return 0;
}
