#include "feeds/binance.hpp"

#include "feeds/feed_json.hpp"
#include "feeds/levels.hpp"

namespace quorvane::server::feeds::binance {

WsMessage parse_ws(std::string_view text) {
  WsMessage m;
  VJson doc;
  if (!decode(text, doc) || !doc.is_object()) return m;
  const VJson* data = &doc;
  if (const auto it = doc.find("data"); it != doc.end()) data = &*it;
  if (!data->is_object()) return m;
  if (data == &doc && doc.contains("id") && doc.contains("result")) {
    m.kind = WsMessage::Kind::control;
    return m;
  }
  const std::string* event = string_at(*data, "e");
  if (!event) return m;
  if (*event == "depthUpdate") {
    const auto first = integer_at(*data, "U");
    const auto final_id = integer_at(*data, "u");
    if (!first || !final_id || *first > *final_id || *first < 0) return m;
    m.depth.first_id = *first;
    m.depth.final_id = *final_id;
    if (!read_levels(*data, "b", m.depth.bids) || !read_levels(*data, "a", m.depth.asks)) return m;
    m.kind = WsMessage::Kind::depth;
  } else if (*event == "24hrTicker") {
    const auto last = decimal_at(*data, "c");
    const auto quote_volume = decimal_at(*data, "q");
    if (!last || !quote_volume || *last <= 0 || *quote_volume < 0) return m;
    m.ticker.last = *last;
    m.ticker.volume_usd = *quote_volume;
    m.best_bid = decimal_at(*data, "b").value_or(0);
    m.best_ask = decimal_at(*data, "a").value_or(0);
    m.kind = WsMessage::Kind::ticker;
  }
  return m;
}

bool parse_depth_snapshot(std::string_view text, DepthSnapshot& out) {
  VJson doc;
  if (!decode(text, doc)) return false;
  const auto id = integer_at(doc, "lastUpdateId");
  if (!id || *id < 0) return false;
  out.last_update_id = *id;
  return read_levels(doc, "bids", out.bids) && read_levels(doc, "asks", out.asks);
}

bool parse_premium_index(std::string_view text, std::vector<FundingRow>& out) {
  VJson doc;
  if (!decode(text, doc) || !doc.is_array()) return false;
  out.clear();
  for (const auto& row : doc) {
    const std::string* symbol = string_at(row, "symbol");
    if (!symbol) continue;
    // Dated contracts carry an empty string here: no rate, not zero.
    out.push_back({*symbol, decimal_at(row, "lastFundingRate"), decimal_at(row, "markPrice")});
  }
  return true;
}

void BookSync::reset() {
  book_.clear();
  buffer_.clear();
  synced_ = false;
  first_pending_ = false;
  last_id_ = 0;
}

void BookSync::lose_sync() {
  book_.clear();
  synced_ = false;
  first_pending_ = false;
}

BookSync::Result BookSync::on_diff(DepthDiff diff) {
  if (!synced_) {
    buffer_.push_back(std::move(diff));
    if (buffer_.size() > max_buffered_) buffer_.pop_front();
    return Result::buffered;
  }
  const Result r = apply(diff);
  if (r == Result::need_snapshot) {
    // This event and the ones after it are what the next snapshot continues.
    buffer_.clear();
    buffer_.push_back(std::move(diff));
  }
  return r;
}

BookSync::Result BookSync::apply(const DepthDiff& d) {
  if (d.final_id <= last_id_) return Result::stale;
  // Continuity is by update id, and one event spans many of them.
  const bool continues = first_pending_ ? d.first_id <= last_id_ + 1 : d.first_id == last_id_ + 1;
  if (!continues) {
    lose_sync();
    return Result::need_snapshot;
  }
  for (const auto& [p, q] : d.bids) book_.set(true, p, q);
  for (const auto& [p, q] : d.asks) book_.set(false, p, q);
  book_.truncate(keep_levels_);
  last_id_ = d.final_id;
  first_pending_ = false;
  return Result::applied;
}

BookSync::Result BookSync::on_snapshot(const DepthSnapshot& snap) {
  book_.clear();
  for (const auto& [p, q] : snap.bids) book_.set(true, p, q);
  for (const auto& [p, q] : snap.asks) book_.set(false, p, q);
  book_.truncate(keep_levels_);
  last_id_ = snap.last_update_id;
  first_pending_ = true;
  synced_ = true;
  std::deque<DepthDiff> pending;
  pending.swap(buffer_);
  for (std::size_t i = 0; i < pending.size(); ++i) {
    if (apply(pending[i]) == Result::need_snapshot) {
      // The snapshot is older than the buffered events (or they have a gap):
      // keep them from the failing one on and ask again.
      buffer_.assign(std::make_move_iterator(pending.begin() + static_cast<std::ptrdiff_t>(i)),
                     std::make_move_iterator(pending.end()));
      return Result::need_snapshot;
    }
  }
  return Result::applied;
}

}  // namespace quorvane::server::feeds::binance
