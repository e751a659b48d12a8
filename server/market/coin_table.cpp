#include "market/coin_table.hpp"

#include <array>
#include <utility>

namespace quorvane::server::market {
namespace {

// Hyperliquid lists these in thousands ("k" prefix); the centralised venues
// in thousands too, under a "1000" prefix, so prices compare directly.
constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kRenamed = {{
    {"1000PEPEUSDT", "kPEPE"},
    {"1000SHIBUSDT", "kSHIB"},
    {"1000BONKUSDT", "kBONK"},
    {"1000FLOKIUSDT", "kFLOKI"},
    {"1000LUNCUSDT", "kLUNC"},
    {"1000DOGSUSDT", "kDOGS"},
    {"1000NEIROUSDT", "kNEIRO"},
    {"1000SATSUSDT", "kSATS"},
}};

}  // namespace

std::optional<std::string> hl_coin_of(std::string_view symbol) {
  for (const auto& [cex, hl] : kRenamed) {
    if (symbol == cex) return std::string(hl);
  }
  constexpr std::string_view kQuote = "USDT";
  if (symbol.size() <= kQuote.size() || symbol.substr(symbol.size() - kQuote.size()) != kQuote) {
    return std::nullopt;
  }
  const std::string_view base = symbol.substr(0, symbol.size() - kQuote.size());
  for (const char c : base) {
    // Dated contracts ("BTCUSDT_250328") and odd names never join.
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return std::nullopt;
  }
  return std::string(base);
}

}  // namespace quorvane::server::market
