#include "store/store.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <utility>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "store/sqlite.hpp"

namespace quorvane::server::store {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kMsPerMinute = 60'000;
constexpr std::int64_t kMsPerDay = 86'400'000;
// Samples that wait for a full disk to clear: a day of them; older ones are
// given up first.
constexpr std::size_t kMaxPendingRows = 86'400;
constexpr std::size_t kMaxPendingCvd = std::size_t{3} * 8'640;
// Minutes waiting to be written: a year of simulated statistics and a day more.
constexpr std::size_t kMaxPendingMinutes = std::size_t{366} * 1'440;
// Free pages handed back to the file system per commit.
constexpr int kVacuumPages = 256;

template <typename Map>
void cap_minutes(Map& minutes, std::uint64_t& dropped) {
  while (minutes.size() > kMaxPendingMinutes) {
    minutes.erase(minutes.begin());
    ++dropped;
  }
}

std::string format_ms(std::int64_t ms) {
  const std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  char buf[40] = "?";
  if (gmtime_r(&secs, &tm)) std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// Times in ms since the epoch (minutes for minute_widest); spreads, imbalances
// and the widest spread as integers in units of 0.0001, which keeps a row to
// a few bytes a value and makes comparisons at a threshold exact.
const char* const kMigrations[] = {
    // 1: samples and CVD points.
    "CREATE TABLE sample (ts INTEGER PRIMARY KEY, binance_vs_bybit INTEGER, binance_vs_kraken INTEGER, "
    "bybit_vs_kraken INTEGER, binance_obi INTEGER, bybit_obi INTEGER, kraken_obi INTEGER, widest INTEGER);"
    "CREATE TABLE cvd (ts INTEGER NOT NULL, coin TEXT NOT NULL, cvd REAL NOT NULL, PRIMARY KEY (ts, coin)) "
    "WITHOUT ROWID;",
    // 2: the widest spread of each minute, which the hourly statistics count;
    // built from the samples a version-1 file already holds.
    "CREATE TABLE minute_widest (minute INTEGER PRIMARY KEY, widest INTEGER NOT NULL);"
    "INSERT INTO minute_widest (minute, widest) SELECT ts / 60000, max(widest) FROM sample "
    "WHERE widest IS NOT NULL GROUP BY ts / 60000;",
};
static_assert(std::size(kMigrations) == kSchemaVersion);

// Creates every missing folder of `dir` with mode 0700.
bool make_dirs(const std::string& dir, std::string& error) {
  fs::path so_far;
  for (const auto& part : fs::path(dir)) {
    so_far /= part;
    struct stat st {};
    if (::stat(so_far.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) {
        error = so_far.string() + " is not a folder";
        return false;
      }
      continue;
    }
    if (::mkdir(so_far.c_str(), 0700) != 0 && errno != EEXIST) {
      error = "cannot create " + so_far.string() + ": " + std::strerror(errno);
      return false;
    }
  }
  return true;
}

// The tables and columns of each schema version, as describe_tables() gives them.
const char* const kLayouts[] = {
    "",
    "cvd(ts,coin,cvd);sample(ts,binance_vs_bybit,binance_vs_kraken,bybit_vs_kraken,binance_obi,bybit_obi,"
    "kraken_obi,widest);",
    "cvd(ts,coin,cvd);minute_widest(minute,widest);sample(ts,binance_vs_bybit,binance_vs_kraken,"
    "bybit_vs_kraken,binance_obi,bybit_obi,kraken_obi,widest);",
};
static_assert(std::size(kLayouts) == kSchemaVersion + 1);

// What is known of an existing file before it is written: its mode, its
// magic and journal mode from the raw header, then (through SQLite, since a
// killed writer's log may hold newer ones) application_id and user_version.
struct FileFacts {
  bool existed = false;
  std::int64_t size = 0;
  std::int64_t user_version = 0;
  std::int64_t application_id = 0;
  bool wal = false;
};

bool writable(const std::string& path, const struct stat& st) {
  // The mode too: root may write anywhere, but a file made read-only was meant to stay so.
  return (st.st_mode & S_IWUSR) != 0 && ::access(path.c_str(), W_OK) == 0;
}

bool read_facts(const std::string& path, FileFacts& facts, std::string& error) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return true;
    error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  facts.existed = true;
  facts.size = st.st_size;
  if (!S_ISREG(st.st_mode)) {
    error = path + " is not a regular file";
    return false;
  }
  if (st.st_uid != ::geteuid()) {
    error = path + " belongs to another user";
    return false;
  }
  if (!writable(path, st)) {
    error = path + " is read-only; make it writable (chmod 600) or give another --data-dir";
    return false;
  }
  if (st.st_size == 0) return true;  // an empty file is an empty database
  unsigned char header[100] = {};
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  const auto n = ::pread(fd, header, sizeof header, 0);
  ::close(fd);
  if (n != static_cast<ssize_t>(sizeof header) || std::memcmp(header, "SQLite format 3", 16) != 0) {
    error = path + " is damaged (not an SQLite database); move it away to start afresh";
    return false;
  }
  facts.wal = header[18] == 2 && header[19] == 2;
  return true;
}

// The data folder holds the market's history: only its owner may change it.
bool check_folder(const std::string& dir, std::string& error) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) {
    error = "cannot read " + dir + ": " + std::strerror(errno);
    return false;
  }
  if (st.st_uid != ::geteuid()) {
    error = "the data folder " + dir + " belongs to another user";
    return false;
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && ::chmod(dir.c_str(), st.st_mode & 0755 & ~0022) != 0) {
    error = "the data folder " + dir +
            " can be written by others and cannot be made private: " + std::strerror(errno);
    return false;
  }
  if (!writable(dir, st) || ::access(dir.c_str(), X_OK) != 0) {
    error = "the data folder " + dir + " is read-only; make it writable or give another --data-dir";
    return false;
  }
  return true;
}

