#include "feeds/hyperliquid.hpp"

#include "feeds/feed_json.hpp"

namespace quorvane::server::feeds::hyperliquid {

bool parse_meta_and_asset_ctxs(std::string_view text, std::vector<HlAsset>& out) {
  VJson doc;
  if (!decode(text, doc) || !doc.is_array() || doc.size() < 2) return false;
  const auto universe = doc[0].is_object() ? doc[0].find("universe") : doc[0].end();
  if (!doc[0].is_object() || universe == doc[0].end() || !universe->is_array()) return false;
  const VJson& ctxs = doc[1];
  if (!ctxs.is_array() || ctxs.size() != universe->size()) return false;
  out.clear();
  for (std::size_t i = 0; i < ctxs.size(); ++i) {
    const VJson& meta = (*universe)[i];
    const VJson& ctx = ctxs[i];
    const std::string* name = string_at(meta, "name");
    if (!name || name->empty()) continue;
    HlAsset a;
    a.coin = *name;
    if (const auto it = meta.find("isDelisted"); it != meta.end() && it->is_boolean())
      a.delisted = it->get<bool>();
    const auto funding = decimal_at(ctx, "funding");
    const auto oi = decimal_at(ctx, "openInterest");
    if (!funding || !oi || *oi < 0) continue;
    a.funding_1h = *funding;
    a.open_interest = *oi;
    a.premium = decimal_at(ctx, "premium");
    // A delisted coin stays in the universe with null prices.
    if (const auto mark = decimal_at(ctx, "markPx"); mark && *mark > 0) a.mark_px = mark;
    a.day_ntl_vlm = decimal_at(ctx, "dayNtlVlm").value_or(0);
    out.push_back(std::move(a));
  }
  return true;
}

WsMessage parse_ws(std::string_view text) {
  WsMessage m;
  VJson doc;
  if (!decode(text, doc) || !doc.is_object()) return m;
  const std::string* channel = string_at(doc, "channel");
  if (!channel) return m;
  if (*channel == "pong" || *channel == "subscriptionResponse") {
    m.kind = WsMessage::Kind::control;
    return m;
  }
  if (*channel == "error") {
    m.kind = WsMessage::Kind::error;
    const auto data = doc.find("data");
    m.error = data != doc.end() && data->is_string() ? data->get<std::string>() : std::string("error");
    return m;
  }
  if (*channel != "trades") return m;
  const auto data = doc.find("data");
  if (data == doc.end() || !data->is_array()) return m;
  for (const auto& t : *data) {
    const std::string* coin = string_at(t, "coin");
    const std::string* side = string_at(t, "side");
    const auto px = decimal_at(t, "px");
    const auto sz = decimal_at(t, "sz");
    const auto time = integer_at(t, "time");
    const auto tid = integer_at(t, "tid");
    if (!coin || !side || !px || !sz || !time || !tid || *px <= 0 || *sz <= 0 ||
        (*side != "B" && *side != "A")) {
      ++m.skipped_trades;  // one bad trade costs only itself
      continue;
    }
    m.trades.push_back({*coin, *side == "B", *px, *sz, *time, *tid});
  }
  m.kind = WsMessage::Kind::trades;
  return m;
}

bool TradeDedup::first_time(std::int64_t tid) {
  if (!seen_.insert(tid).second) return false;
  order_.push_back(tid);
  if (order_.size() > capacity_) {
    seen_.erase(order_.front());
    order_.pop_front();
  }
  return true;
}

}  // namespace quorvane::server::feeds::hyperliquid
