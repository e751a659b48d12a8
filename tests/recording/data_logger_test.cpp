/*
 * Feeds DataLogger ticks and funding documents under a temporary home, then compares the files it
 * leaves byte by byte or row by row. With recording on, update_dash leads to one row in the daily
 * file, written in the background; update_hl just supplies the funding values for later rows.
 * snapshot() writes its own file before it returns, whether recording is on or off. Tests
 * therefore wait until no writer is running before they read a daily file. build_row and
 * append_csv, which make and store a row, are also tested directly.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "core/json_util.h"
#include "core/locales.h"
#include "recording/data_logger.h"
#include "recording_support.h"
#include "support/temp_home.h"

using namespace quorvane;
namespace fs = std::filesystem;

namespace {

// EXPECT is used because an ASSERT cannot stand in a function that returns a value; a bad literal
// is reported with the decoder's message and the test goes on.
Json doc(const std::string& text) {
  Json out;
  std::string err;
  EXPECT_TRUE(decode_json(text, &out, &err)) << err;
  return out;
}

// The 22 column names are spelled out here and not joined from FIXED_COLS, so a renamed or
// reordered column fails the byte comparisons.
const char* const HEADER =
    "ts,binance_bid,binance_ask,binance_last,binance_obi,bybit_bid,bybit_ask,bybit_last,bybit_obi,"
    "kraken_bid,kraken_ask,kraken_last,kraken_obi,spread_binance_vs_bybit,spread_binance_vs_kraken,"
    "spread_bybit_vs_kraken,hl_BTC_fr_1h,hl_BTC_fr_8h,hl_ETH_fr_1h,hl_ETH_fr_8h,hl_SOL_fr_1h,hl_SOL_fr_"
    "8h\r\n";

// A tick with a null bid, an integer, floats with and without fraction, a
// tiny number, a text needing quotes, no kraken order book and a BTC funding
// row given twice.
Json fixture_tick() {
  return doc(R"({
    "prices": {
      "exchanges": {
        "binance": {"bid": null, "ask": 67001.5, "last": 67000},
        "bybit": {"bid": 66999.0, "ask": "1,2\"3", "last": 67000.25},
        "kraken": {"bid": 1.25e-05, "ask": 67002.0, "last": 67001.75}
      },
      "spreads": {"binance_vs_bybit": 0.0123, "binance_vs_kraken": -0.05, "bybit_vs_kraken": 0}
    },
    "orderbooks": {"binance": {"obi": 0.1234}, "bybit": {"obi": -0.5}}
  })");
}

// ETH lacks its 8h rate and SOL is absent, so three of the six funding fields stay empty. The
// second BTC entry is the one expected in the row: 0.002 and 0.016.
Json fixture_meta() {
  return doc(R"({"fr_list": [
    {"coin": "BTC", "hl_fr_1h_pct": 0.00125, "hl_fr_8h_pct": 0.01},
    {"coin": "ETH", "hl_fr_1h_pct": 1e-7},
    {"coin": "BTC", "hl_fr_1h_pct": 0.002, "hl_fr_8h_pct": 0.016}
  ]})");
}

// The expected line for fixture_tick with fixture_meta. The null bid leaves nothing between its
// commas, 66999.0 keeps its fraction while 67000 has none, and the stamp takes up the first 20
// characters, which the snapshot test relies on.
const char* const FIXTURE_ROW =
    "2024-03-01T12:34:56Z,,67001.5,67000,0.1234,66999.0,\"1,2\"\"3\",67000.25,-0.5,"
    "1.25e-05,67002.0,67001.75,,0.0123,-0.05,0,0.002,0.016,1e-07,,,\r\n";

// The temporary home is set up before a test builds its logger and goes away after TearDown. With
// the zone at UTC0 the local date in a daily file's name equals the UTC date in its stamps, unless
// a test sets another zone.
class LoggerTest : public ::testing::Test {
 protected:
  // This runs while the temporary home still exists, so late writers finish inside it. It gives up
  // after about ten seconds: 2000 sleeps of 5 ms.
  void TearDown() override {
    // Writers copy the clock; none may outlive the test's state.
    for (int i = 0; i < 2000 && DataLogger::writers_running() > 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  // The writer count is static, so this works without a logger, even after the logger is gone. A
  // timeout is recorded as a fatal failure, but the assert leaves just this helper and not the
  // calling test.
  static void wait_writers() {
    for (int i = 0; i < 2000 && DataLogger::writers_running() > 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(DataLogger::writers_running(), 0);
  }

  TempHome home;
  ScopedTz tz{"UTC0"};
};

TEST_F(LoggerTest, ConstructionCreatesBothFoldersAndKeepsWhatTheyHold) {
  const fs::path base = home.path() / ".quorvane";
  // Written before the logger exists, so the constructor meets one folder already in use and one
  // still to be made.
  write_file(base / "history_logs" / "20240101.csv", "kept");
  DataLogger logger;
  EXPECT_EQ(logger.BASE_DIR(), base);
  EXPECT_TRUE(fs::is_directory(base / "history_logs"));
  EXPECT_TRUE(fs::is_directory(base / "snapshots"));
  EXPECT_EQ(read_file(base / "history_logs" / "20240101.csv"), "kept");
  EXPECT_FALSE(logger.enabled());
}

TEST_F(LoggerTest, RecordedRowIsByteExactForTheFixtureTick) {
  DataLogger logger;
  logger.set_clock([] { return at("2024-03-01T12:34:56Z"); });
  logger.set_enabled(true);
  // The funding goes in first, because the row is made for the tick and takes the funding held by
  // then.
  logger.update_hl(fixture_meta());
  logger.update_dash(fixture_tick());
  wait_writers();
  const std::string bytes = read_file(logger.history_dir() / "20240301.csv");
  EXPECT_EQ(bytes, std::string(HEADER) + FIXTURE_ROW);
  ASSERT_GE(bytes.size(), 3u);
  // The file must open with the header's own bytes and no byte-order mark.
  EXPECT_NE(bytes.substr(0, 3), "\xEF\xBB\xBF");
}

TEST_F(LoggerTest, RowTakesValuesByPathAndLeavesAbsentOnesEmpty) {
  struct Case {
    const char* name;
    const char* dash;
    const char* meta;
    std::vector<std::pair<std::string, Json>> expect;  // column -> value (null = empty)
  };
  // The SOL case shows that a later entry replaces an earlier one whole: the first gives 8h = 1,
  // the second just 1h = 2, and the 8h field ends up empty instead of keeping the 1. Values of the
  // wrong type on the way to a column count as absent.
  const std::vector<Case> cases = {
      {"no hl: six empty funding fields",
       R"({"prices": {"exchanges": {"binance": {"bid": 1.5}}}})",
       "{}",
       {{"binance_bid", 1.5}, {"hl_BTC_fr_1h", nullptr}, {"hl_SOL_fr_8h", nullptr}}},
      {"kraken missing from the order books",
       R"({"orderbooks": {"binance": {"obi": 0.25}}})",
       "{}",
       {{"binance_obi", 0.25}, {"kraken_obi", nullptr}}},
      {"wrong types at any level",
       R"({"prices": [1, 2], "orderbooks": {"bybit": 3}})",
       R"({"fr_list": {"coin": "BTC"}})",
       {{"binance_bid", nullptr}, {"bybit_obi", nullptr}, {"hl_BTC_fr_1h", nullptr}}},
      {"later coin row wins, rows without coin ignored",
       "{}",
       R"({"fr_list": [{"coin": "SOL", "hl_fr_8h_pct": 1}, 7, {"hl_fr_1h_pct": 9}, {"coin": "SOL", "hl_fr_1h_pct": 2}]})",
       {{"hl_SOL_fr_1h", 2}, {"hl_SOL_fr_8h", nullptr}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Json row = build_row(doc(c.dash), doc(c.meta), "T");
    ASSERT_EQ(row.size(), FIXED_COLS.size());
    size_t i = 0;
    // The size check above keeps i in range. Walking the keys in step with FIXED_COLS also proves
    // their order, which a Json object sorted by name would fail.
    for (const auto& [key, value] : row.items()) EXPECT_EQ(key, FIXED_COLS[i++]);
    for (const auto& [col, value] : c.expect) EXPECT_EQ(row[col], value) << col;
  }
}

TEST_F(LoggerTest, AppendWritesOnlyFixedColumnsAndEmptyForMissingOnes) {
  TempHome h;
  const fs::path p = h.path() / "x.csv";
  // The keys are out of column order and one is unknown. The file must follow the header instead:
  // "S", then eleven empty fields before kraken_obi, and no trace of "extra".
  Json row = {{"extra", 1}, {"kraken_obi", "a\nb"}, {"ts", "S"}};
  ASSERT_TRUE(append_csv(p, row));
  EXPECT_EQ(read_file(p), std::string(HEADER) + "S,,,,,,,,,,,,\"a\nb\",,,,,,,,,\r\n");
}

TEST_F(LoggerTest, SnapshotsInTheSameSecondOrTimeOfDayShareOneFileAndOneHeader) {
  std::atomic<long long> now{*parse_utc_stamp("2024-03-01T09:00:00Z")};
  DataLogger logger;
  logger.set_clock([&] { return std::chrono::system_clock::time_point(std::chrono::seconds(now.load())); });

  // Before the first tick: only the stamp.
  const SnapshotResult first = logger.snapshot();
  ASSERT_TRUE(first.ok()) << first.error;
  // The name holds the time of day but no date, which is why adding 86400 seconds later leads back
  // to this same file.
  EXPECT_EQ(fs::path(first.path), logger.snapshot_dir() / "snapshot_09h00m00s.csv");

  logger.update_hl(fixture_meta());
  logger.update_dash(fixture_tick());
  ASSERT_TRUE(logger.snapshot().ok());
  now += 86400;  // the same time of day, the next day
  const SnapshotResult third = logger.snapshot();
  EXPECT_EQ(third.path, first.path);

  // The fixture row with another stamp.
  const auto stamped = [](const char* stamp) { return std::string(stamp) + (FIXTURE_ROW + 20); };
  EXPECT_EQ(read_file(first.path), std::string(HEADER) + "2024-03-01T09:00:00Z,,,,,,,,,,,,,,,,,,,,,\r\n" +
                                       stamped("2024-03-01T09:00:00Z") + stamped("2024-03-02T09:00:00Z"));
  // Recording was off all along: no daily file.
  EXPECT_TRUE(fs::is_empty(logger.history_dir()));
}

TEST_F(LoggerTest, SnapshotFailureReachesTheCaller) {
  DataLogger logger;
  // With a plain file in the folder's place, no path below it can be opened, whatever rights the
  // test runs with.
  fs::remove_all(logger.snapshot_dir());
  write_file(logger.snapshot_dir(), "a file where the folder was");
  const SnapshotResult r = logger.snapshot();
  EXPECT_FALSE(r.ok());
  EXPECT_TRUE(r.path.empty());
  EXPECT_NE(r.error.find("snapshot_"), std::string::npos) << r.error;
}

TEST_F(LoggerTest, DailyFileIsNamedByLocalDateWhileStampsStayUtc) {
  // In this notation the offset is what must be added to local time to get UTC, so JST-9 is nine
  // hours ahead and 14:59:59Z is 23:59:59 local.
  ScopedTz jst("JST-9");
  // The clock reads this variable by reference and writers may call it from their own threads,
  // hence the atomic.
  std::atomic<long long> now{*parse_utc_stamp("2024-03-01T14:59:59Z")};  // 23:59:59 local
  DataLogger logger;
  logger.set_clock([&] { return std::chrono::system_clock::time_point(std::chrono::seconds(now.load())); });
  logger.set_enabled(true);
  logger.update_dash(Json::object());
  // Waiting before the clock moves keeps this writer from seeing the later time and puts the rows
  // in a known order.
  wait_writers();
  now += 1;  // local midnight: the next day's file, with its own header
  logger.update_dash(Json::object());
  wait_writers();
  now += 1;
  logger.update_dash(Json::object());
  wait_writers();
  // 22 columns with just the stamp filled leave 21 commas.
  const std::string empty21(21, ',');
  EXPECT_EQ(read_file(logger.history_dir() / "20240301.csv"),
            std::string(HEADER) + "2024-03-01T14:59:59Z" + empty21 + "\r\n");
  EXPECT_EQ(read_file(logger.history_dir() / "20240302.csv"), std::string(HEADER) + "2024-03-01T15:00:00Z" +
                                                                  empty21 + "\r\n" + "2024-03-01T15:00:01Z" +
                                                                  empty21 + "\r\n");
  EXPECT_EQ(snapshot_file_name(at("2024-03-01T05:05:09Z")), "snapshot_14h05m09s.csv");
}

TEST_F(LoggerTest, NothingIsWrittenWhileRecordingIsOff) {
  DataLogger logger;
  logger.update_dash(fixture_tick());
  logger.set_enabled(true);
  // Switching on and off with no tick in between must not create a file, not even one with just a
  // header.
  logger.set_enabled(false);
  logger.update_dash(fixture_tick());
  wait_writers();
  EXPECT_TRUE(fs::is_empty(logger.history_dir()));
}

// Overlapping writers on one daily file: one header and every row whole. Each
// tick's document has ask = bid + 1 and last = bid + 2, so a row mixing two
// documents, or two rows run together, shows.
TEST_F(LoggerTest, RacingWritersLeaveOneHeaderAndWholeRows) {
  DataLogger logger;
  logger.set_clock([] { return at("2024-03-01T12:00:00Z"); });
  logger.set_enabled(true);
  constexpr int N = 1000;
  for (int i = 0; i < N; ++i) {
    Json tick = {{"prices", {{"exchanges", {{"binance", {{"bid", i}, {"ask", i + 1}, {"last", i + 2}}}}}}}};
    Json meta = {{"fr_list", Json::array({{{"coin", "BTC"}, {"hl_fr_1h_pct", i}}})}};
    if (i % 2 == 0) {
      logger.update_hl(meta);
      logger.update_dash(tick);
      continue;
    }
    // As the client hands them on: parts of one tick's document, which only
    // the logger keeps once this scope ends.
    auto doc = std::make_shared<const Json>(Json{{"tick", std::move(tick)}, {"meta", std::move(meta)}});
    logger.update_hl(std::shared_ptr<const Json>(doc, &doc->at("meta")));
    logger.update_dash(std::shared_ptr<const Json>(doc, &doc->at("tick")));
  }
  wait_writers();
  const std::string bytes = read_file(logger.history_dir() / "20240301.csv");
  // The header is cut off once here. A second one further down would be read as a row and fail the
  // stamp comparison.
  ASSERT_EQ(bytes.substr(0, std::string(HEADER).size()), HEADER);
  std::istringstream in(bytes.substr(std::string(HEADER).size()));
  std::string line;
  int rows = 0;
  while (std::getline(in, line, '\n')) {
    ++rows;
    ASSERT_FALSE(line.empty());
    ASSERT_EQ(line.back(), '\r') << line;
    line.pop_back();
    std::vector<std::string> f;
    std::stringstream ls(line);
    // getline yields no field after a final comma, so the empty SOL columns at the end are missing
    // and are padded below. A row with too many fields still fails the size check. Splitting at
    // plain commas is enough because these values are numbers and a stamp.
    for (std::string x; std::getline(ls, x, ',');) f.push_back(x);
    while (f.size() < FIXED_COLS.size()) f.push_back("");
    ASSERT_EQ(f.size(), FIXED_COLS.size()) << line;
    ASSERT_EQ(f[0], "2024-03-01T12:00:00Z");
    const int bid = std::stoi(f[1]);
    ASSERT_EQ(std::stoi(f[2]), bid + 1) << line;
    ASSERT_EQ(std::stoi(f[3]), bid + 2) << line;
    // Index 16 is hl_BTC_fr_1h. It is filled in all rows because update_hl comes before
    // update_dash in both branches.
    ASSERT_FALSE(f[16].empty()) << line;
  }
  EXPECT_EQ(rows, N);
}

TEST_F(LoggerTest, LoadsRecordedFilesByColumnName) {
  DataLogger logger;
  logger.set_clock([] { return at("2024-03-01T12:34:56Z"); });
  logger.update_hl(fixture_meta());
  logger.update_dash(fixture_tick());
  const SnapshotResult r = logger.snapshot();
  ASSERT_TRUE(r.ok());
  const CsvRows rows = logger.load_csv(r.path);
  ASSERT_EQ(rows.size(), 1u);
  const auto row = rows.row(0);
  EXPECT_EQ(row.size(), FIXED_COLS.size());
  // Loading gives text: the null bid is now an empty string, and bybit_ask has lost the quoting it
  // had in the file.
  EXPECT_EQ(row.at("binance_bid"), "");
  EXPECT_EQ(row.at("bybit_ask"), "1,2\"3");
  EXPECT_EQ(row.at("kraken_bid"), "1.25e-05");
  EXPECT_TRUE(logger.load_csv((home.path() / "missing.csv").string()).empty());
}

TEST_F(LoggerTest, ListingPutsDailyFilesNewestFirstThenSnapshotsLatestTimeFirst) {
  DataLogger logger;
  // Yesterday's 09:00:00 snapshot and today's 08:00:00 one share no date.
  write_file(logger.history_dir() / "20240301.csv", "");
  write_file(logger.history_dir() / "20240302.csv", "");
  // Neither a file with another ending nor a folder may be listed.
  write_file(logger.history_dir() / "notes.txt", "");
  fs::create_directories(logger.history_dir() / "folder");
  write_file(logger.snapshot_dir() / "snapshot_08h00m00s.csv", "");
  write_file(logger.snapshot_dir() / "snapshot_09h00m00s.csv", "");
  const auto files = logger.list_files();
  std::vector<std::pair<QString, std::string>> got;
  got.reserve(files.size());
  for (const auto& f : files) got.push_back({f.label, f.path});
  const std::vector<std::pair<QString, std::string>> want = {
      {"[Daily] 20240302.csv", (logger.history_dir() / "20240302.csv").string()},
      {"[Daily] 20240301.csv", (logger.history_dir() / "20240301.csv").string()},
      {"[Snapshot] snapshot_09h00m00s.csv", (logger.snapshot_dir() / "snapshot_09h00m00s.csv").string()},
      {"[Snapshot] snapshot_08h00m00s.csv", (logger.snapshot_dir() / "snapshot_08h00m00s.csv").string()},
  };
  EXPECT_EQ(got, want);
}

TEST_F(LoggerTest, WriterOutlivesItsLogger) {
  {
    // The logger is destroyed right after the last tick, without waiting, so writers still running
    // must own all they use.
    DataLogger logger;
    logger.set_enabled(true);
    for (int i = 0; i < 50; ++i) logger.update_dash(fixture_tick());
  }
  wait_writers();
  // Two files only if local midnight fell during the test.
  size_t rows = 0;
  for (const auto& e : fs::directory_iterator(home.path() / ".quorvane" / "history_logs"))
    rows += read_csv_file(e.path()).size();
  EXPECT_EQ(rows, 50u);
}

}  // namespace

// A write cut short by the file-size limit (as by a full disk) in a child;
// the next row must not be glued onto the torn one.
TEST_F(LoggerTest, ShortWriteLeavesOnlyWholeRows) {
  const fs::path p = home.path() / "daily.csv";
  Json row = {{"ts", "2024-03-01T12:00:00Z"}};
  // Filling all the columns makes the row far longer than the 7 bytes allowed below, so the limit
  // strikes in the middle of it.
  for (size_t i = 1; i < FIXED_COLS.size(); ++i) row[FIXED_COLS[i]] = 1000.0 + static_cast<double>(i);
  ASSERT_TRUE(append_csv(p, row));
  const auto before = fs::file_size(p);
  // With 0 bytes of room nothing of the row fits; with 7 a piece of its stamp does, and append_csv
  // has to take that piece away again.
  for (const uintmax_t room : {uintmax_t{0}, uintmax_t{7}}) {
    SCOPED_TRACE(room);
    // The limit holds for a whole process, so it is set in a child and the test itself can go on
    // writing.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // Ignoring SIGXFSZ makes the write fail with an error instead of killing the child. _exit then
    // leaves without running the exit handlers and buffered output copied from the parent.
    if (pid == 0) {
      ::signal(SIGXFSZ, SIG_IGN);
      const rlimit lim{static_cast<rlim_t>(before + room), static_cast<rlim_t>(before + room)};
      ::setrlimit(RLIMIT_FSIZE, &lim);
      ::_exit(append_csv(p, row) ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
    // The file is back to its old length, ending with the last whole row.
    EXPECT_EQ(fs::file_size(p), before);
  }
  ASSERT_TRUE(append_csv(p, row));
  std::istringstream in(read_file(p));
  int lines = 0;
  for (std::string line; std::getline(in, line, '\n'); ++lines) {
    ASSERT_EQ(line.back(), '\r') << line;
    EXPECT_EQ(std::count(line.begin(), line.end(), ','), static_cast<long>(FIXED_COLS.size() - 1)) << line;
  }
  // The header, the first row and the row added after both failures.
  EXPECT_EQ(lines, 3);
}