// "table(col,col);" for each table but SQLite's own, by name.
std::string describe_tables(Database& db) {
  std::string out;
  Statement tables(db,
                   "SELECT name FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' "
                   "ESCAPE '\\' ORDER BY name");
  while (tables.step()) {
    const std::string name = tables.text(0);
    out += name + "(";
    Statement columns(db, "SELECT name FROM pragma_table_info(?) ORDER BY cid");
    columns.bind(1, std::string_view(name));
    bool first = true;
    while (columns.step()) {
      if (!first) out += ',';
      first = false;
      out += columns.text(0);
    }
    out += ");";
  }
  return out;
}

std::string quick_check(Database& db) {
  std::string verdict;
  Statement check(db, "PRAGMA quick_check(5)");
  while (check.step()) {
    if (!verdict.empty()) verdict += "; ";
    verdict += check.text(0);
  }
  // One line for the log: the check reports one finding per line.
  std::replace(verdict.begin(), verdict.end(), '\n', ' ');
  return verdict;
}

std::optional<std::int64_t> read_e4(const Statement& s, int column) {
  if (s.is_null(column)) return std::nullopt;
  return s.int64(column);
}

void bind_e4(Statement& s, int index, const std::optional<std::int64_t>& v) {
  if (v) {
    s.bind(index, *v);
  } else {
    s.bind_null(index);
  }
}

}  // namespace

