#pragma once
// The per-tick live-data export: the client's processed view of the market,
// written whole to live_data.json in the data folder for a trading bot on the
// same machine.

#include <cstdint>
#include <string>

#include "core/json_util.h"

namespace quorvane {

// The export document: ts, prices, spreads, orderbooks, signals, in that
// order. `exchanges`, `orderbooks` and `spreads` are the snapshot's maps
// (books already enriched), `signals` the tick's PairSignal map.
Json build_live_document(const Json& exchanges, const Json& orderbooks, const Json& spreads,
                         const Json& signals, std::int64_t ts_ms);

// JSON on one line with ", " between items and ": " after keys, no final
// newline; numbers and strings spelled as nlohmann spells them (shortest
// round-trip numbers, non-ASCII as UTF-8).
std::string json_text(const Json& value);
inline std::string live_data_text(const Json& doc) { return json_text(doc); }

// The whole export of one tick to LIVE_DATA_FILE(), stamped with the current
// time. Every failure is swallowed; returns whether the file was replaced.
bool write_live_data(const Json& exchanges, const Json& orderbooks, const Json& spreads,
                     const Json& signals) noexcept;

}  // namespace quorvane
