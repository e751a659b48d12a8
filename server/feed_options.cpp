#include "feed_options.hpp"

#include <charconv>
#include <cmath>
#include <map>

#include "feeds/live_feed.hpp"

namespace quorvane::server {

bool is_feed_option(const std::string& name) {
  return name == "--feed" || name == "--endpoint" || name == "--large-trade-usd";
}

std::optional<std::string> parse_feed_option(const std::string& name, const std::string& value,
                                             ServerOptions& o) {
  if (name == "--feed") {
    if (value == "sim") {
      o.feed = ServerOptions::Feed::sim;
    } else if (value == "live") {
      o.feed = ServerOptions::Feed::live;
    } else {
      return "invalid value '" + value + "' for --feed: expected sim or live";
    }
  } else if (name == "--endpoint") {
    const auto eq = value.find('=');
    if (eq == std::string::npos || eq == 0) {
      return "invalid value '" + value + "' for --endpoint: expected NAME=URL";
    }
    const std::map<std::string, std::string> one{{value.substr(0, eq), value.substr(eq + 1)}};
    std::string error;
    if (!LiveFeed::check_endpoints(one, error)) return "invalid --endpoint: " + error;
    o.endpoints[value.substr(0, eq)] = value.substr(eq + 1);
  } else if (name == "--large-trade-usd") {
    double usd = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), usd);
    if (value.empty() || ec != std::errc() || end != value.data() + value.size() || !std::isfinite(usd) ||
        usd < 0 || usd > 1e12) {
      return "invalid value '" + value + "' for --large-trade-usd: expected 0..1e12 USD";
    }
    o.large_trade_usd = usd;
  }
  return std::nullopt;
}

}  // namespace quorvane::server
