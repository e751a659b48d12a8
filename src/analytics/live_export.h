#pragma once
// The per-tick live-data export: the client's processed view of the market,
// written whole to live_data.json in the data folder for a trading bot on the
// same machine.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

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

// Writes a built export document to LIVE_DATA_FILE() through live_data.tmp.
// Every failure is swallowed; returns whether the file was replaced.
bool write_live_document(const Json& doc) noexcept;

// Writes export documents on a thread of its own, so the tick never waits for
// the disk. The file only ever shows the newest view: a document still
// waiting when a newer one comes is dropped. Without a thread to be had, each
// document is written as it comes.
class LiveExportWriter {
 public:
  LiveExportWriter();
  ~LiveExportWriter();  // writes what is still waiting, then stops
  LiveExportWriter(const LiveExportWriter&) = delete;
  LiveExportWriter& operator=(const LiveExportWriter&) = delete;

  void submit(Json doc);
  // Returns once every document submitted so far is written or dropped.
  void wait_idle();

 private:
  void _run();

  std::mutex _mu;
  std::condition_variable _wake, _idle;
  std::optional<Json> _waiting;
  bool _writing = false;
  bool _stop = false;
  std::thread _thread;
};

}  // namespace quorvane
