// The server's store: the file's schema and its checks at open, what it
// serves back after a restart, retention, the hourly statistics at exact
// thresholds, and a full disk.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "store/sqlite.hpp"
#include "store/store.hpp"

namespace st = quorvane::server::store;
namespace fs = std::filesystem;
using st::Json;

namespace {

constexpr std::int64_t kSecond = 1000;
constexpr std::int64_t kMinute = 60 * kSecond;
constexpr std::int64_t kHour = 60 * kMinute;
constexpr std::int64_t kDay = 24 * kHour;
constexpr std::int64_t kT0 = 1'751'328'000'000;  // 2025-07-01T00:00:00Z, a whole UTC day

class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    path_ = fs::temp_directory_path() / ("quorvane-store-" + std::to_string(rd()) + std::to_string(rd()));
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

st::Sample sample(std::int64_t ts, double s0, double s1, double s2, double o0 = 0.1, double o1 = -0.2,
                  double o2 = 0.3) {
  st::Sample s;
  s.ts_ms = ts;
  s.spread = {s0, s1, s2};
  s.obi = {o0, o1, o2};
  return s;
}

// What a store logged; it logs from its writer thread as well as the caller's.
// The background check's "checked in N ms" comes whenever the check ends, so
// it is left out of what the tests count.
class Log {
 public:
  void add(const std::string& line) {
    std::lock_guard lock(m_);
    if (line.find(" checked in ") == std::string::npos) lines_.push_back(line);
  }
  std::vector<std::string> get() const {
    std::lock_guard lock(m_);
    return lines_;
  }
  void clear() {
    std::lock_guard lock(m_);
    lines_.clear();
  }

 private:
  mutable std::mutex m_;
  std::vector<std::string> lines_;
};

st::StoreOptions options(const fs::path& dir, Log* log = nullptr) {
  st::StoreOptions o;
  o.dir = dir.string();
  o.history_seconds = 60;
  o.batch_every = std::chrono::milliseconds(50);
  o.retry_after = std::chrono::milliseconds(50);
  if (log) o.log = [log](const std::string& line) { log->add(line); };
  return o;
}

std::unique_ptr<st::Store> open_ok(const st::StoreOptions& o) {
  std::string error;
  auto store = st::Store::open(o, error);
  EXPECT_TRUE(store) << error;
  return store;
}

// A plain connection beside the store's, as an inspecting tool would open it.
struct Peek {
  explicit Peek(const fs::path& file) : db(file.string(), SQLITE_OPEN_READWRITE) {}
  std::int64_t count(const std::string& table) { return db.query_int("SELECT count(*) FROM " + table); }
  st::Database db;
};

fs::path db_file(const fs::path& dir) { return dir / st::kFileName; }

// A store with a few thousand samples, closed, so the file is whole.
void fill(const fs::path& dir, int seconds) {
  auto store = open_ok(options(dir));
  for (int i = 0; i < seconds; ++i) store->add(sample(kT0 + i * kSecond, 0.01 * (i % 17), -0.02, 0.03));
  ASSERT_TRUE(store->flush());
}

}  // namespace

TEST(StoreSchema, FreshStoreIsAPrivateFolderWithAVersionedWalFile) {
  TempDir tmp;
  const fs::path dir = tmp.path() / "a" / "b";
  {
    auto store = open_ok(options(dir));
    ASSERT_TRUE(store);
    EXPECT_TRUE(store->was_empty());
    EXPECT_EQ(store->path(), db_file(dir).string());
    store->add(sample(kT0, 0.1, 0, 0));
    ASSERT_TRUE(store->flush());
    for (const char* suffix : {"", "-wal", "-shm"}) {
      const std::string f = db_file(dir).string() + suffix;
      struct stat st {};
      ASSERT_EQ(::stat(f.c_str(), &st), 0) << f;
      EXPECT_EQ(st.st_mode & 0777, 0600u) << f;
    }
  }
  for (const fs::path& p : {tmp.path(), tmp.path() / "a", dir}) {
    struct stat st {};
    ASSERT_EQ(stat(p.c_str(), &st), 0) << p;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << p;
  }
  Peek peek(db_file(dir));
  EXPECT_EQ(peek.db.query_text("PRAGMA journal_mode"), "wal");
  EXPECT_EQ(peek.db.query_int("PRAGMA user_version"), st::kSchemaVersion);
  EXPECT_EQ(peek.db.query_int("PRAGMA application_id"), st::kApplicationId);
  EXPECT_EQ(peek.db.query_int("PRAGMA auto_vacuum"), 2) << "incremental";
  EXPECT_EQ(peek.db.query_text("PRAGMA integrity_check"), "ok");
}

