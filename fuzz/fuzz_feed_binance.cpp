// Binance messages: the stream (serverShutdown too), the depth snapshot, the
// premium index and the funding intervals, and the book synchroniser driven
// by whatever parses.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "feeds/binance.hpp"

namespace bn = quorvane::server::feeds::binance;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  static bn::BookSync sync(50, 16);
  const auto m = bn::parse_ws(text);
  if (m.kind == bn::WsMessage::Kind::depth) (void)sync.on_diff(m.depth);
  bn::DepthSnapshot snap;
  if (bn::parse_depth_snapshot(text, snap)) (void)sync.on_snapshot(snap);
  std::vector<quorvane::server::feeds::FundingRow> rows;
  (void)bn::parse_premium_index(text, rows);
  quorvane::server::feeds::FundingIntervals intervals;
  (void)bn::parse_funding_info(text, intervals);
  (void)bn::is_server_shutdown(text);
  (void)sync.book().top(10);
  return 0;
}
