// The dashboard server's request head reader: the bytes of a request as a
// client sends them, split into pieces as a socket might deliver them. The
// first byte sets the size of the pieces; whatever the split, the outcome is
// the one the whole gives.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "request_head.hpp"

namespace qs = quorvane::server;
using State = qs::RequestHeadReader::State;

namespace {

qs::HeadLimits small_limits() {
  qs::HeadLimits l;  // small, so the limits are reached often
  l.max_line = 256;
  l.max_bytes = 1024;
  l.max_fields = 8;
  l.max_body = 64;
  return l;
}

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::size_t step = 1 + data[0] % 16;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

  qs::RequestHeadReader whole(small_limits());
  whole.read(bytes);

  qs::RequestHeadReader pieces(small_limits());
  std::string received;
  for (std::size_t at = 0; at < bytes.size() && pieces.state() == State::incomplete; at += step) {
    received.append(bytes.substr(at, step));
    pieces.read(received);
  }

  check(pieces.state() == whole.state());
  check(pieces.status() == whole.status());
  if (whole.state() == State::complete) {
    const qs::RequestHead& h = whole.head();
    check(h.skipped + h.size <= bytes.size());
    check(h.size <= 1024 && h.body <= 64 && h.fields.size() <= 8);
    check(h.fields == pieces.head().fields && h.body == pieces.head().body);
  } else if (whole.state() == State::refused) {
    const int s = whole.status();
    check(s == 400 || s == 411 || s == 413 || s == 414 || s == 431 || s == 501 || s == 505);
  }
  return 0;
}
