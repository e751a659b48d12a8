#pragma once
// Which Hyperliquid coin a centralised venue's perpetual symbol trades.

#include <optional>
#include <string>
#include <string_view>

namespace quorvane::server::market {

// The Hyperliquid coin of a USDT-margined perpetual symbol, or nothing for
// symbols no coin trades as (dated contracts, other quote currencies). Names
// that differ go through a table (kPEPE is 1000 PEPE, as is 1000PEPEUSDT);
// the rest are the symbol without its "USDT".
std::optional<std::string> hl_coin_of(std::string_view cex_symbol);

}  // namespace quorvane::server::market
