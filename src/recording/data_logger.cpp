#include "recording/data_logger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "core/locales.h"
#include "core/paths.h"

namespace quorvane {

namespace fs = std::filesystem;
using std::chrono::system_clock;

namespace {

// Never freed: detached writers may still hold it while the process exits.
std::mutex& append_mutex() {
  static auto* m = new std::mutex;
  return *m;
}

std::atomic<int> g_writers{0};

std::string format_tm(system_clock::time_point t, bool utc, const char* fmt) {
  const std::time_t secs = system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(t));
  std::tm tm{};
  if (utc)
    ::gmtime_r(&secs, &tm);
  else
    ::localtime_r(&secs, &tm);
  char buf[64];
  const size_t n = std::strftime(buf, sizeof buf, fmt, &tm);
  return std::string(buf, n);
}

std::string errno_text(int err, const fs::path& path) {
  return std::error_code(err, std::generic_category()).message() + ": " + path.string();
}

}  // namespace

std::string utc_stamp(system_clock::time_point t) { return format_tm(t, true, "%Y-%m-%dT%H:%M:%SZ"); }
std::string daily_file_name(system_clock::time_point t) { return format_tm(t, false, "%Y%m%d.csv"); }
std::string snapshot_file_name(system_clock::time_point t) {
  return format_tm(t, false, "snapshot_%Hh%Mm%Ss.csv");
}

Json build_row(const Json& dash, const Json& meta, const std::string& stamp) {
  const Json& prices = jobj(dash, "prices");
  const Json& exchanges = jobj(prices, "exchanges");
  const Json& spreads = jobj(prices, "spreads");
  const Json& books = jobj(dash, "orderbooks");

  Json row = Json::object();
  row["ts"] = stamp;
  for (const char* ex : {"binance", "bybit", "kraken"}) {
    const Json& ticker = jget(exchanges, ex);
    const std::string p(ex);
    row[p + "_bid"] = jget(ticker, "bid");
    row[p + "_ask"] = jget(ticker, "ask");
    row[p + "_last"] = jget(ticker, "last");
    row[p + "_obi"] = jget(jget(books, ex), "obi");
  }
  for (const char* pair : {"binance_vs_bybit", "binance_vs_kraken", "bybit_vs_kraken"})
    row[std::string("spread_") + pair] = jget(spreads, pair);

  // Later rows of the same coin replace earlier ones.
  std::map<std::string, const Json*> by_coin;
  for (const Json& fr : jarr(meta, "fr_list")) {
    const Json& coin = jget(fr, "coin");
    if (coin.is_string()) by_coin[coin.get<std::string>()] = &fr;
  }
  for (const char* coin : {"BTC", "ETH", "SOL"}) {
    const auto it = by_coin.find(coin);
    const Json& fr = it == by_coin.end() ? empty_object() : *it->second;
    row[std::string("hl_") + coin + "_fr_1h"] = jget(fr, "hl_fr_1h_pct");
    row[std::string("hl_") + coin + "_fr_8h"] = jget(fr, "hl_fr_8h_pct");
  }
  return row;
}

std::string header_line() { return csv_line(std::vector<std::string>(FIXED_COLS.begin(), FIXED_COLS.end())); }

std::string row_line(const Json& row) {
  std::vector<std::string> fields;
  fields.reserve(FIXED_COLS.size());
  for (const char* col : FIXED_COLS) fields.push_back(csv_value_text(jget(row, col)));
  return csv_line(fields);
}

namespace {
// The length of `fd`'s text up to and with its last line end (0 when none).
off_t whole_rows_end(int fd, off_t size) {
  char buf[4096];
  off_t end = size;
  while (end > 0) {
    const off_t from = end > static_cast<off_t>(sizeof buf) ? end - static_cast<off_t>(sizeof buf) : 0;
    const ssize_t n = ::pread(fd, buf, static_cast<size_t>(end - from), from);
    if (n != end - from) return size;  // unreadable: leave the file as it is
    for (ssize_t i = n; i > 0; --i)
      if (buf[i - 1] == '\n') return from + i;
    end = from;
  }
  return 0;
}
}  // namespace

