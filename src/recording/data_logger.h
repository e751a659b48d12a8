#pragma once
// Local recording: one CSV row per tick into a daily file while recording is
// on, single-row snapshot files on request, the listing of recorded files and
// reading one back. A plain object used on the GUI thread; each recorded tick
// is written by a short-lived detached thread of its own.

#include <QString>
#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/json_util.h"
#include "recording/csv_format.h"

namespace quorvane {

// The columns of every recording file, in order.
inline constexpr std::array<const char*, 22> FIXED_COLS = {
    "ts",
    "binance_bid",
    "binance_ask",
    "binance_last",
    "binance_obi",
    "bybit_bid",
    "bybit_ask",
    "bybit_last",
    "bybit_obi",
    "kraken_bid",
    "kraken_ask",
    "kraken_last",
    "kraken_obi",
    "spread_binance_vs_bybit",
    "spread_binance_vs_kraken",
    "spread_bybit_vs_kraken",
    "hl_BTC_fr_1h",
    "hl_BTC_fr_8h",
    "hl_ETH_fr_1h",
    "hl_ETH_fr_8h",
    "hl_SOL_fr_1h",
    "hl_SOL_fr_8h",
};

// One entry of the file listing.
struct LoggedFile {
  QString label;     // "[Daily] 20240301.csv"
  std::string path;  // full path
};

// What a snapshot gave: the file's path, or a description of the failure.
struct SnapshotResult {
  std::string path;
  std::string error;
  bool ok() const { return error.empty(); }
};

// "YYYY-MM-DDTHH:MM:SSZ" of a moment, in UTC.
std::string utc_stamp(std::chrono::system_clock::time_point t);
// "YYYYMMDD.csv" of the local date of a moment.
std::string daily_file_name(std::chrono::system_clock::time_point t);
// "snapshot_HHhMMmSSs.csv" of the local time of day of a moment.
std::string snapshot_file_name(std::chrono::system_clock::time_point t);

// A row built from a snapshot and a `meta` block, stamped with `stamp`: an
// object keyed by FIXED_COLS in order, null where the documents hold nothing.
Json build_row(const Json& dash, const Json& meta, const std::string& stamp);

// The header line, and the line of a row (columns outside FIXED_COLS left out,
// missing ones empty).
std::string header_line();
std::string row_line(const Json& row);

// Appends a row's line to `path` under a process-wide lock, writing the header
// first when this call creates the file. False with a reason on failure.
bool append_csv(const std::filesystem::path& path, const Json& row, std::string* error = nullptr);

class DataLogger {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  // Creates history_logs and snapshots under the data folder.
  DataLogger();
  ~DataLogger();
  DataLogger(const DataLogger&) = delete;
  DataLogger& operator=(const DataLogger&) = delete;

  const std::filesystem::path& BASE_DIR() const { return _base_dir; }
  std::filesystem::path history_dir() const { return _base_dir / "history_logs"; }
  std::filesystem::path snapshot_dir() const { return _base_dir / "snapshots"; }

  bool enabled() const { return _enabled; }
  void set_enabled(bool on) { _enabled = on; }

  // The tick's Hyperliquid `meta` block (empty when the tick has none);
  // shared, it is kept without a copy.
  void update_hl(const Json& meta);
  void update_hl(std::shared_ptr<const Json> meta);
  // The tick's enriched snapshot; while recording, a writer thread appends a
  // row to the daily file.
  void update_dash(const Json& snapshot);
  // The same, sharing a document nobody changes any more instead of copying it.
  void update_dash(std::shared_ptr<const Json> snapshot);

  // Appends a row now to the snapshot file of the current local time.
  SnapshotResult snapshot();

  // The rows of a recorded file; whatever could be read, never a failure.
  // Touches no logger state, so any thread may call it.
  static CsvRows load_csv(const std::string& path);

  // Daily files, newest first, then snapshots, latest time of day first.
  std::vector<LoggedFile> list_files() const;

  // The row as of now from the latest snapshot and `meta` block.
  Json _build_row() const;

  // Tests fix the wall clock with this; writer threads call their own copy.
  void set_clock(Clock clock) { _clock = std::move(clock); }

  // Writer threads started and not yet finished, over all loggers.
  static int writers_running();

 private:
  struct Latest;  // the latest documents, shared with the writer threads

  std::filesystem::path _base_dir;
  bool _enabled = false;
  std::shared_ptr<Latest> _latest;
  Clock _clock;
};

}  // namespace quorvane