std::unique_ptr<Store> Store::open(StoreOptions options, std::string& error) {
  std::string path = ":memory:";
  int lock_fd = -1;
  auto give_up = [&](std::string why) {
    error = std::move(why);
    if (lock_fd >= 0) ::close(lock_fd);
    return nullptr;
  };
  FileFacts facts;
  if (!options.dir.empty()) {
    if (!make_dirs(options.dir, error)) return nullptr;
    if (!check_folder(options.dir, error)) return nullptr;
    // Two servers writing one file would each drop the other's seconds.
    const std::string lock_path = (fs::path(options.dir) / "quorvane-server.lock").string();
    lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock_fd < 0) return give_up("cannot open " + lock_path + ": " + std::strerror(errno));
    if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
      return give_up("the data folder " + options.dir + " is in use by another quorvane-server");
    }
    path = (fs::path(options.dir) / kFileName).string();
    std::string why;
    if (!read_facts(path, facts, why)) return give_up(why);
    if (!facts.existed) {
      // Created here so it is private from the start; SQLite gives its log
      // and index files the same mode.
      const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd < 0) return give_up("cannot create " + path + ": " + std::strerror(errno));
      ::close(fd);
    }
  }

  std::unique_ptr<Database> db;
  bool check_later = false;
  try {
    db = std::make_unique<Database>(path,
                                    SQLITE_OPEN_READWRITE | (path == ":memory:" ? SQLITE_OPEN_MEMORY : 0));
    sqlite3_busy_timeout(db->handle(), 5000);
    bool adopt = false;  // a file of ours from before the application id
    if (facts.existed && facts.size > 0) {
      // Only reads until the file is known to be ours: another program's
      // database is refused byte for byte as it was. The header's fields are
      // read through SQLite, since a log left by a killed writer may hold
      // newer ones than the file.
      facts.user_version = db->query_int("PRAGMA user_version");
      facts.application_id = db->query_int("PRAGMA application_id");
      const std::string tables = describe_tables(*db);
      const bool known_layout = facts.user_version >= 0 && facts.user_version <= kSchemaVersion &&
                                tables == kLayouts[facts.user_version];
      if (facts.application_id == kApplicationId) {
        if (facts.user_version > kSchemaVersion) {
          return give_up(path + " was written by a newer quorvane-server (schema " +
                         std::to_string(facts.user_version) + ", this one knows up to " +
                         std::to_string(kSchemaVersion) + ")");
        }
        if (!known_layout) return give_up(path + " is damaged (its tables are not those of its version)");
      } else if (facts.application_id != 0 || !known_layout) {
        return give_up(path + " is not a quorvane-server store; move it away or give another --data-dir");
      }
      adopt = facts.application_id == 0 && facts.user_version > 0;
      if (adopt || facts.user_version < kSchemaVersion) {
        // A file about to be migrated is checked in full first, once.
        const std::string verdict = quick_check(*db);
        if (verdict != "ok")
          return give_up(path + " is damaged (" + verdict + "); move it away to start afresh");
      } else {
        check_later = true;
      }
      if (facts.user_version == 0) adopt = false;  // an empty database: made ours below
    }
    if (path != ":memory:") {
      ::chmod(path.c_str(), 0600);
      if (!facts.existed || facts.size == 0 || facts.user_version == 0) {
        // Only before the first table: lets the file shrink after pruning.
        db->exec("PRAGMA auto_vacuum = INCREMENTAL");
      }
      if (!facts.wal && db->query_text("PRAGMA journal_mode = WAL") != "wal") {
        return give_up(path + ": cannot switch to write-ahead logging");
      }
      // FULL syncs the log at every commit (once a second), so a committed
      // second survives a power cut, not only a killed process.
      db->exec(options.sync_every_commit ? "PRAGMA synchronous = FULL" : "PRAGMA synchronous = NORMAL");
    }
    for (auto version = db->query_int("PRAGMA user_version"); version < kSchemaVersion; ++version) {
      Transaction t(*db);
      db->exec(kMigrations[version]);
      db->exec("PRAGMA user_version = " + std::to_string(version + 1));
      // In the same commit as the tables, so a kill never leaves them unmarked.
      db->exec("PRAGMA application_id = " + std::to_string(kApplicationId));
      t.commit();
    }
    if (db->query_int("PRAGMA application_id") != kApplicationId) {
      db->exec("PRAGMA application_id = " + std::to_string(kApplicationId));
    }
  } catch (const SqliteError& e) {
    const int primary = e.primary();
    if (primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT) {
      return give_up(path + " is damaged (" + e.what() + "); move it away to start afresh");
    }
    if (primary == SQLITE_READONLY || primary == SQLITE_CANTOPEN) {
      return give_up(path + " cannot be written (" + e.what() + ")");
    }
    return give_up(path + ": " + e.what());
  }

  std::unique_ptr<Store> store(new Store(std::move(options), std::move(db), std::move(path), lock_fd));
  store->check_pending_ = check_later;
  store->checked_ = !check_later;  // a new file, or one checked in full above
  try {
    store->load();
  } catch (const SqliteError& e) {
    const bool damaged = e.primary() == SQLITE_CORRUPT || e.primary() == SQLITE_NOTADB;
    error =
        store->path_ + (damaged ? " is damaged (" + std::string(e.what()) + "); move it away to start afresh"
                                : ": " + std::string(e.what()));
    return nullptr;
  }
  store->writer_ = std::thread([s = store.get()] { s->run_writer(); });
  return store;
}

Store::Store(StoreOptions options, std::unique_ptr<Database> db, std::string path, int lock_fd)
    : options_(std::move(options)),
      db_(std::move(db)),
      path_(std::move(path)),
      lock_fd_(lock_fd),
      opened_at_(std::chrono::steady_clock::now()) {}

