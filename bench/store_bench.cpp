// The server's store at the size of its default retention: the sustained
// insert rate of one-second samples, the hourly statistics over 30 days of
// them, the time to open such a file, and its size per day.
//
//   store_bench [--days N] [--dir DIR] [--keep]
//
// Without --dir the file goes in a temporary folder removed at the end.

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "store/sqlite.hpp"
#include "store/store.hpp"

namespace st = quorvane::server::store;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::uintmax_t folder_bytes(const fs::path& dir) {
  std::uintmax_t total = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.is_regular_file()) total += e.file_size();
  }
  return total;
}

// The insert rate with synchronous=FULL and NORMAL, alternated on the same
// machine so its other load weighs on both alike: two days of samples in
// batches of an hour, four rounds each.
int compare_synchronous() {
  std::vector<double> rates[2];
  for (int round = 0; round < 8; ++round) {
    const bool full = round % 2 == 0;
    const fs::path dir = fs::temp_directory_path() / ("quorvane-store-sync-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    st::StoreOptions options;
    options.dir = dir.string();
    options.sync_every_commit = full;
    std::string error;
    auto store = st::Store::open(options, error);
    if (!store) {
      std::fprintf(stderr, "store_bench: %s\n", error.c_str());
      return 1;
    }
    st::Sample s;
    const std::int64_t seconds = std::int64_t{2} * 86'400;
    const std::int64_t t0 = 1'751'328'000'000 - seconds * 1000;
    const auto start = Clock::now();
    for (std::int64_t i = 0; i < seconds; ++i) {
      s.ts_ms = t0 + i * 1000;
      for (int p = 0; p < 3; ++p) {
        s.spread[p] = 0.0001 * static_cast<double>((i * (p + 3)) % 997);
        s.obi[p] = 0.001 * static_cast<double>((i * (p + 7)) % 1999) - 1;
      }
      store->add(s);
      if (i % 10 == 0) {
        for (int c = 0; c < 3; ++c) store->add_cvd(c, s.ts_ms, 0.25 * static_cast<double>(i % 9973));
      }
      if ((i + 1) % 3600 == 0) store->flush();
    }
    store->flush();
    rates[full ? 0 : 1].push_back(static_cast<double>(seconds) / (ms_since(start) / 1000.0));
    store.reset();
    fs::remove_all(dir);
  }
  std::printf(
      "insert, batches of an hour, median of 4 alternated rounds: synchronous=FULL %.0f rows/s, "
      "NORMAL %.0f rows/s\n",
      median(rates[0]), median(rates[1]));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int days = 30;
  fs::path dir;
  bool keep = false;
  bool compare_sync = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--days" && i + 1 < argc) {
      days = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--dir" && i + 1 < argc) {
      dir = argv[++i];
    } else if (a == "--keep") {
      keep = true;
    } else if (a == "--compare-sync") {
      compare_sync = true;
    } else {
      std::fprintf(stderr, "usage: store_bench [--days N] [--dir DIR] [--keep] [--compare-sync]\n");
      return 2;
    }
  }
  if (compare_sync) return compare_synchronous();
  const bool temporary = dir.empty();
  if (temporary) dir = fs::temp_directory_path() / ("quorvane-store-bench-" + std::to_string(::getpid()));
  fs::remove_all(dir / st::kFileName);

  st::StoreOptions options;
  options.dir = dir.string();
  options.retention_days = days + 1;
  std::string error;
  auto store = st::Store::open(options, error);
  if (!store) {
    std::fprintf(stderr, "store_bench: %s\n", error.c_str());
    return 1;
  }

  // Spreads that wander around a few hundredths of a percent with bursts,
  // the way the three venues' spreads do.
  std::mt19937_64 rng(7);
  std::normal_distribution<double> n01(0.0, 1.0);
  const std::int64_t t0 = 1'751'328'000'000 - std::int64_t{days} * 86'400'000;
  const std::int64_t seconds = std::int64_t{days} * 86'400 - 60;
  double level[3] = {0, 0, 0};
  st::Sample s;
  std::printf("inserting %lld one-second samples (%d days) into %s\n", static_cast<long long>(seconds), days,
              store->path().c_str());
  const auto insert_start = Clock::now();
  double slowest_hour_ms = 0;
  auto hour_start = Clock::now();
  for (std::int64_t i = 0; i < seconds; ++i) {
    s.ts_ms = t0 + i * 1000;
    for (int p = 0; p < 3; ++p) {
      level[p] = 0.995 * level[p] + 0.004 * n01(rng);
      s.spread[p] = level[p] + 0.01 * n01(rng);
      s.obi[p] = std::tanh(0.5 * n01(rng));
    }
    store->add(s);
    if (i % 10 == 0) {
      for (int c = 0; c < 3; ++c) store->add_cvd(c, s.ts_ms, 0.25 * static_cast<double>(i % 9973));
    }
    // A flush an hour keeps the queue short, as a second's batches do.
    if ((i + 1) % 3600 == 0) {
      store->flush();
      slowest_hour_ms = std::max(slowest_hour_ms, ms_since(hour_start));
      hour_start = Clock::now();
    }
  }
  store->flush();
  const double insert_ms = ms_since(insert_start);
  std::printf(
      "insert: %.0f rows/s sustained (%.1f s for %lld rows, samples and CVD points together; "
      "slowest hour of samples %.0f ms)\n",
      static_cast<double>(seconds) / (insert_ms / 1000.0), insert_ms / 1000.0,
      static_cast<long long>(seconds), slowest_hour_ms);

  std::vector<double> thresholds;
  for (int k = 0; k <= 100; ++k) thresholds.push_back(0.005 * k);
  auto time_queries = [&](const st::Store& st_) {
    std::vector<double> times;
    std::size_t records = 0;
    for (int round = 0; round < 5; ++round) {
      for (const double t : thresholds) {
        const auto q0 = Clock::now();
        const auto doc = st_.hourly_document(t);
        times.push_back(ms_since(q0));
        records += doc["data"].size();
      }
    }
    std::printf(
        "hourly statistics over %d days: median %.3f ms, slowest %.3f ms (%zu answers, %zu hour records)\n",
        days, median(times), *std::max_element(times.begin(), times.end()), times.size(), records);
  };
  time_queries(*store);

  // What synchronous=FULL costs the server: one commit a second, each with
  // its fdatasync of the log.
  {
    std::vector<double> commits;
    for (int i = 0; i < 30; ++i) {
      s.ts_ms = t0 + (seconds + i) * 1000;
      store->add(s);
      const auto c0 = Clock::now();
      store->flush();
      commits.push_back(ms_since(c0));
    }
    std::printf("one second's commit (synchronous=FULL, one fdatasync): median %.2f ms, slowest %.2f ms\n",
                median(commits), *std::max_element(commits.begin(), commits.end()));
  }
  store.reset();  // the last connection folds the write-ahead log into the file

  const auto file_bytes = fs::file_size(dir / st::kFileName);
  std::printf("size: %.1f MB on disk for %d days, %.2f MB per day (folder %.1f MB)\n", file_bytes / 1e6, days,
              file_bytes / 1e6 / days, folder_bytes(dir) / 1e6);

  const auto open_start = Clock::now();
  store = st::Store::open(options, error);
  if (!store) {
    std::fprintf(stderr, "store_bench: reopening: %s\n", error.c_str());
    return 1;
  }
  std::printf("open (header and schema check, load the aggregates and windows): %.0f ms\n",
              ms_since(open_start));
  while (!store->status().checked && store->status().state == "ok") {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::printf("full quick_check in the background, done %.0f ms after the open began (%s)\n",
              ms_since(open_start), store->status().state.c_str());
  time_queries(*store);
  store.reset();

  // For comparison: the same counts straight from the file, from the per-minute
  // aggregate and from the raw samples.
  {
    st::Database db((dir / st::kFileName).string(), SQLITE_OPEN_READONLY);
    const char* const queries[][2] = {
        {"per-minute aggregate",
         "SELECT (minute / 60) % 24, count(*), sum(widest >= 1000) FROM minute_widest GROUP BY 1"},
        {"raw samples", "SELECT (ts / 3600000) % 24, count(*), sum(widest >= 1000) FROM sample GROUP BY 1"},
    };
    for (const auto& [name, sql] : queries) {
      const auto q0 = Clock::now();
      st::Statement stmt(db, sql);
      int rows = 0;
      while (stmt.step()) ++rows;
      std::printf("from the file, %s: %.1f ms (%d hours)\n", name, ms_since(q0), rows);
    }
  }

  if (temporary && !keep) fs::remove_all(dir);
  return 0;
}
