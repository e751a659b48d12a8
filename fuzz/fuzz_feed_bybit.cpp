// Bybit messages: the public spot stream, linear tickers and instrument pages,
// and the book.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "feeds/bybit.hpp"

namespace by = quorvane::server::feeds::bybit;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  static by::BookSync sync(50);
  const auto m = by::parse_ws(text);
  if (m.kind == by::WsMessage::Kind::book) (void)sync.on_message(m.book);
  std::vector<quorvane::server::feeds::FundingRow> rows;
  (void)by::parse_linear_tickers(text, rows);
  quorvane::server::feeds::FundingIntervals intervals;
  std::string cursor;
  (void)by::parse_instruments_page(text, intervals, cursor);
  (void)sync.book().top(10);
  return 0;
}
