#include "feeds/kraken.hpp"

#include <cstdio>

#include <zlib.h>

#include "feeds/feed_json.hpp"

namespace quorvane::server::feeds::kraken {
namespace {

bool read_side(const VJson& obj, const char* key, std::vector<Level>& out) {
  out.clear();
  const auto it = obj.find(key);
  if (it == obj.end()) return true;  // an update may touch one side only
  if (!it->is_array()) return false;
  out.reserve(it->size());
  for (const auto& l : *it) {
    const auto p = decimal_at(l, "price");
    const auto q = decimal_at(l, "qty");
    if (!p || !q || *p <= 0 || *q < 0) return false;
    out.emplace_back(*p, *q);
  }
  return true;
}

// "45285.2" -> "452852", "0.00100000" -> "100000".
void append_digits(std::string& out, double v, int precision) {
  char buf[64];
  const int n = std::snprintf(buf, sizeof buf, "%.*f", precision, v);
  if (n <= 0 || n >= static_cast<int>(sizeof buf)) return;
  bool leading = true;
  for (int i = 0; i < n; ++i) {
    const char c = buf[i];
    if (c == '.') continue;
    if (leading && c == '0') continue;
    leading = false;
    out += c;
  }
}

}  // namespace

WsMessage parse_ws(std::string_view text) {
  WsMessage m;
  VJson doc;
  if (!decode(text, doc) || !doc.is_object()) return m;
  if (const std::string* method = string_at(doc, "method")) {
    m.method = *method;
    if (const auto it = doc.find("success"); it != doc.end() && it->is_boolean()) m.success = it->get<bool>();
    m.kind = WsMessage::Kind::control;
    return m;
  }
  const std::string* channel = string_at(doc, "channel");
  if (!channel) return m;
  if (*channel == "heartbeat" || *channel == "status" || *channel == "pong") {
    m.kind = WsMessage::Kind::control;
    return m;
  }
  const std::string* type = string_at(doc, "type");
  const auto data = doc.find("data");
  if (!type || data == doc.end() || !data->is_array() || data->empty() || !(*data)[0].is_object()) return m;
  const VJson& d = (*data)[0];
  if (*channel == "book") {
    if (*type != "snapshot" && *type != "update") return m;
    const auto sum = integer_at(d, "checksum");
    if (!sum || *sum < 0 || *sum > 0xffffffffLL) return m;
    m.book.snapshot = *type == "snapshot";
    m.book.checksum = static_cast<std::uint32_t>(*sum);
    if (!read_side(d, "bids", m.book.bids) || !read_side(d, "asks", m.book.asks)) return m;
    m.kind = WsMessage::Kind::book;
  } else if (*channel == "ticker") {
    const auto last = decimal_at(d, "last");
    const auto volume = decimal_at(d, "volume");
    if (!last || !volume || *last <= 0 || *volume < 0) return m;
    // The volume is in bitcoin; its 24 h average price turns it into dollars.
    const double vwap = decimal_at(d, "vwap").value_or(*last);
    m.ticker.last = *last;
    m.ticker.volume_usd = *volume * (vwap > 0 ? vwap : *last);
    m.kind = WsMessage::Kind::ticker;
  }
  return m;
}

std::uint32_t checksum(const LocalBook& book, int price_precision, int qty_precision) {
  std::string text;
  text.reserve(512);
  int n = 0;
  for (auto it = book.asks().begin(); it != book.asks().end() && n < 10; ++it, ++n) {
    append_digits(text, it->first, price_precision);
    append_digits(text, it->second, qty_precision);
  }
  n = 0;
  for (auto it = book.bids().begin(); it != book.bids().end() && n < 10; ++it, ++n) {
    append_digits(text, it->first, price_precision);
    append_digits(text, it->second, qty_precision);
  }
  return static_cast<std::uint32_t>(
      crc32(0L, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
}

BookSync::Result BookSync::on_message(const BookMessage& m) {
  if (m.snapshot) {
    book_.clear();
  } else if (!synced_) {
    return Result::ignored;
  }
  for (const auto& [p, q] : m.bids) book_.set(true, p, q);
  for (const auto& [p, q] : m.asks) book_.set(false, p, q);
  book_.truncate(depth_);
  if (checksum(book_, price_precision_, qty_precision_) != m.checksum) {
    reset();
    return Result::checksum_mismatch;
  }
  synced_ = true;
  return Result::applied;
}

}  // namespace quorvane::server::feeds::kraken
