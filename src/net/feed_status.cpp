#include "net/feed_status.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "core/locales.h"

namespace quorvane::net {

namespace {

struct VenueRow {
  const char* key;
  const char* name;
};
// The book (or, for Hyperliquid, the asset-context) connection stands for the
// venue; the funding and trade rows are details the dots leave out.
constexpr VenueRow kVenues[] = {
    {"binance", "Binance"}, {"bybit", "Bybit"}, {"kraken", "Kraken"}, {"hyperliquid", "Hyperliquid"}};

FeedLevel level_of(std::string_view state) {
  if (state == "live") return FeedLevel::up;
  if (state == "connecting" || state == "syncing") return FeedLevel::pending;
  return FeedLevel::down;
}

QString state_text(const VenueFeed& v) {
  if (!v.present) return quorvane::tr("feed_state_missing");
  for (const char* known : {"live", "connecting", "syncing", "stale"})
    if (v.state == known) return quorvane::tr(std::string("feed_state_") + known);
  // A state this client does not know yet is shown as the server named it.
  return QString::fromStdString(v.state.substr(0, 32));
}

}  // namespace

bool FeedStatus::any_up() const {
  return std::any_of(venues.begin(), venues.end(),
                     [](const VenueFeed& v) { return v.level == FeedLevel::up; });
}

bool FeedStatus::all_up() const {
  return !venues.empty() && std::all_of(venues.begin(), venues.end(),
                                        [](const VenueFeed& v) { return v.level == FeedLevel::up; });
}

FeedStatus read_feed_status(const Json& doc) {
  FeedStatus out;
  const std::string source = jstr(doc, "source");
  if (source == "sim")
    out.source = FeedSource::sim;
  else if (source == "live")
    out.source = FeedSource::live;
  else if (source == "replay")
    out.source = FeedSource::replay;
  const Json& feeds = jobj(doc, "feeds");
  for (const VenueRow& row : kVenues) {
    VenueFeed v;
    v.key = row.key;
    v.name = row.name;
    const Json& f = jget(feeds, row.key);
    if (f.is_object()) {
      v.present = true;
      v.state = jstr(f, "state");
      v.level = level_of(v.state);
      const Json& age = jget(f, "last_message_age_ms");
      v.has_message = age.is_number();
      const double age_ms = jnum(f, "last_message_age_ms", 0.0);
      v.age_s = age_ms > 0 && age_ms < 1e15 ? age_ms / 1000.0 : 0.0;
      // A venue that lost its connection some time ago shows old data while
      // it reconnects: that is stale, whatever the connection is doing.
      if (v.level == FeedLevel::pending && v.has_message && v.age_s > STALE_AFTER_S)
        v.level = FeedLevel::down;
      v.reconnects = std::max<std::int64_t>(0, jint(f, "reconnects", 0));
    }
    out.venues.push_back(std::move(v));
  }
  return out;
}

namespace {
// The badge's text and tooltip keys; none for an unknown source.
std::pair<const char*, const char*> badge_keys(FeedSource source) {
  switch (source) {
    case FeedSource::sim:
      return {"source_sim", "source_sim_tip"};
    case FeedSource::live:
      return {"source_live", "source_live_tip"};
    case FeedSource::replay:
      return {"source_replay", "source_replay_tip"};
    case FeedSource::unknown:
      break;
  }
  return {nullptr, nullptr};
}
}  // namespace

QString source_badge_text(FeedSource source) {
  const char* key = badge_keys(source).first;
  return key ? quorvane::tr(key) : QString();
}

QString source_badge_tip(FeedSource source) {
  const char* key = badge_keys(source).second;
  return key ? quorvane::tr(key) : QString();
}

QString venue_dot_text(const VenueFeed& v) {
  const QString name = QString::fromLatin1(v.name);
  if (!v.present) return quorvane::tr("feed_dot_missing", {{"venue", name}});
  if (!v.has_message)
    return quorvane::tr("feed_dot_never",
                        {{"venue", name}, {"state", state_text(v)}, {"reconnects", v.reconnects}});
  return quorvane::tr(
      "feed_dot",
      {{"venue", name}, {"state", state_text(v)}, {"age", v.age_s}, {"reconnects", v.reconnects}});
}

QString waiting_text(const FeedStatus& status) {
  const bool venues_known = status.source == FeedSource::live || status.source == FeedSource::replay;
  if (!venues_known || !status.any_up() || status.all_up()) return quorvane::tr("chart_waiting");
  QString line;
  for (const VenueFeed& v : status.venues) {
    if (!line.isEmpty()) line += QStringLiteral(" · ");
    line +=
        quorvane::tr("chart_venue_state", {{"venue", QString::fromLatin1(v.name)}, {"state", state_text(v)}});
  }
  return line;
}

}  // namespace quorvane::net
