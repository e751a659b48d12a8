#include "feeds/bybit.hpp"

#include "feeds/feed_json.hpp"
#include "feeds/levels.hpp"

namespace quorvane::server::feeds::bybit {

WsMessage parse_ws(std::string_view text) {
  WsMessage m;
  VJson doc;
  if (!decode(text, doc) || !doc.is_object()) return m;
  if (const std::string* op = string_at(doc, "op")) {
    m.op = *op;
    if (const auto it = doc.find("success"); it != doc.end() && it->is_boolean()) m.success = it->get<bool>();
    if (const std::string* msg = string_at(doc, "ret_msg")) m.message = *msg;
    m.kind = WsMessage::Kind::control;
    return m;
  }
  const std::string* topic = string_at(doc, "topic");
  const std::string* type = string_at(doc, "type");
  const auto data = doc.find("data");
  if (!topic || data == doc.end() || !data->is_object()) return m;
  if (topic->rfind("orderbook.", 0) == 0) {
    if (!type || (*type != "snapshot" && *type != "delta")) return m;
    const auto u = integer_at(*data, "u");
    if (!u || *u < 1) return m;
    m.book.snapshot = *type == "snapshot";
    m.book.update_id = *u;
    if (!read_levels(*data, "b", m.book.bids) || !read_levels(*data, "a", m.book.asks)) return m;
    m.kind = WsMessage::Kind::book;
  } else if (topic->rfind("tickers.", 0) == 0) {
    const auto last = decimal_at(*data, "lastPrice");
    const auto turnover = decimal_at(*data, "turnover24h");
    if (!last || !turnover || *last <= 0 || *turnover < 0) return m;
    m.ticker.last = *last;
    m.ticker.volume_usd = *turnover;
    m.kind = WsMessage::Kind::ticker;
  }
  return m;
}

namespace {

// The `result` of a REST answer with `retCode` 0 whose `result.list` is an
// array; null for anything else.
const VJson* listed_result(std::string_view text, VJson& doc) {
  if (!decode(text, doc)) return nullptr;
  const auto code = integer_at(doc, "retCode");
  if (!code || *code != 0) return nullptr;
  const auto result = doc.find("result");
  if (result == doc.end() || !result->is_object()) return nullptr;
  const auto list = result->find("list");
  if (list == result->end() || !list->is_array()) return nullptr;
  return &*result;
}

}  // namespace

bool parse_linear_tickers(std::string_view text, std::vector<FundingRow>& out) {
  VJson doc;
  const VJson* result = listed_result(text, doc);
  if (!result) return false;
  const auto list = result->find("list");
  out.clear();
  for (const auto& row : *list) {
    const std::string* symbol = string_at(row, "symbol");
    if (!symbol) continue;
    std::optional<double> ref;
    const auto bid = decimal_at(row, "bid1Price");
    const auto ask = decimal_at(row, "ask1Price");
    if (bid && ask && *bid > 0 && *ask > 0) {
      ref = (*bid + *ask) / 2;
    } else if (const auto last = decimal_at(row, "lastPrice"); last && *last > 0) {
      ref = *last;
    }
    // Dated futures carry an empty funding rate.
    out.push_back({*symbol, decimal_at(row, "fundingRate"), ref});
  }
  return true;
}

bool parse_instruments_page(std::string_view text, FundingIntervals& out, std::string& next_cursor) {
  VJson doc;
  const VJson* result = listed_result(text, doc);
  if (!result) return false;
  const auto list = result->find("list");
  const std::string* cursor = string_at(*result, "nextPageCursor");
  next_cursor = cursor ? *cursor : std::string();
  for (const auto& row : *list) {
    const std::string* symbol = string_at(row, "symbol");
    const auto minutes = decimal_at(row, "fundingInterval");
    // Dated futures have no funding (0); an unknown interval stays unknown.
    if (!symbol || !minutes || *minutes <= 0 || *minutes > 60 * 24 * 7) continue;
    out.hours[*symbol] = *minutes / 60.0;
  }
  return true;
}

BookSync::Result BookSync::on_message(const BookMessage& m) {
  if (m.snapshot) {
    book_.clear();
    for (const auto& [p, q] : m.bids) book_.set(true, p, q);
    for (const auto& [p, q] : m.asks) book_.set(false, p, q);
    book_.truncate(depth_);
    last_id_ = m.update_id;
    synced_ = true;
    return Result::reset;
  }
  if (!synced_) return Result::ignored;
  if (m.update_id != last_id_ + 1) {
    reset();
    return Result::need_snapshot;
  }
  for (const auto& [p, q] : m.bids) book_.set(true, p, q);
  for (const auto& [p, q] : m.asks) book_.set(false, p, q);
  book_.truncate(depth_);
  last_id_ = m.update_id;
  return Result::applied;
}

}  // namespace quorvane::server::feeds::bybit