std::int64_t Store::wall_ms() const {
  if (options_.clock) return options_.clock();
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool Store::refuse_ahead(std::int64_t ts) {
  const std::int64_t now = wall_ms();
  if (ts <= now + kMaxAheadMs) return false;
  ++refused_ahead_;
  ++refused_unlogged_;
  refused_newest_ = std::max(refused_newest_, ts);
  if (refused_logged_at_ == INT64_MIN || now - refused_logged_at_ >= kMsPerMinute) {
    log("refused " + std::to_string(refused_unlogged_) + " sample(s) ahead of the clock (up to " +
        format_ms(refused_newest_) + ", the clock says " + format_ms(now) +
        "); check the clock or --start-ms");
    refused_logged_at_ = now;
    refused_unlogged_ = 0;
    refused_newest_ = INT64_MIN;
  }
  return true;
}

std::int64_t Store::cutoff_ms() const {
  if (newest_ms_ == INT64_MIN) return INT64_MIN;
  return std::min(wall_ms(), newest_ms_) - std::int64_t{options_.retention_days} * kMsPerDay;
}

std::int64_t Store::newest_ms() const {
  std::lock_guard lock(mutex_);
  return newest_ms_;
}

Store::~Store() {
  if (writer_.joinable()) {
    {
      std::lock_guard lock(queue_mutex_);
      stopping_ = true;
      // A check of a large file is not worth waiting for at exit.
      if (checking_) sqlite3_interrupt(db_->handle());
    }
    queue_cv_.notify_all();
    writer_.join();
  }
  db_.reset();
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

void Store::log(const std::string& line) const {
  if (options_.log) {
    options_.log(line);
  } else {
    std::cerr << "quorvane-server: " << line << std::endl;
  }
}

void Store::load() {
  Database& db = *db_;
  was_empty_ = db.query_int(
                   "SELECT EXISTS (SELECT 1 FROM sample) OR EXISTS (SELECT 1 FROM cvd) OR "
                   "EXISTS (SELECT 1 FROM minute_widest)") == 0;
  std::lock_guard lock(mutex_);
  // Rows ahead of the clock (left by a clock that was wrong) stay in the file
  // untouched, but neither are served nor hold back the seconds of now.
  const std::int64_t limit = wall_ms() + kMaxAheadMs;
  auto newest = [&](const char* sql, std::int64_t bound) {
    Statement s(db, sql);
    s.bind(1, bound);
    return s.step() && !s.is_null(0) ? s.int64(0) : INT64_MIN;
  };
  const auto newest_sample = newest("SELECT max(ts) FROM sample WHERE ts <= ?", limit);
  const auto newest_minute =
      newest("SELECT max(minute) FROM minute_widest WHERE minute <= ?", floor_div(limit, kMsPerMinute));
  const auto newest_cvd = newest("SELECT max(ts) FROM cvd WHERE ts <= ?", limit);
  newest_ms_ = std::max(
      {newest_sample, newest_cvd, newest_minute == INT64_MIN ? INT64_MIN : newest_minute * kMsPerMinute});
  open_newest_ms_ = newest_ms_;
  {
    Statement ahead(db, "SELECT count(*), max(ts) FROM sample WHERE ts > ?");
    ahead.bind(1, limit);
    if (ahead.step() && ahead.int64(0) > 0) {
      rows_ahead_ = ahead.int64(0);
      log(path_ + " holds " + std::to_string(rows_ahead_) + " sample(s) ahead of the clock (up to " +
          format_ms(ahead.int64(1)) + ", the clock says " + format_ms(limit - kMaxAheadMs) +
          "), left by a wrong clock; they are kept apart and not served, and new seconds are stored");
    }
  }

  if (newest_sample != INT64_MIN) {
    // The window starts on a slot boundary, so the records picked here are
    // the ones picked while the samples arrived.
    const std::int64_t interval = std::int64_t{options_.history_interval_seconds} * 1000;
    const std::int64_t slots = options_.history_seconds / options_.history_interval_seconds;
    const std::int64_t from = (floor_div(newest_sample, interval) - slots + 1) * interval;
    Statement s(db,
                "SELECT ts, binance_vs_bybit, binance_vs_kraken, bybit_vs_kraken, binance_obi, bybit_obi, "
                "kraken_obi, widest FROM sample WHERE ts >= ? AND ts <= ? ORDER BY ts");
    s.bind(1, from).bind(2, newest_sample);
    while (s.step()) {
      Row row{s.int64(0),
              {read_e4(s, 1), read_e4(s, 2), read_e4(s, 3)},
              {read_e4(s, 4), read_e4(s, 5), read_e4(s, 6)},
              read_e4(s, 7)};
      remember(row);
    }
  }
  for (int coin = 0; coin < 3; ++coin) {
    Statement s(db, "SELECT ts, cvd FROM cvd WHERE coin = ? AND ts <= ? ORDER BY ts DESC LIMIT ?");
    s.bind(1, std::string_view(kCvdCoins[coin]))
        .bind(2, limit)
        .bind(3, static_cast<std::int64_t>(options_.cvd_points));
    auto& series = cvd_[coin];
    while (s.step()) series.emplace_front(s.int64(0), s.real(1));
    if (!series.empty()) newest_cvd_ms_[coin] = series.back().first;
  }
  // The minutes of the statistics (half a million for a year) are read by
  // the writer thread after the server listens; hourly_document() waits.
  minutes_to_load_ = newest_ms_ != INT64_MIN;
  hourly_loaded_ = !minutes_to_load_;
  load_limit_ms_ = limit;
  prune_memory();
}

void Store::load_minutes() {
  std::string why;
  try {
    std::int64_t from = INT64_MIN, to = 0;
    {
      std::lock_guard lock(mutex_);
      from = floor_div(cutoff_ms(), kMsPerMinute);
      to = floor_div(load_limit_ms_, kMsPerMinute);
    }
    Statement s(*db_,
                "SELECT minute, widest FROM minute_widest WHERE minute >= ? AND minute <= ? ORDER BY minute");
    s.bind(1, from).bind(2, to);
    // In chunks, so samples arriving meanwhile wait a moment at most.
    std::vector<std::pair<std::int64_t, std::int64_t>> chunk;
    bool more = true;
    while (more) {
      chunk.clear();
      while (chunk.size() < 20'000 && (more = s.step())) chunk.emplace_back(s.int64(0), s.int64(1));
      std::lock_guard lock(mutex_);
      for (const auto& [minute, widest] : chunk) hourly_.merge(minute, widest);
      prune_memory();
    }
  } catch (const SqliteError& e) {
    why = e.what();
  }
  {
    std::lock_guard lock(mutex_);
    hourly_loaded_ = true;
  }
  hourly_cv_.notify_all();
  if (!why.empty()) {
    std::lock_guard lock(queue_mutex_);
    damaged_ = true;
    state_ = "damaged";
    last_error_ = path_ + " is damaged (" + why + ")";
    log(last_error_ + "; stopped writing it, serving from memory; move it away to start afresh");
  }
}

void Store::remember(const Row& row) {
  newest_sample_ms_ = row.ts;
  newest_ms_ = std::max(newest_ms_, row.ts);
  const std::int64_t slot = floor_div(row.ts, std::int64_t{options_.history_interval_seconds} * 1000);
  if (history_.empty() || slot > history_.back().slot) {
    Json spreads = {{"ts", row.ts}};
    for (int p = 0; p < 3; ++p) {
      if (row.spread[p]) spreads[kPairNames[p]] = from_e4(*row.spread[p]);
    }
    Json depth = {{"ts", row.ts}};
    for (int ex = 0; ex < 3; ++ex) {
      if (row.obi[ex]) depth[std::string(kExchangeNames[ex]) + "_obi"] = from_e4(*row.obi[ex]);
    }
    history_.push_back({slot, spreads.dump(), depth.dump()});
  }
  const std::int64_t slots = options_.history_seconds / options_.history_interval_seconds;
  while (!history_.empty() && history_.front().slot <= slot - slots) history_.pop_front();
  if (row.widest) hourly_.merge(floor_div(row.ts, kMsPerMinute), *row.widest);
}

void Store::prune_memory() {
  if (newest_ms_ == INT64_MIN) return;
  hourly_.prune_before(floor_div(cutoff_ms(), kMsPerMinute));
}

void Store::add_minutes(const std::vector<MinuteSample>& minutes) {
  std::map<std::int64_t, std::int64_t> rows;
  for (const auto& m : minutes) {
    if (const auto widest = to_e4(std::fabs(m.widest))) {
      auto [it, fresh] = rows.try_emplace(m.minute, *widest);
      if (!fresh) it->second = std::max(it->second, *widest);
    }
  }
  {
    std::lock_guard lock(mutex_);
    for (auto it = rows.begin(); it != rows.end();) {
      it = refuse_ahead(it->first * kMsPerMinute) ? rows.erase(it) : std::next(it);
    }
    for (const auto& [minute, widest] : rows) {
      hourly_.merge(minute, widest);
      newest_ms_ = std::max(newest_ms_, minute * kMsPerMinute);
    }
    prune_memory();
  }
  std::lock_guard lock(queue_mutex_);
  for (const auto& [minute, widest] : rows) {
    auto [it, fresh] = pending_.minutes.try_emplace(minute, widest);
    if (!fresh) it->second = std::max(it->second, widest);
  }
  cap_minutes(pending_.minutes, dropped_);
}

void Store::add(const Sample& sample) {
  Row row{sample.ts_ms, {}, {}, std::nullopt};
  for (int i = 0; i < 3; ++i) {
    if (sample.spread[i]) row.spread[i] = to_e4(*sample.spread[i]);
    if (sample.obi[i]) row.obi[i] = to_e4(*sample.obi[i]);
    if (row.spread[i]) row.widest = std::max(row.widest.value_or(0), std::abs(*row.spread[i]));
  }
  {
    std::lock_guard lock(mutex_);
    if (row.ts <= newest_sample_ms_ || refuse_ahead(row.ts)) return;
    remember(row);
    prune_memory();
  }
  std::lock_guard lock(queue_mutex_);
  pending_.rows.push_back(row);
  if (row.widest) {
    auto [it, fresh] = pending_.minutes.try_emplace(floor_div(row.ts, kMsPerMinute), *row.widest);
    if (!fresh) it->second = std::max(it->second, *row.widest);
  }
  cap_minutes(pending_.minutes, dropped_);
  if (pending_.rows.size() > kMaxPendingRows) {
    pending_.rows.pop_front();
    ++dropped_;
  }
}

void Store::add_cvd(int coin, std::int64_t ts_ms, double cvd) {
  if (coin < 0 || coin >= 3 || !std::isfinite(cvd)) return;
  {
    std::lock_guard lock(mutex_);
    if (ts_ms <= newest_cvd_ms_[coin] || refuse_ahead(ts_ms)) return;
    newest_cvd_ms_[coin] = ts_ms;
    newest_ms_ = std::max(newest_ms_, ts_ms);
    auto& series = cvd_[coin];
    series.emplace_back(ts_ms, cvd);
    while (series.size() > options_.cvd_points) series.pop_front();
  }
  std::lock_guard lock(queue_mutex_);
  pending_.cvd.push_back({coin, ts_ms, cvd});
  if (pending_.cvd.size() > kMaxPendingCvd) {
    pending_.cvd.pop_front();
    ++dropped_;
  }
}

std::string Store::history_body() const {
  std::lock_guard lock(mutex_);
  std::size_t size = 64;
  for (const auto& r : history_) size += r.spread.size() + r.depth.size() + 2;
  std::string out;
  out.reserve(size);
  auto join = [&out, this](std::string HistoryRecord::*field) {
    out += '[';
    bool first = true;
    for (const auto& r : history_) {
      if (!first) out += ',';
      first = false;
      out += r.*field;
    }
    out += ']';
  };
  out += "{\"spread_history\":";
  join(&HistoryRecord::spread);
  out += ",\"depth_history\":";
  join(&HistoryRecord::depth);
  out += '}';
  return out;
}

Json Store::cvd_data() const {
  std::lock_guard lock(mutex_);
  Json data = Json::object();
  for (int coin = 0; coin < 3; ++coin) {
    Json points = Json::array();
    for (const auto& [ts, v] : cvd_[coin]) points.push_back({{"ts", ts}, {"cvd", v}});
    data[kCvdCoins[coin]] = std::move(points);
  }
  return data;
}

Json Store::hourly_document(double threshold_pct) const {
  std::unique_lock lock(mutex_);
  hourly_cv_.wait(lock, [this] { return hourly_loaded_; });
  return hourly_.document(threshold_pct);
}

bool Store::flush() {
  std::unique_lock lock(queue_mutex_);
  // A pass already under way may have taken its batch before this call.
  const std::uint64_t target = passes_ + (in_pass_ ? 2 : 1);
  flush_now_ = true;
  queue_cv_.notify_all();
  done_cv_.wait(lock, [&] { return passes_ >= target; });
  return last_pass_ok_;
}

bool Store::failing() const {
  std::lock_guard lock(queue_mutex_);
  return failing_ || damaged_;
}

StoreStatus Store::status() const {
  StoreStatus out;
  {
    std::lock_guard lock(queue_mutex_);
    out.state = state_;
    out.error = last_error_;
    out.checked = checked_;
  }
  std::lock_guard lock(mutex_);
  out.refused_ahead = refused_ahead_;
  out.rows_ahead = rows_ahead_;
  return out;
}

void Store::limit_pages(std::int64_t pages) {
  {
    std::lock_guard lock(queue_mutex_);
    page_limit_ = pages;
  }
  flush();
}

std::int64_t Store::page_count() {
  flush();
  std::lock_guard lock(queue_mutex_);
  return pages_;
}

bool Store::check_file() {
  {
    std::lock_guard lock(queue_mutex_);
    if (stopping_) return true;
    checking_ = true;
  }
  const auto started = std::chrono::steady_clock::now();
  std::string verdict;
  bool interrupted = false;
  try {
    verdict = quick_check(*db_);
  } catch (const SqliteError& e) {
    interrupted = e.primary() == SQLITE_INTERRUPT;
    verdict = e.what();
  }
  std::lock_guard lock(queue_mutex_);
  checking_ = false;
  if (interrupted) return true;  // stopping: the file was not found wanting
  if (verdict == "ok") {
    checked_ = true;
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    log(path_ + " checked in " + std::to_string(ms.count()) + " ms");
    return true;
  }
  damaged_ = true;
  state_ = "damaged";
  last_error_ = path_ + " is damaged (" + verdict + ")";
  log(last_error_ + "; stopped writing it, serving from memory; move it away to start afresh");
  return false;
}

void Store::run_writer() {
  using Clock = std::chrono::steady_clock;
  if (minutes_to_load_) load_minutes();
  // Writing is never urgent next to answering: the thread yields to the rest.
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), 10);
  if (check_pending_ && !damaged_) check_file();
  const std::int64_t default_max_pages = db_->query_int("PRAGMA max_page_count");
  std::optional<std::int64_t> applied_limit;
  auto retry_at = Clock::time_point::min();
  std::unique_lock lock(queue_mutex_);
  while (true) {
    queue_cv_.wait_for(lock, options_.batch_every, [this] { return stopping_ || flush_now_; });
    const bool stop = stopping_;
    const bool forced = flush_now_ || stop;
    flush_now_ = false;
    if (damaged_) {
      // Nothing more goes into a damaged file; memory keeps serving.
      pending_ = Pending{};
      last_pass_ok_ = false;
      ++passes_;
      done_cv_.notify_all();
      if (stop) break;
      continue;
    }
    // While the disk is full, only a flush or the retry time tries again.
    if (failing_ && !forced && Clock::now() < retry_at) continue;
    in_pass_ = true;
    Pending batch = std::move(pending_);
    pending_ = Pending{};
    const auto limit = page_limit_;
    lock.unlock();

    std::string why;
    int code = 0;
    std::int64_t pages = 0;
    try {
      if (limit != applied_limit) {
        db_->query_int("PRAGMA max_page_count = " +
                       std::to_string(limit.value_or(0) > 0 ? *limit : default_max_pages));
        applied_limit = limit;
      }
      write(batch);
      pages = db_->query_int("PRAGMA page_count");
    } catch (const SqliteError& e) {
      why = e.what();
      code = e.primary();
    }

    lock.lock();
    in_pass_ = false;
    if (why.empty()) {
      if (failing_) {
        failing_ = false;
        state_ = "ok";
        last_error_.clear();
        log("writing " + path_ + " again" +
            (dropped_ ? "; " + std::to_string(dropped_) + " samples were given up meanwhile"
                      : std::string()));
        dropped_ = 0;
      }
      pages_ = pages;
    } else if (code == SQLITE_CORRUPT || code == SQLITE_NOTADB) {
      damaged_ = true;
      state_ = "damaged";
      last_error_ = "cannot write " + path_ + " (" + why + ")";
      log(last_error_ + "; the file is damaged: stopped writing it, serving from memory");
      pending_ = Pending{};
    } else {
      // Back in front of what arrived meanwhile, to be tried again whole.
      batch.rows.insert(batch.rows.end(), std::make_move_iterator(pending_.rows.begin()),
                        std::make_move_iterator(pending_.rows.end()));
      batch.cvd.insert(batch.cvd.end(), pending_.cvd.begin(), pending_.cvd.end());
      for (const auto& [minute, widest] : pending_.minutes) {
        auto [it, fresh] = batch.minutes.try_emplace(minute, widest);
        if (!fresh) it->second = std::max(it->second, widest);
      }
      pending_ = std::move(batch);
      while (pending_.rows.size() > kMaxPendingRows) {
        pending_.rows.pop_front();
        ++dropped_;
      }
      while (pending_.cvd.size() > kMaxPendingCvd) {
        pending_.cvd.pop_front();
        ++dropped_;
      }
      cap_minutes(pending_.minutes, dropped_);
      state_ = code == SQLITE_READONLY ? "read-only" : "full";
      last_error_ = "cannot write " + path_ + " (" + why + ")";
      if (!failing_) {
        log(last_error_ + "; serving from memory, retrying every " +
            std::to_string(options_.retry_after.count() / 1000) + " s");
        failing_ = true;
      }
      retry_at = Clock::now() + options_.retry_after;
      if (stop) log("stopping with " + std::to_string(pending_.rows.size()) + " samples unwritten");
    }
    last_pass_ok_ = why.empty();
    ++passes_;
    done_cv_.notify_all();
    if (stop) break;
  }
}

void Store::write(const Pending& batch) {
  std::int64_t cutoff = 0;
  {
    std::lock_guard lock(mutex_);
    cutoff = cutoff_ms();
    if (cutoff != INT64_MIN && open_newest_ms_ != INT64_MIN) {
      // The file loses rows no faster than real time passes: a clock that
      // jumps ahead costs at most what its own run would have cost.
      const auto elapsed =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - opened_at_)
              .count();
      cutoff =
          std::min(cutoff, open_newest_ms_ - std::int64_t{options_.retention_days} * kMsPerDay + elapsed);
    }
  }
  Database& db = *db_;
  Transaction t(db);
  if (!batch.rows.empty()) {
    Statement s(db, "INSERT OR IGNORE INTO sample VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    for (const auto& r : batch.rows) {
      s.bind(1, r.ts);
      for (int i = 0; i < 3; ++i) {
        bind_e4(s, 2 + i, r.spread[i]);
        bind_e4(s, 5 + i, r.obi[i]);
      }
      bind_e4(s, 8, r.widest);
      s.step();
      s.reset();
    }
  }
  if (!batch.minutes.empty()) {
    Statement s(db,
                "INSERT INTO minute_widest (minute, widest) VALUES (?, ?) "
                "ON CONFLICT (minute) DO UPDATE SET widest = max(widest, excluded.widest)");
    for (const auto& [minute, widest] : batch.minutes) {
      s.bind(1, minute).bind(2, widest);
      s.step();
      s.reset();
    }
  }
  if (!batch.cvd.empty()) {
    Statement s(db, "INSERT OR IGNORE INTO cvd (ts, coin, cvd) VALUES (?, ?, ?)");
    for (const auto& c : batch.cvd) {
      s.bind(1, c.ts).bind(2, std::string_view(kCvdCoins[c.coin])).bind(3, c.cvd);
      s.step();
      s.reset();
    }
  }
  if (cutoff != INT64_MIN) {
    // A few thousand rows a step: a shortened retention drains over many
    // seconds instead of holding one long transaction.
    const auto limit = static_cast<std::int64_t>(options_.prune_step_rows);
    Statement samples(
        db, "DELETE FROM sample WHERE ts IN (SELECT ts FROM sample WHERE ts < ? ORDER BY ts LIMIT ?)");
    samples.bind(1, cutoff).bind(2, limit);
    samples.step();
    Statement minutes(db,
                      "DELETE FROM minute_widest WHERE minute IN "
                      "(SELECT minute FROM minute_widest WHERE minute < ? ORDER BY minute LIMIT ?)");
    minutes.bind(1, floor_div(cutoff, kMsPerMinute)).bind(2, limit);
    minutes.step();
    Statement points(
        db,
        "DELETE FROM cvd WHERE (ts, coin) IN (SELECT ts, coin FROM cvd WHERE ts < ? ORDER BY ts LIMIT ?)");
    points.bind(1, cutoff).bind(2, limit);
    points.step();
  }
  if (db.query_int("PRAGMA freelist_count") > 0) {
    // Small steps, so a lowered retention shrinks the file without a long commit.
    db.exec("PRAGMA incremental_vacuum(" + std::to_string(kVacuumPages) + ")");
  }
  t.commit();
}

}  // namespace quorvane::server::store
