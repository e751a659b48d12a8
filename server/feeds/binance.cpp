#include "feeds/binance.hpp"

#include "feeds/feed_json.hpp"
#include "feeds/levels.hpp"

#include <charconv>
#include <cmath>
#include <string>

namespace quorvane::server::feeds::binance {

namespace {

// Diff depth events are nine in ten messages: read straight from the text,
// without building a document, which cost more than the rest of the feed.
// Takes the event from the top object of a raw stream or from "data" of the
// combined one. Anything it does not expect stops it, and the message then
// goes through the general reader.
class DepthReader {
 public:
  explicit DepthReader(DepthDiff& out) : out_(out) {}

  // A "data" member that is not an object makes the message malformed, as
  // the general reader has it.
  bool depth_event() const {
    return (in_data_ ? data_ : top_).depth_event() && !bad_ && saw_data_ == in_data_;
  }
  void take() {
    const Fields& f = in_data_ ? data_ : top_;
    out_.first_id = f.first;
    out_.final_id = f.final;
  }

  bool null() { return scalar(); }
  bool boolean(bool) { return scalar(); }
  bool number_integer(std::int64_t v) { return integer(v); }
  bool number_unsigned(std::uint64_t v) {
    return v <= static_cast<std::uint64_t>(INT64_MAX) ? integer(static_cast<std::int64_t>(v)) : scalar();
  }
  bool number_float(double v, const std::string&) { return level_value(v) || scalar(); }
  bool string(std::string& v) {
    if (in_level()) {
      double d = 0;
      const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), d);
      if (v.empty() || ec != std::errc() || end != v.data() + v.size()) return fail();
      return level_value(d);
    }
    if (depth_ == event_depth() && key_ == "e") fields().event_is_depth = v == "depthUpdate";
    return true;
  }
  bool binary(VJson::binary_t&) { return fail(); }
  bool start_object(std::size_t) {
    if (++depth_ > kMaxDepth) return fail();
    if (depth_ == 2 && key_ == "data") in_data_ = true;
    return !in_side();  // a level is never an object
  }
  bool end_object() {
    --depth_;
    return true;
  }
  bool key(std::string& k) {
    key_ = k;
    if (depth_ == 1 && k == "data") {
      // The last of repeated members counts, as in a document.
      saw_data_ = true;
      in_data_ = false;
      data_ = {};
    }
    return true;
  }
  bool start_array(std::size_t) {
    if (++depth_ > kMaxDepth) return fail();
    if (depth_ == event_depth() + 1 && (key_ == "b" || key_ == "a")) {
      side_ = key_ == "b" ? &out_.bids : &out_.asks;
      side_->clear();
      side_depth_ = depth_;
      return true;
    }
    if (in_side() && depth_ == side_depth_ + 1) {
      values_ = 0;
      return true;
    }
    return !in_side();
  }
  bool end_array() {
    if (in_side() && depth_ == side_depth_ + 1) {
      if (values_ < 2) return fail();
      if (price_ <= 0 || qty_ < 0) return fail();
      side_->emplace_back(price_, qty_);
    } else if (in_side() && depth_ == side_depth_) {
      (side_ == &out_.bids ? fields().have_bids : fields().have_asks) = true;
      side_ = nullptr;
    }
    --depth_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return fail(); }

 private:
  struct Fields {
    bool event_is_depth = false, have_first = false, have_final = false, have_bids = false, have_asks = false;
    std::int64_t first = 0, final = 0;
    bool depth_event() const {
      return event_is_depth && have_first && have_final && have_bids && have_asks && first >= 0 &&
             first <= final;
    }
  };

  int event_depth() const { return in_data_ ? 2 : 1; }
  Fields& fields() { return in_data_ ? data_ : top_; }
  bool in_side() const { return side_ != nullptr; }
  bool in_level() const { return in_side() && depth_ == side_depth_ + 1; }
  bool fail() {
    bad_ = true;
    return false;
  }
  bool scalar() { return !in_side() || fail(); }
  bool integer(std::int64_t v) {
    if (in_level()) return level_value(static_cast<double>(v));
    if (depth_ == event_depth() && key_ == "U") fields().first = v, fields().have_first = true;
    if (depth_ == event_depth() && key_ == "u") fields().final = v, fields().have_final = true;
    return !in_side() || fail();
  }
  bool level_value(double d) {
    if (!in_level()) return false;
    if (!std::isfinite(d)) return fail();
    // Extra members of a level are ignored, as the general reader does.
    if (values_ == 0) price_ = d;
    if (values_ == 1) qty_ = d;
    ++values_;
    return true;
  }

  DepthDiff& out_;
  Fields top_, data_;
  bool in_data_ = false, saw_data_ = false, bad_ = false;
  int depth_ = 0;
  std::string key_;
  std::vector<Level>* side_ = nullptr;
  int side_depth_ = 0;
  int values_ = 0;
  double price_ = 0, qty_ = 0;
};

bool read_depth_event(std::string_view text, DepthDiff& out) {
  if (text.size() > kMaxMessageBytes || text.find("depthUpdate") == std::string_view::npos) return false;
  DepthReader reader(out);
  if (!VJson::sax_parse(text, &reader) || !reader.depth_event()) return false;
  reader.take();
  return true;
}

}  // namespace

WsMessage parse_ws(std::string_view text) {
  WsMessage m;
  if (read_depth_event(text, m.depth)) {
    m.kind = WsMessage::Kind::depth;
    return m;
  }
  m.depth = {};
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

bool parse_funding_info(std::string_view text, FundingIntervals& out) {
  VJson doc;
  if (!decode(text, doc) || !doc.is_array()) return false;
  out = {};
  out.others = 8.0;
  for (const auto& row : doc) {
    const std::string* symbol = string_at(row, "symbol");
    const auto hours = decimal_at(row, "fundingIntervalHours");
    if (!symbol || !hours || *hours <= 0 || *hours > 24 * 7) continue;
    out.hours[*symbol] = *hours;
  }
  return true;
}

bool is_server_shutdown(std::string_view text) {
  if (text.find("serverShutdown") == std::string_view::npos) return false;
  VJson doc;
  if (!decode(text, doc) || !doc.is_object()) return false;
  for (const char* wrapper : {"", "data", "event"}) {
    const VJson* d = &doc;
    if (*wrapper) {
      const auto it = doc.find(wrapper);
      if (it == doc.end()) continue;
      d = &*it;
    }
    const std::string* e = string_at(*d, "e");
    if (e && *e == "serverShutdown") return true;
  }
  return false;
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
