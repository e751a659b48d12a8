#include "feed_options.hpp"

#include <charconv>
#include <cmath>
#include <map>

#include "feeds/live_feed.hpp"

namespace quorvane::server {

bool is_feed_option(const std::string& name) {
  return name == "--feed" || name == "--endpoint" || name == "--large-trade-usd" || name == "--record" ||
         name == "--replay" || name == "--speed";
}

std::optional<std::string> parse_feed_option(const std::string& name, const std::string& value,
                                             ServerOptions& o) {
  if (name == "--feed") {
    if (value == "sim") {
      o.feed = ServerOptions::Feed::sim;
    } else if (value == "live") {
      o.feed = ServerOptions::Feed::live;
    } else if (value == "replay") {
      o.feed = ServerOptions::Feed::replay;
    } else {
      return "invalid value '" + value + "' for --feed: expected sim, live or replay";
    }
  } else if (name == "--record" || name == "--replay") {
    if (value.empty()) return "invalid value '' for " + name + ": expected a file";
    (name == "--record" ? o.record_path : o.replay_path) = value;
  } else if (name == "--speed") {
    double speed = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), speed);
    if (value.empty() || ec != std::errc() || end != value.data() + value.size() || !std::isfinite(speed) ||
        speed < 0 || speed > 1000) {
      return "invalid value '" + value + "' for --speed: expected 0..1000 (0: as fast as possible)";
    }
    o.replay_speed = speed;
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

std::optional<std::string> check_feed_options(const ServerOptions& o, const std::vector<std::string>& given) {
  const auto has = [&](const char* name) {
    for (const auto& g : given) {
      if (g == name) return true;
    }
    return false;
  };
  const bool replay = o.feed == ServerOptions::Feed::replay;
  if (replay && o.replay_path.empty()) return "--feed replay needs --replay FILE";
  if (!replay && has("--replay")) return "--replay needs --feed replay";
  if (!replay && has("--speed")) return "--speed needs --feed replay";
  if (has("--record") && o.feed != ServerOptions::Feed::live) return "--record needs --feed live";
  return std::nullopt;
}

}  // namespace quorvane::server