bool append_csv(const fs::path& path, const Json& row, std::string* error) {
  const std::string line = row_line(row);
  // One lock for every append in the process: overlapping writers neither
  // interleave their lines nor both see a missing file.
  std::lock_guard<std::mutex> lock(append_mutex());
  // Creating with O_EXCL tells, in one step, whether this call made the file.
  int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  const bool created = fd >= 0;
  if (!created) {
    if (errno == EEXIST) fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
    if (fd < 0) {
      if (error) *error = errno_text(errno, path);
      return false;
    }
  }
  // Where this row starts. A row torn by a killed writer is cut off first, and
  // a short write (disk full, quota) is cut back to here, so a row never lands
  // on a torn one.
  struct stat st {};
  off_t before = !created && ::fstat(fd, &st) == 0 ? st.st_size : 0;
  if (before > 0) {
    const off_t whole = whole_rows_end(fd, before);
    if (whole != before && ::ftruncate(fd, whole) == 0) before = whole;
  }
  const bool needs_header = created || before == 0;
  const std::string bytes = needs_header ? header_line() + line : line;
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (error) *error = errno_text(n < 0 ? errno : EIO, path);
      // A file this call made goes again: a lone header would hide the
      // header of the next attempt.
      if (created)
        ::unlink(path.c_str());
      else if (done > 0 && ::ftruncate(fd, before) != 0) {
        // Nothing more can be done without a message.
      }
      ::close(fd);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) {
    if (error) *error = errno_text(errno, path);
    return false;
  }
  return true;
}

struct DataLogger::Latest {
  std::mutex mu;
  // Replaced whole on every tick, never changed in place: a writer holding
  // the old document reads it to the end undisturbed.
  std::shared_ptr<const Json> dash = std::make_shared<const Json>(Json::object());
  std::shared_ptr<const Json> meta = std::make_shared<const Json>(Json::object());

  std::pair<std::shared_ptr<const Json>, std::shared_ptr<const Json>> get() {
    std::lock_guard<std::mutex> lock(mu);
    return {dash, meta};
  }
};

DataLogger::DataLogger()
    : _base_dir(DATA_DIR()), _latest(std::make_shared<Latest>()), _clock([] { return system_clock::now(); }) {
  std::error_code ec;
  make_private_dirs(history_dir(), ec);
  make_private_dirs(snapshot_dir(), ec);
}

DataLogger::~DataLogger() = default;

int DataLogger::writers_running() { return g_writers.load(); }

void DataLogger::update_hl(const Json& meta) { update_hl(std::make_shared<const Json>(meta)); }

void DataLogger::update_hl(std::shared_ptr<const Json> meta) {
  if (!meta || !meta->is_object()) meta = std::make_shared<const Json>(Json::object());
  std::shared_ptr<const Json> previous;  // let go of outside the lock
  std::lock_guard<std::mutex> lock(_latest->mu);
  previous = std::exchange(_latest->meta, std::move(meta));
}

void DataLogger::update_dash(const Json& snapshot) { update_dash(std::make_shared<const Json>(snapshot)); }

void DataLogger::update_dash(std::shared_ptr<const Json> doc) {
  if (!doc) doc = std::make_shared<const Json>(Json::object());
  std::shared_ptr<const Json> previous;  // let go of outside the lock
  {
    std::lock_guard<std::mutex> lock(_latest->mu);
    previous = std::exchange(_latest->dash, std::move(doc));
  }
  if (!_enabled) return;

  // The writer owns what it uses: the shared latest documents, the clock and
  // the folder, so the logger may go while it runs.
  ++g_writers;
  try {
    std::thread([latest = _latest, clock = _clock, dir = history_dir()] {
      try {
        const system_clock::time_point now = clock();
        const auto [dash, meta] = latest->get();
        append_csv(dir / daily_file_name(now), build_row(*dash, *meta, utc_stamp(now)));
      } catch (...) {
        // A lost row is not reported; the next tick tries again.
      }
      --g_writers;
    }).detach();
  } catch (...) {
    --g_writers;  // no thread to be had: this tick's row is lost
  }
}

Json DataLogger::_build_row() const {
  const auto [dash, meta] = _latest->get();
  return build_row(*dash, *meta, utc_stamp(_clock()));
}

SnapshotResult DataLogger::snapshot() {
  SnapshotResult result;
  try {
    const system_clock::time_point now = _clock();
    const auto [dash, meta] = _latest->get();
    const fs::path path = snapshot_dir() / snapshot_file_name(now);
    if (append_csv(path, build_row(*dash, *meta, utc_stamp(now)), &result.error)) result.path = path.string();
  } catch (const std::exception& e) {
    result.error = e.what();
  }
  return result;
}

CsvRows DataLogger::load_csv(const std::string& path) {
  try {
    return read_csv_file(fs::path(path));
  } catch (...) {
    return {};
  }
}

namespace {
void list_folder(const fs::path& dir, const QString& label, std::vector<LoggedFile>* out) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".csv") == 0 && it->is_regular_file(ec))
      names.push_back(name);
  }
  std::sort(names.begin(), names.end(), std::greater<>());
  for (const auto& name : names)
    out->push_back({label + QLatin1Char(' ') + QString::fromStdString(name), (dir / name).string()});
}
}  // namespace

std::vector<LoggedFile> DataLogger::list_files() const {
  std::vector<LoggedFile> out;
  list_folder(history_dir(), quorvane::tr("file_label_daily"), &out);
  list_folder(snapshot_dir(), quorvane::tr("file_label_snap"), &out);
  return out;
}

}  // namespace quorvane
