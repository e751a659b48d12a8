// Kraken WebSocket v2 messages and the checksummed book.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "feeds/kraken.hpp"

namespace kr = quorvane::server::feeds::kraken;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  static kr::BookSync sync(100, 1, 8);
  const auto m = kr::parse_ws(text);
  if (m.kind == kr::WsMessage::Kind::book) (void)sync.on_message(m.book);
  (void)kr::checksum(sync.book(), 1, 8);
  return 0;
}