TEST(StoreSchema, VersionOneFileIsMigratedAndItsSamplesCountInTheStatistics) {
  TempDir tmp;
  fs::create_directories(tmp.path());
  {
    // The first layout: samples and CVD points, no per-minute aggregate.
    st::Database db(db_file(tmp.path()).string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    db.exec(
        "CREATE TABLE sample (ts INTEGER PRIMARY KEY, binance_vs_bybit INTEGER, binance_vs_kraken INTEGER, "
        "bybit_vs_kraken INTEGER, binance_obi INTEGER, bybit_obi INTEGER, kraken_obi INTEGER, widest "
        "INTEGER);"
        "CREATE TABLE cvd (ts INTEGER NOT NULL, coin TEXT NOT NULL, cvd REAL NOT NULL, PRIMARY KEY (ts, "
        "coin)) "
        "WITHOUT ROWID;"
        "PRAGMA user_version = 1;");
    // Hour 3: two minutes, widest 0.12 and 0.05 (from two seconds each).
    const std::int64_t m0 = kT0 + 3 * kHour;
    db.exec("INSERT INTO sample VALUES (" + std::to_string(m0) + ", 1200, 10, -30, 1, 2, 3, 1200), (" +
            std::to_string(m0 + 1000) + ", 5, -600, 0, 1, 2, 3, 600), (" + std::to_string(m0 + 60'000) +
            ", 500, 0, 0, 1, 2, 3, 500), (" + std::to_string(m0 + 62'000) +
            ", NULL, NULL, NULL, 1, 2, 3, NULL);" + "INSERT INTO cvd VALUES (" + std::to_string(m0) +
            ", 'ETH', 12.5);");
  }
  auto o = options(tmp.path());
  o.history_seconds = 3600;
  auto store = open_ok(o);
  ASSERT_TRUE(store);
  EXPECT_FALSE(store->was_empty());
  const Json doc = store->hourly_document(0.1);
  ASSERT_EQ(doc["data"].size(), 1u) << doc.dump();
  const Json expected = {{"hour", 3}, {"probability", 0.5}, {"reliable", false}, {"total", 2}};
  EXPECT_EQ(doc["data"][0], expected);
  EXPECT_EQ(store->cvd_data()["ETH"],
            Json::parse(R"([{"ts":)" + std::to_string(kT0 + 3 * kHour) + R"(,"cvd":12.5}])"));
  const Json history = Json::parse(store->history_body());
  ASSERT_EQ(history["spread_history"].size(), 3u) << "one record per two-second slot";
  EXPECT_EQ(history["spread_history"][0]["binance_vs_bybit"], 0.12);
  EXPECT_EQ(history["spread_history"][2], (Json{{"ts", kT0 + 3 * kHour + 62'000}}))
      << "a second without spreads keeps its time and nothing else";
  store.reset();
  Peek peek(db_file(tmp.path()));
  EXPECT_EQ(peek.db.query_int("PRAGMA user_version"), st::kSchemaVersion);
  EXPECT_EQ(peek.db.query_int("PRAGMA application_id"), st::kApplicationId) << "adopted";
  EXPECT_EQ(peek.count("minute_widest"), 2);
}

// Another program's database with these tables and user_version.
void foreign_database(const fs::path& f, int user_version, std::int64_t application_id = 0) {
  fs::remove(f);
  st::Database db(f.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  db.exec("CREATE TABLE notes (body TEXT); INSERT INTO notes VALUES ('mine');");
  db.exec("PRAGMA user_version = " + std::to_string(user_version));
  if (application_id) db.exec("PRAGMA application_id = " + std::to_string(application_id));
}

TEST(StoreSchema, UnusableFilesAreRefusedAndLeftAsTheyWere) {
  const struct {
    const char* name;
    std::function<void(const fs::path& file)> spoil;
    const char* message;
  } cases[] = {
      {"not a database",
       [](const fs::path& f) {
         std::ofstream(f, std::ios::binary | std::ios::trunc) << std::string(8192, 'x');
       },
       "is damaged"},
      {"from a newer version",
       [](const fs::path& f) {
         st::Database db(f.string(), SQLITE_OPEN_READWRITE);
         db.exec("PRAGMA user_version = 99");
       },
       "newer quorvane-server (schema 99"},
      {"another program's database", [](const fs::path& f) { foreign_database(f, 0); },
       "is not a quorvane-server store"},
      {"another program's database at user_version 1", [](const fs::path& f) { foreign_database(f, 1); },
       "is not a quorvane-server store"},
      {"another program's database at user_version 2", [](const fs::path& f) { foreign_database(f, 2); },
       "is not a quorvane-server store"},
      {"another program's application id on our tables",
       [](const fs::path& f) {
         st::Database db(f.string(), SQLITE_OPEN_READWRITE);
         db.exec("PRAGMA application_id = 1234");
       },
       "is not a quorvane-server store"},
      {"a read-only file", [](const fs::path& f) { fs::permissions(f, fs::perms::owner_read); },
       "is read-only"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    fill(tmp.path(), 3000);
    c.spoil(db_file(tmp.path()));
    const std::string before = read_bytes(db_file(tmp.path()));
    const auto mode = fs::status(db_file(tmp.path())).permissions();
    std::string error;
    auto store = st::Store::open(options(tmp.path()), error);
    EXPECT_FALSE(store);
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
    EXPECT_NE(error.find(db_file(tmp.path()).string()), std::string::npos) << "names the file: " << error;
    EXPECT_TRUE(read_bytes(db_file(tmp.path())) == before) << "the file is left as it was";
    EXPECT_EQ(fs::status(db_file(tmp.path())).permissions(), mode);
    EXPECT_FALSE(fs::exists(db_file(tmp.path()).string() + "-wal")) << "not switched to a log";
  }
}

// Damage past the header is found by the full check, which runs on the
// writer's connection after the store has opened: writing stops, the
// answers go on from memory, the state says damaged, one line is logged and
// the file is not touched.
TEST(StoreSchema, DamageFoundAfterOpeningStopsWritingAndLeavesTheFile) {
  const struct {
    const char* name;
    std::function<void(const fs::path& file)> spoil;
  } cases[] = {
      {"a table page overwritten",
       [](const fs::path& f) {
         // A page of samples in the middle of the file.
         const auto page = static_cast<std::streamoff>(fs::file_size(f) / 4096 / 2);
         std::fstream io(f, std::ios::binary | std::ios::in | std::ios::out);
         io.seekp(page * 4096 + 100);
         const std::string junk(3000, '\xa5');
         io.write(junk.data(), static_cast<std::streamsize>(junk.size()));
       }},
      {"cut short", [](const fs::path& f) { fs::resize_file(f, fs::file_size(f) / 2 + 1000); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    fill(tmp.path(), 3000);
    c.spoil(db_file(tmp.path()));
    const std::string before = read_bytes(db_file(tmp.path()));
    Log log;
    std::string error;
    auto store = st::Store::open(options(tmp.path(), &log), error);
    if (!store) {
      // The damage may already show while the answers are loaded.
      EXPECT_NE(error.find("is damaged"), std::string::npos) << error;
    } else {
      store->add(sample(kT0 + 5000 * kSecond, 0.1, 0, 0));
      EXPECT_FALSE(store->flush());
      EXPECT_EQ(store->status().state, "damaged");
      EXPECT_FALSE(store->status().checked);
      ASSERT_EQ(log.get().size(), 1u);
      EXPECT_NE(log.get()[0].find("is damaged"), std::string::npos) << log.get()[0];
      EXPECT_NE(log.get()[0].find("serving from memory"), std::string::npos) << log.get()[0];
      EXPECT_EQ(Json::parse(store->history_body())["spread_history"].back()["ts"], kT0 + 5000 * kSecond);
      store.reset();
    }
    EXPECT_TRUE(read_bytes(db_file(tmp.path())) == before) << "the file is left as it was";
  }
}

TEST(StoreSchema, AStoreFromBeforeTheApplicationIdIsAdopted) {
  TempDir tmp;
  fs::create_directories(tmp.path());
  const std::int64_t t = kT0 + 5 * kSecond;
  {
    // The current layout as the previous build wrote it: no application id.
    st::Database db(db_file(tmp.path()).string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    db.exec(
        "PRAGMA journal_mode = WAL;"
        "CREATE TABLE sample (ts INTEGER PRIMARY KEY, binance_vs_bybit INTEGER, binance_vs_kraken INTEGER, "
        "bybit_vs_kraken INTEGER, binance_obi INTEGER, bybit_obi INTEGER, kraken_obi INTEGER, widest "
        "INTEGER);"
        "CREATE TABLE cvd (ts INTEGER NOT NULL, coin TEXT NOT NULL, cvd REAL NOT NULL, PRIMARY KEY (ts, "
        "coin)) WITHOUT ROWID;"
        "CREATE TABLE minute_widest (minute INTEGER PRIMARY KEY, widest INTEGER NOT NULL);"
        "PRAGMA user_version = 2;");
    db.exec("INSERT INTO sample VALUES (" + std::to_string(t) + ", 1200, 10, -30, 1, 2, 3, 1200);");
  }
  {
    auto store = open_ok(options(tmp.path()));
    ASSERT_TRUE(store);
    EXPECT_FALSE(store->was_empty());
    EXPECT_EQ(Json::parse(store->history_body())["spread_history"][0]["ts"], t);
    EXPECT_TRUE(store->status().checked) << "checked in full before it was adopted";
  }
  Peek peek(db_file(tmp.path()));
  EXPECT_EQ(peek.db.query_int("PRAGMA application_id"), st::kApplicationId);
  EXPECT_EQ(peek.count("sample"), 1);
}

// The folder holds the history: only its owner may change it.
TEST(StoreSchema, AnExistingFolderMustBeTheUsersAndPrivate) {
  const struct {
    const char* name;
    std::function<void(const fs::path& dir)> prepare;
    const char* refused;  // nullptr: opens
    unsigned mode_after;
  } cases[] = {
      {"group and others may write: tightened", [](const fs::path& d) { ::chmod(d.c_str(), 0777); }, nullptr,
       0755},
      {"read-only folder", [](const fs::path& d) { ::chmod(d.c_str(), 0500); }, "is read-only", 0500},
      {"another user's folder", [](const fs::path& d) { ASSERT_EQ(::chown(d.c_str(), 4242, 4242), 0); },
       "belongs to another user", 0700},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only root can give a folder away.
    if (std::string_view(c.name) == "another user's folder" && ::geteuid() != 0) continue;
    TempDir tmp;
    fill(tmp.path(), 10);
    c.prepare(tmp.path());
    std::string error;
    auto store = st::Store::open(options(tmp.path()), error);
    if (c.refused) {
      EXPECT_FALSE(store);
      EXPECT_NE(error.find(c.refused), std::string::npos) << error;
    } else {
      EXPECT_TRUE(store) << error;
    }
    store.reset();
    struct stat sb {};
    ASSERT_EQ(::stat(tmp.path().c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 0777, c.mode_after);
    ::chmod(tmp.path().c_str(), 0700);
    [[maybe_unused]] const int back = ::chown(tmp.path().c_str(), ::geteuid(), ::getegid());
  }
}

TEST(StoreSchema, OneServerPerDataFolder) {
  TempDir tmp;
  auto first = open_ok(options(tmp.path()));
  std::string error;
  EXPECT_FALSE(st::Store::open(options(tmp.path()), error));
  EXPECT_NE(error.find("in use by another quorvane-server"), std::string::npos) << error;
  first.reset();
  EXPECT_TRUE(st::Store::open(options(tmp.path()), error)) << error;
}

TEST(StoreRestart, ReopenedStoreServesWhatItServedBefore) {
  TempDir tmp;
  std::string history, cvd, hourly;
  {
    auto store = open_ok(options(tmp.path()));
    for (int i = 0; i < 200; ++i) {
      store->add(sample(kT0 + i * kSecond + 123, 0.0001 * i, -0.05, 0.1 * (i % 3), 0.0001 * i));
      if (i % 10 == 0) {
        for (int coin = 0; coin < 3; ++coin) store->add_cvd(coin, kT0 + i * kSecond, i * 1.25 - coin);
      }
    }
    store->add_minutes({{kT0 / 60'000 - 5, 0.3}, {kT0 / 60'000 - 4, -0.02}});
    history = store->history_body();
    cvd = store->cvd_data().dump();
    hourly = store->hourly_document(0.1).dump();
    // No flush: closing writes what is pending.
  }
  auto store = open_ok(options(tmp.path()));
  EXPECT_FALSE(store->was_empty());
  EXPECT_EQ(store->history_body(), history);
  EXPECT_EQ(store->cvd_data().dump(), cvd);
  EXPECT_EQ(store->hourly_document(0.1).dump(), hourly);
  EXPECT_EQ(Json::parse(history)["spread_history"].size(), 30u) << "60 s of history, a record per 2 s";

  // A source that starts again from an older time cannot rewrite what was kept.
  store->add(sample(kT0 + 150'123, 9, 9, 9));
  store->add_cvd(0, kT0 + 150'000, 1e6);
  EXPECT_EQ(store->history_body(), history);
  EXPECT_EQ(store->cvd_data().dump(), cvd);
  store->add(sample(kT0 + 200'123, 0.5, 0, 0));
  const Json after = Json::parse(store->history_body());
  EXPECT_EQ(after["spread_history"].back(), (Json{{"ts", kT0 + 200'123},
                                                  {"binance_vs_bybit", 0.5},
                                                  {"binance_vs_kraken", 0.0},
                                                  {"bybit_vs_kraken", 0.0}}));
}

TEST(StoreSamples, HistoryKeepsTheFirstSampleOfEachSlotOverItsWindow) {
  TempDir tmp;
  auto o = options(tmp.path());
  o.history_seconds = 10;
  auto store = open_ok(o);
  // Uneven arrival: two samples in some slots, a gap of 7 s, a venue missing.
  const std::int64_t times[] = {0, 900, 1000, 2500, 3999, 11'000, 12'000, 13'000, 14'000, 15'000};
  for (const auto t : times) {
    st::Sample s = sample(kT0 + t, 0.01, 0.02, 0.03);
    if (t == 13'000) s.obi[1].reset();
    store->add(s);
  }
  const Json h = Json::parse(store->history_body());
  std::vector<std::int64_t> kept;
  for (const auto& r : h["depth_history"]) kept.push_back(r["ts"].get<std::int64_t>() - kT0);
  // Slots of 2 s; the window is the 5 slots up to the newest (slot 7).
  EXPECT_EQ(kept, (std::vector<std::int64_t>{11'000, 12'000, 14'000}));
  EXPECT_EQ(h["depth_history"][1],
            (Json{{"ts", kT0 + 12'000}, {"binance_obi", 0.1}, {"bybit_obi", -0.2}, {"kraken_obi", 0.3}}));
  EXPECT_EQ(h["spread_history"].size(), 3u);

  st::Sample partial = sample(kT0 + 16'000, 0.01, 0.02, 0.03);
  partial.obi[1].reset();
  partial.spread[2].reset();
  store->add(partial);
  const Json last = Json::parse(store->history_body());
  EXPECT_EQ(last["depth_history"].back(),
            (Json{{"ts", kT0 + 16'000}, {"binance_obi", 0.1}, {"kraken_obi", 0.3}}));
  EXPECT_EQ(last["spread_history"].back(),
            (Json{{"ts", kT0 + 16'000}, {"binance_vs_bybit", 0.01}, {"binance_vs_kraken", 0.02}}));
}

TEST(StoreRetention, OldRowsGoInSmallStepsFromTheFileAndAtOnceFromTheAnswers) {
  TempDir tmp;
  auto o = options(tmp.path());
  o.retention_days = 1;
  o.prune_step_rows = 500;
  o.batch_every = std::chrono::hours(1);  // only the flushes below write
  auto store = open_ok(o);
  // Three days, one sample a minute, each in its hour of the day.
  for (std::int64_t m = 0; m < 3 * kDay / kMinute; ++m) {
    store->add(sample(kT0 + m * 60'000, 0.2, 0, 0));
    if (m % 10 == 0) store->add_cvd(0, kT0 + m * 60'000, 1.0);
  }
  const std::int64_t newest = kT0 + 3 * kDay - kMinute;
  const std::int64_t cutoff = newest - kDay;
  // The answers forget the old days at once: a day of minutes, 60 per hour.
  const Json doc = store->hourly_document(0.1);
  ASSERT_EQ(doc["data"].size(), 24u);
  std::int64_t total = 0;
  for (const auto& r : doc["data"]) total += r["total"].get<std::int64_t>();
  EXPECT_EQ(total, 1441) << "the minute of the cutoff itself is kept";

  std::int64_t old_before = -1;
  Peek peek(db_file(tmp.path()));
  for (int pass = 0; pass < 20; ++pass) {
    ASSERT_TRUE(store->flush());
    const std::int64_t old =
        peek.db.query_int("SELECT count(*) FROM sample WHERE ts < " + std::to_string(cutoff));
    if (old_before >= 0) {
      EXPECT_LE(old_before - old, 500) << "no more than a step at a time";
    }
    old_before = old;
    if (old == 0) break;
  }
  EXPECT_EQ(old_before, 0);
  EXPECT_EQ(peek.db.query_int("SELECT count(*) FROM sample"), 1441);
  EXPECT_EQ(peek.db.query_int("SELECT count(*) FROM minute_widest"), 1441);
  EXPECT_EQ(peek.db.query_int("SELECT count(*) FROM cvd WHERE ts < " + std::to_string(cutoff)), 0);
  EXPECT_GT(peek.db.query_int("SELECT count(*) FROM cvd"), 0);
}

// The probability of an hour is the share of its minutes whose widest
// absolute spread reached the threshold; values sit on the 0.0001 grid and
// compare exactly, so a minute at the threshold counts.
TEST(StoreHourly, ThresholdTableOverScriptedMinutes) {
  TempDir tmp;
  auto store = open_ok(options(tmp.path()));
  // Hour 0: three minutes; widest 0.1 (from -0.1 in the second pair), 0.05 and 0.2.
  const std::int64_t h0 = kT0;
  store->add(sample(h0 + 0, 0.01, -0.1, 0.02));
  store->add(sample(h0 + 1000, 0.03, 0.0, 0.0));
  store->add(sample(h0 + 60'000, 0.05, 0.0, -0.04));
  store->add(sample(h0 + 120'000, 0.0, 0.0, 0.2));
  // Hour 7: 130 minutes over earlier days (reliable), 13 of them at 0.15.
  std::vector<st::MinuteSample> past;
  for (int i = 0; i < 130; ++i) {
    const std::int64_t day = i / 60 + 1;
    past.push_back({(kT0 - day * kDay + 7 * kHour) / kMinute + i % 60, i % 10 == 0 ? 0.15 : 0.01});
  }
  store->add_minutes(past);
  // Hour 23: one minute exactly at 0.0001.
  store->add(sample(h0 + 23 * kHour, 0.0001, 0, 0));

  const double above_tenth = std::nextafter(0.1, 1.0);
  const double below_tenth = std::nextafter(0.1, 0.0);
  const struct {
    double threshold;
    double p0, p7, p23;
  } cases[] = {
      {0.0, 1.0, 1.0, 1.0},          {0.00005, 1.0, 1.0, 1.0},        {0.0001, 1.0, 1.0, 1.0},
      {0.01, 1.0, 1.0, 0.0},         {0.05, 1.0, 0.1, 0.0},           {below_tenth, 0.6667, 0.1, 0.0},
      {0.1, 0.6667, 0.1, 0.0},       {above_tenth, 0.3333, 0.1, 0.0}, {0.15, 0.3333, 0.1, 0.0},
      {0.1500001, 0.3333, 0.0, 0.0}, {0.2, 0.3333, 0.0, 0.0},         {0.20001, 0.0, 0.0, 0.0},
      {100.0, 0.0, 0.0, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.threshold);
    const Json doc = store->hourly_document(c.threshold);
    EXPECT_EQ(doc["threshold_pct"], c.threshold);
    ASSERT_EQ(doc["data"].size(), 3u) << "hours without samples are left out: " << doc.dump();
    EXPECT_EQ(doc["data"][0], (Json{{"hour", 0}, {"probability", c.p0}, {"reliable", false}, {"total", 3}}));
    EXPECT_EQ(doc["data"][1], (Json{{"hour", 7}, {"probability", c.p7}, {"reliable", true}, {"total", 130}}));
    EXPECT_EQ(doc["data"][2],
              (Json{{"hour", 23}, {"probability", c.p23}, {"reliable", false}, {"total", 1}}));
  }
}

TEST(StoreHourly, ReliableFromOneHundredAndTwentySamples) {
  TempDir tmp;
  auto store = open_ok(options(tmp.path()));
  std::vector<st::MinuteSample> minutes;
  minutes.reserve(119);
  for (int i = 0; i < 119; ++i)
    minutes.push_back({(kT0 - 5 * kDay + 2 * kHour + (i / 60) * kDay) / kMinute + i % 60, 0.1});
  store->add_minutes(minutes);
  EXPECT_EQ(store->hourly_document(0.1)["data"][0]["reliable"], false);
  store->add_minutes({{(kT0 + 2 * kHour) / kMinute, 0.0}});
  const Json rec = store->hourly_document(0.1)["data"][0];
  EXPECT_EQ(rec, (Json{{"hour", 2}, {"probability", 0.9917}, {"reliable", true}, {"total", 120}}));
  std::string error;
  auto empty = st::Store::open(options(tmp.path() / "empty"), error);
  ASSERT_TRUE(empty) << error;
  EXPECT_TRUE(empty->hourly_document(0.1)["data"].empty()) << "no samples, no records";
}

TEST(StoreHourly, FirstValueAtOrAboveIsExactOnTheGrid) {
  const struct {
    double threshold;
    std::int64_t k;
  } cases[] = {
      {0.0, 0},
      {-0.0, 0},
      {0.1, 1000},
      {std::nextafter(0.1, 1.0), 1001},
      {std::nextafter(0.1, 0.0), 1000},
      {0.00005, 1},
      {0.0001, 1},
      {0.3, 3000},
      {1.0, 10000},
      {100.0, 1'000'000},
      {-0.25, -2500},
      {0.12345, 1235},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.threshold);
    const std::int64_t k = st::first_e4_at_or_above(c.threshold);
    EXPECT_EQ(k, c.k);
    EXPECT_GE(st::from_e4(k), c.threshold);
    EXPECT_LT(st::from_e4(k - 1), c.threshold);
  }
}

// The wall clock decides what a sample may be: a time ahead of it is refused
// (a wrong --start-ms, a recording's times), and rows a wrong clock left
// ahead are kept apart while the seconds of now are stored and served.
TEST(StoreClock, AClockAYearAheadThenTheRightClockLosesNothing) {
  TempDir tmp;
  constexpr std::int64_t kYear = 365 * kDay;
  // Read by the store's writer thread too.
  std::atomic<std::int64_t> wall{kT0 + kHour};
  Log log;
  auto o = options(tmp.path(), &log);
  o.clock = [&wall] { return wall.load(); };
  auto rows_before = [&](std::int64_t ts) {
    return Peek(db_file(tmp.path()))
        .db.query_int("SELECT count(*) FROM sample WHERE ts < " + std::to_string(ts));
  };
  {
    auto store = open_ok(o);
    for (int i = 0; i < 600; ++i) store->add(sample(kT0 + i * kSecond, 0.01, 0, 0));
    ASSERT_TRUE(store->flush());
  }

  // Samples a year ahead, the clock right: refused, counted, one line a minute.
  {
    auto store = open_ok(o);
    for (int i = 0; i < 100; ++i) store->add(sample(kT0 + kYear + i * kSecond, 0.5, 0, 0));
    store->add_cvd(0, kT0 + kYear, 1.0);
    store->add_minutes({{(kT0 + kYear) / kMinute, 0.5}});
    store->add(sample(wall.load() + st::kMaxAheadMs, 0.02, 0, 0));
    EXPECT_EQ(store->status().refused_ahead, 102u);
    ASSERT_EQ(log.get().size(), 1u);
    EXPECT_NE(log.get()[0].find("ahead of the clock"), std::string::npos) << log.get()[0];
    wall += 61 * kSecond;
    store->add(sample(kT0 + kYear + 500 * kSecond, 0.5, 0, 0));
    EXPECT_EQ(log.get().size(), 2u) << "again after a minute";
    store->add(sample(wall.load(), 0.03, 0, 0));
    ASSERT_TRUE(store->flush());
    EXPECT_EQ(Json::parse(store->history_body())["spread_history"].back()["ts"], wall.load())
        << "now is stored";
    EXPECT_TRUE(store->hourly_document(0.4)["data"].empty() ||
                store->hourly_document(0.4)["data"][0]["probability"] == 0.0);
  }
  EXPECT_EQ(rows_before(kT0 + kYear), 602) << "the old rows, the edge of the clock and now";

  // The wall clock itself a year ahead: its seconds are stored, and the
  // file loses no more of its old rows than real time allows.
  const std::int64_t right = wall.load();
  wall = kT0 + kYear;
  {
    auto store = open_ok(o);
    for (int i = 0; i < 100; ++i, wall += kSecond) store->add(sample(wall.load(), 0.5, 0, 0));
    for (int pass = 0; pass < 3; ++pass) ASSERT_TRUE(store->flush());
  }
  EXPECT_EQ(rows_before(kT0 + kYear), 602) << "a wrong clock cost no stored row";

  // The right clock again: the rows ahead are reported and kept apart, the
  // newest real seconds are served and new ones stored.
  log.clear();
  wall = right + kMinute;
  {
    auto store = open_ok(o);
    ASSERT_FALSE(log.get().empty());
    EXPECT_NE(log.get()[0].find("100 sample(s) ahead of the clock"), std::string::npos) << log.get()[0];
    EXPECT_EQ(store->status().rows_ahead, 100);
    EXPECT_EQ(Json::parse(store->history_body())["spread_history"].back()["ts"], right);
    store->add(sample(wall.load(), 0.04, 0, 0));
    ASSERT_TRUE(store->flush());
    EXPECT_EQ(Json::parse(store->history_body())["spread_history"].back()["ts"], wall.load());
  }
  EXPECT_EQ(rows_before(kT0 + kYear), 603) << "old rows kept, the new second stored";
  EXPECT_EQ(Peek(db_file(tmp.path())).count("sample"), 703) << "the rows ahead are kept too";
}

// Retention counts back from the earlier of the clock and the newest sample:
// a store fed from the past keeps its days, and a lowered retention shrinks
// the file in small steps.
TEST(StoreRetention, CountsFromTheEarlierOfClockAndNewestAndShrinksTheFile) {
  TempDir tmp;
  std::int64_t wall = kT0 + 3 * kDay;
  auto o = options(tmp.path());
  o.clock = [&wall] { return wall; };
  o.prune_step_rows = 100'000;
  {
    auto store = open_ok(o);
    for (std::int64_t t = 0; t < 2 * kDay; t += 2 * kSecond) store->add(sample(kT0 + t, 0.2, 0.1, 0.3));
    ASSERT_TRUE(store->flush());
  }
  const std::int64_t pages = Peek(db_file(tmp.path())).db.query_int("PRAGMA page_count");
  o.retention_days = 1;
  wall = kT0 + 2 * kDay;  // the clock at the newest sample
  std::int64_t now_pages = pages;
  {
    auto store = open_ok(o);
    for (int pass = 0; pass < 200 && now_pages > pages * 6 / 10; ++pass) {
      ASSERT_TRUE(store->flush());
      now_pages = store->page_count();
    }
  }
  EXPECT_LT(now_pages, pages * 6 / 10) << "from " << pages << " pages";
  Peek peek(db_file(tmp.path()));
  EXPECT_EQ(peek.count("sample"), kDay / (2 * kSecond) + 1);
  EXPECT_EQ(peek.db.query_text("PRAGMA integrity_check"), "ok");
}

// A power cut or a kill leaves the log cut anywhere: at its header, inside a
// frame, between frames. Each cut opens ok, passes the full check and holds
// a prefix of the commits, each whole.
TEST(StoreRecovery, ALogCutAnywhereOpensWithAPrefixOfTheCommits) {
  TempDir tmp;
  const fs::path live = tmp.path() / "live";
  const fs::path copy = tmp.path() / "copy";
  constexpr int kCommits = 6, kPerCommit = 50;
  std::string main_bytes, wal_bytes;
  {
    auto store = open_ok(options(live));
    for (int c = 0; c < kCommits; ++c) {
      for (int i = 0; i < kPerCommit; ++i) {
        const int n = c * kPerCommit + i;
        store->add(sample(kT0 + n * kSecond, 0.001 * n, 0, 0));
      }
      ASSERT_TRUE(store->flush());
    }
    // As a crash would leave them: the file and its log, nothing folded in.
    main_bytes = read_bytes(db_file(live));
    wal_bytes = read_bytes(db_file(live).string() + "-wal");
  }
  constexpr std::size_t kHeader = 32, kFrame = 24 + 4096;
  ASSERT_GT(wal_bytes.size(), kHeader + kFrame * kCommits) << "every commit is in the log";
  std::vector<std::size_t> cuts = {0, kHeader / 2, kHeader, kHeader + 10, kHeader + kFrame - 1};
  for (std::size_t end = kHeader + kFrame; end <= wal_bytes.size(); end += kFrame) {
    cuts.push_back(end);
    cuts.push_back(end + 24 + 100);
  }
  cuts.push_back(wal_bytes.size());
  std::set<std::int64_t> seen;
  for (const std::size_t cut : cuts) {
    if (cut > wal_bytes.size()) continue;
    SCOPED_TRACE("log cut at byte " + std::to_string(cut));
    fs::remove_all(copy);
    fs::create_directories(copy);
    fs::permissions(copy, fs::perms::owner_all);
    std::ofstream(db_file(copy), std::ios::binary) << main_bytes;
    std::ofstream(db_file(copy).string() + "-wal", std::ios::binary) << wal_bytes.substr(0, cut);
    Log log;
    std::string error;
    auto store = st::Store::open(options(copy, &log), error);
    ASSERT_TRUE(store) << error;
    store->add(sample(kT0 + 10 * kMinute, 0.5, 0, 0));
    EXPECT_TRUE(store->flush());
    EXPECT_EQ(store->status().state, "ok") << (log.get().empty() ? "" : log.get().back());
    store.reset();
    Peek peek(db_file(copy));
    EXPECT_EQ(peek.db.query_text("PRAGMA integrity_check"), "ok");
    const std::int64_t rows =
        peek.db.query_int("SELECT count(*) FROM sample WHERE ts < " + std::to_string(kT0 + 10 * kMinute));
    EXPECT_EQ(rows % kPerCommit, 0) << "whole commits only";
    EXPECT_EQ(peek.db.query_int("SELECT coalesce(max(ts), 0) FROM sample WHERE ts < " +
                                std::to_string(kT0 + 10 * kMinute)),
              rows ? kT0 + (rows - 1) * kSecond : 0)
        << "a prefix: the first commits, none missing";
    seen.insert(rows);
  }
  EXPECT_TRUE(seen.count(0) && seen.count(std::int64_t{kCommits} * kPerCommit))
      << "from nothing to everything";
}

TEST(StoreFullDisk, AFullFileIsReportedOnceServedFromMemoryAndWrittenLater) {
  TempDir tmp;
  Log log;
  auto store = open_ok(options(tmp.path(), &log));
  store->add(sample(kT0, 0.1, 0, 0));
  const std::int64_t pages = store->page_count();
  store->limit_pages(pages);
  int t = 1;
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 2000; ++i, ++t) store->add(sample(kT0 + t * kSecond, 0.001 * (t % 100), 0, 0));
    EXPECT_FALSE(store->flush());
    EXPECT_TRUE(store->failing());
    EXPECT_EQ(store->status().state, "full");
  }
  ASSERT_EQ(log.get().size(), 1u);
  EXPECT_NE(log.get()[0].find("cannot write " + db_file(tmp.path()).string()), std::string::npos)
      << log.get()[0];
  EXPECT_NE(log.get()[0].find("full"), std::string::npos) << log.get()[0];
  EXPECT_NE(log.get()[0].find("serving from memory"), std::string::npos) << log.get()[0];
  const Json h = Json::parse(store->history_body());
  EXPECT_EQ(h["spread_history"].back()["ts"], kT0 + (t - 1) * kSecond) << "answers keep up meanwhile";

  store->limit_pages(0);
  EXPECT_TRUE(store->flush());
  EXPECT_FALSE(store->failing());
  EXPECT_EQ(store->status().state, "ok");
  ASSERT_EQ(log.get().size(), 2u);
  EXPECT_NE(log.get()[1].find("writing " + db_file(tmp.path()).string() + " again"), std::string::npos)
      << log.get()[1];
  const std::string history = store->history_body();
  const std::string hourly = store->hourly_document(0.05).dump();
  store.reset();
  store = open_ok(options(tmp.path()));
  EXPECT_EQ(Peek(db_file(tmp.path())).count("sample"), t) << "nothing was lost";
  EXPECT_EQ(store->history_body(), history);
  EXPECT_EQ(store->hourly_document(0.05).dump(), hourly);
}
