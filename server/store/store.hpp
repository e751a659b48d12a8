#pragma once
// What the server keeps of the market: one sample a second (each pair's
// spread, each exchange's imbalance, the widest absolute spread), the CVD
// points and per-minute aggregates for the hourly statistics, in one SQLite
// file, so history, CVD and statistics survive a restart.
//
// Samples go in on the market's thread; the documents come out of memory that
// the store keeps in step with the file (loaded from it at open), so no
// request ever waits on the disk. A writer thread commits what arrived about
// once a second in one transaction and prunes old rows a few thousand at a
// time. When the disk is full the store says so once, keeps serving from
// memory and retries later.

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "store/hourly.hpp"

namespace quorvane::server::store {

class Database;

// Names as the documents carry them; the table columns follow this order.
inline constexpr const char* kPairNames[3] = {"binance_vs_bybit", "binance_vs_kraken", "bybit_vs_kraken"};
inline constexpr const char* kExchangeNames[3] = {"binance", "bybit", "kraken"};
inline constexpr const char* kCvdCoins[3] = {"BTC", "ETH", "SOL"};

// The schema this build writes; older files are migrated forward at open.
inline constexpr int kSchemaVersion = 2;
inline constexpr const char* kFileName = "quorvane-server.sqlite3";
// PRAGMA application_id of our files ("QVS1"), so another program's database
// is told apart before anything is written to it.
inline constexpr std::int32_t kApplicationId = 0x51565331;
// A time further ahead of the wall clock than this is a wrong clock, not a sample.
inline constexpr std::int64_t kMaxAheadMs = 5'000;

// One second of the market. Spreads and imbalances are kept to four
// decimals, the precision they are served at; a missing value (a venue
// without data that second) stays missing.
struct Sample {
  std::int64_t ts_ms = 0;
  std::array<std::optional<double>, 3> spread;  // percent, by kPairNames
  std::array<std::optional<double>, 3> obi;     // by kExchangeNames
};

// The widest absolute spread of one minute, for statistics of days the
// server did not see second by second (the simulation's past).
struct MinuteSample {
  std::int64_t minute = 0;  // minutes since the epoch
  double widest = 0;        // percent
};

struct StoreOptions {
  // Folder of the file, created with mode 0700 when missing. Empty: a private
  // memory database, gone with the process.
  std::string dir;
  int retention_days = 30;
  // The history document: the first sample of every slot of this many
  // seconds, over the last history_seconds.
  int history_seconds = 3600;
  int history_interval_seconds = 2;
  std::size_t cvd_points = 180;  // per coin
  // How often a failed write is tried again.
  std::chrono::milliseconds retry_after{10'000};
  std::chrono::milliseconds batch_every{1'000};
  // Rows deleted per table per pruning step.
  int prune_step_rows = 5'000;
  // One line per event (a write failing, writing again); stderr when unset.
  std::function<void(const std::string&)> log;
  // false: synchronous=NORMAL, which a power cut can cost the last commits;
  // only for the benchmark's comparison.
  bool sync_every_commit = true;
  // The wall clock, ms since the epoch; the system's when unset.
  std::function<std::int64_t()> clock;
};

// What /api/feeds says of the store.
struct StoreStatus {
  std::string state = "ok";         // ok, full, read-only, damaged
  std::string error;                // the last failure, for every state but ok
  bool checked = false;             // the full check at start has passed
  std::uint64_t refused_ahead = 0;  // samples refused as ahead of the clock
  std::int64_t rows_ahead = 0;      // samples in the file ahead of the clock at open
};

class Store {
 public:
  // Opens the store, creating the folder and file when missing, checking an
  // existing file and migrating it forward. Nothing, with the reason in
  // `error`, when the file is damaged, is no store of ours, comes from a
  // newer version, or the folder is in use by another server; the file is
  // then left exactly as it was.
  static std::unique_ptr<Store> open(StoreOptions options, std::string& error);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Whether the file held nothing when opened.
  bool was_empty() const { return was_empty_; }
  // The newest time kept (sample, minute or CVD point) that is not ahead of
  // the clock; INT64_MIN when there is none.
  std::int64_t newest_ms() const;
  std::string path() const { return path_; }

  // Minute samples for days before the first sample. One transaction.
  void add_minutes(const std::vector<MinuteSample>& minutes);
  // A sample no newer than the newest one kept is ignored: after a restart
  // the store, not a replayed past, decides what those seconds were.
  void add(const Sample& sample);
  void add_cvd(int coin, std::int64_t ts_ms, double cvd);

  // GET /api/history and the "cvd_data" object of GET /api/hl_cvd.
  std::string history_body() const;
  Json cvd_data() const;
  // GET /api/stats/hourly_probability; safe from any thread.
  Json hourly_document(double threshold_pct) const;

  // Writes everything added so far and waits for it; false when the write
  // failed (it stays pending and is retried).
  bool flush();
  // Whether the last write failed.
  bool failing() const;
  StoreStatus status() const;
  // Caps the file at this many pages (PRAGMA max_page_count), which makes
  // SQLite answer as a full disk would; 0 lifts the cap. For tests.
  void limit_pages(std::int64_t pages);
  std::int64_t page_count();

 private:
  struct Row {
    std::int64_t ts;
    std::array<std::optional<std::int64_t>, 3> spread;
    std::array<std::optional<std::int64_t>, 3> obi;
    std::optional<std::int64_t> widest;
  };
  struct CvdRow {
    int coin;
    std::int64_t ts;
    double cvd;
  };
  struct Pending {
    std::deque<Row> rows;
    std::deque<CvdRow> cvd;
    std::map<std::int64_t, std::int64_t> minutes;  // minute -> widest e4
    bool empty() const { return rows.empty() && cvd.empty() && minutes.empty(); }
  };
  struct HistoryRecord {
    std::int64_t slot;
    std::string spread;
    std::string depth;
  };

  Store(StoreOptions options, std::unique_ptr<Database> db, std::string path, int lock_fd);
  std::int64_t wall_ms() const;
  // Whether `ts` is ahead of the clock; counts and reports it (once a minute).
  bool refuse_ahead(std::int64_t ts);  // call with mutex_ held
  std::int64_t cutoff_ms() const;      // what the answers keep; with mutex_ held
  void load();
  void remember(const Row& row);  // memory only; call with mutex_ held
  void prune_memory();            // call with mutex_ held
  void run_writer();
  void write(const Pending& batch);
  // The full check of an existing file, on the writer's connection.
  bool check_file();
  // The statistics' minutes, on the writer's connection.
  void load_minutes();
  void log(const std::string& line) const;

  StoreOptions options_;
  std::unique_ptr<Database> db_;  // the writer thread's, once it runs
  std::string path_;
  int lock_fd_ = -1;
  bool was_empty_ = false;
  // The file's pruning never runs ahead of real time since open, counted
  // from the newest row it held then: a wrong clock cannot empty it.
  std::int64_t open_newest_ms_ = INT64_MIN;
  std::chrono::steady_clock::time_point opened_at_;
  bool check_pending_ = false;  // an existing file, checked in full by the writer

  // What the documents are built from.
  mutable std::mutex mutex_;
  std::int64_t newest_ms_ = INT64_MIN;  // newest sample, minute or point: retention counts back from it
  std::int64_t newest_sample_ms_ = INT64_MIN;
  std::array<std::int64_t, 3> newest_cvd_ms_{INT64_MIN, INT64_MIN, INT64_MIN};
  std::uint64_t refused_ahead_ = 0;
  std::uint64_t refused_unlogged_ = 0;
  std::int64_t refused_logged_at_ = INT64_MIN;  // wall ms
  std::int64_t refused_newest_ = INT64_MIN;
  std::int64_t rows_ahead_ = 0;
  std::deque<HistoryRecord> history_;
  std::array<std::deque<std::pair<std::int64_t, double>>, 3> cvd_;
  HourlyHistogram hourly_;
  mutable std::condition_variable hourly_cv_;
  bool hourly_loaded_ = true;
  bool minutes_to_load_ = false;
  std::int64_t load_limit_ms_ = 0;

  // Handed to the writer.
  mutable std::mutex queue_mutex_;
  std::condition_variable queue_cv_;
  std::condition_variable done_cv_;
  Pending pending_;
  std::uint64_t passes_ = 0;  // writer passes completed
  bool in_pass_ = false;
  bool last_pass_ok_ = true;
  bool flush_now_ = false;
  bool stopping_ = false;
  bool failing_ = false;
  std::string state_ = "ok";
  std::string last_error_;
  bool damaged_ = false;  // writing has stopped for good
  bool checked_ = false;
  bool checking_ = false;
  std::optional<std::int64_t> page_limit_;
  std::int64_t pages_ = 0;
  std::uint64_t dropped_ = 0;  // rows given up while the disk was full
  std::thread writer_;
};

}  // namespace quorvane::server::store
