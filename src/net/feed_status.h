#pragma once
// What the server says of its market's sources (GET /api/feeds): simulated,
// live or replayed, and how each venue's connection is doing. Read with
// defaults: an answer of any shape gives a status, never an exception.

#include <QString>
#include <cstdint>
#include <vector>

#include "core/json_util.h"

namespace quorvane::net {

enum class FeedSource { unknown, sim, live, replay };

// How a venue's dot looks: up (live), pending (connecting, syncing for the
// first time, or within STALE_AFTER_S of its last message) or down (stale,
// reconnecting with older data, any other state, or left out of the answer).
enum class FeedLevel { up, pending, down };
inline constexpr double STALE_AFTER_S = 5.0;

struct VenueFeed {
  const char* key = "";   // the server's row name, "binance"
  const char* name = "";  // shown as is, "Binance"
  bool present = false;
  std::string state;  // as the server wrote it; empty when not present
  FeedLevel level = FeedLevel::down;
  bool has_message = false;  // false until its first message
  double age_s = 0;          // since its last message
  std::int64_t reconnects = 0;
};

struct FeedStatus {
  FeedSource source = FeedSource::unknown;
  // Binance, Bybit, Kraken, Hyperliquid, always in this order.
  std::vector<VenueFeed> venues;

  bool any_up() const;
  bool all_up() const;
};

FeedStatus read_feed_status(const Json& doc);

// Texts in the current language. Empty for an unknown source.
QString source_badge_text(FeedSource source);
QString source_badge_tip(FeedSource source);
// A venue's dot: its name, state, the age of its last message and its reconnects.
QString venue_dot_text(const VenueFeed& venue);
// The one line an empty price chart shows.
QString waiting_text(const FeedStatus& status);

}  // namespace quorvane::net
