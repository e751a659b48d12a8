#include "net/data_fetcher.h"

#include "core/background_free.h"
#include "core/gui_post.h"

#include <fcntl.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <mutex>
#include <thread>

#include "core/paths.h"
#include "net/connection.h"

namespace quorvane::net {

struct DataFetcher::State {
  std::atomic<bool> running{true};
  std::atomic<bool> started{false};
  std::atomic<long> tick_ms{1000};
  std::string base;
  HeaderList headers;
  std::filesystem::path data_dir;
  std::filesystem::path debug_log;
  QPointer<DataFetcher> owner;  // read only on the GUI thread
  long long tick = 0;           // polling thread only
};

namespace {

constexpr long kDashboardTimeoutMs = 3000;
constexpr long kSideTimeoutMs = 5000;
// A dashboard document is tens of kilobytes; a body of megabytes, decoded and
// copied to the GUI thread every second, would stall the window.
constexpr size_t kDashboardMaxBytes = 4u << 20;
constexpr size_t kSideMaxBytes = 64u << 20;  // a day of history is a few megabytes
constexpr size_t kFeedsMaxBytes = 1u << 20;  // a few rows per venue

template <typename F>
void post_to_gui(const std::shared_ptr<DataFetcher::State>& st, F&& deliver) {
  quorvane::post_to_gui(QPointer<DataFetcher>(st->owner), std::forward<F>(deliver));
}

std::string utc_now_stamp() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

std::string quoted_list(const Json& obj) {
  std::string out = "[";
  bool first = true;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (!first) out += ", ";
    out += "'" + it.key() + "'";
    first = false;
  }
  return out + "]";
}

// A member that counts as empty when missing or null; any other non-object
// type is an unexpected type.
bool object_member(const Json& obj, const char* key, const Json*& out) {
  const Json& v = jget(obj, key);
  if (v.is_null()) {
    out = &empty_object();
    return true;
  }
  if (!v.is_object()) return false;
  out = &v;
  return true;
}

void write_debug_block(const DataFetcher::State& st, const Json& snapshot) {
  try {
    std::string block = debug_block(snapshot, st.tick, utc_now_stamp());
    if (block.empty()) return;
    std::error_code ec;
    if (!make_private_dirs(st.data_dir, ec)) return;
    static std::mutex log_mutex;
    std::lock_guard lock(log_mutex);
    const int fd = ::open(st.debug_log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const char* p = block.data();
    size_t left = block.size();
    while (left > 0) {
      const ssize_t n = ::write(fd, p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      p += n;
      left -= static_cast<size_t>(n);
    }
    ::close(fd);
  } catch (...) {
    // Diagnostics never disturb polling.
  }
}

using SideSignal = void (DataFetcher::*)(const Json&);

void fetch_side(const std::shared_ptr<DataFetcher::State>& st, const char* path, SideSignal signal,
                size_t max_bytes) {
  std::thread([st, path, signal, max_bytes] {
    HttpResult res = http_get(st->base + path, st->headers, {}, kSideTimeoutMs, kSideTimeoutMs, max_bytes);
    if (!res.ok()) return;
    Json doc;
    if (!decode_json(res.body, &doc)) return;
    post_to_gui(st, [doc = std::move(doc), signal](DataFetcher* f) { Q_EMIT(f->*signal)(doc); });
  }).detach();
}

void poll_loop(const std::shared_ptr<DataFetcher::State>& st) {
  using clock = std::chrono::steady_clock;
  while (st->running.load()) {
    const auto started = clock::now();
    HttpResult res = http_get(st->base + "/api/dashboard", st->headers, {}, kDashboardTimeoutMs,
                              kDashboardTimeoutMs, kDashboardMaxBytes);
    if (res.answered() && res.status == 401) {
      post_to_gui(st, [](DataFetcher* f) { Q_EMIT f->auth_failed(); });
      st->running.store(false);
      return;
    }
    if (res.ok()) {
      Json doc;
      std::string parse_error;
      if (!decode_json(res.body, &doc, &parse_error)) {
        post_to_gui(st, [parse_error](DataFetcher* f) {
          Q_EMIT f->error_signal(QString::fromStdString(parse_error));
        });
      } else {
        // The fetcher keeps a copy only on a tick whose diagnostic block reads it.
        const bool diagnose = st->tick % 30 == 0;
        Json handed = diagnose ? Json(doc) : std::move(doc);
        post_to_gui(
            st, [copy = std::move(handed)](DataFetcher* f) mutable { f->deliver_snapshot(std::move(copy)); });
        if (diagnose) write_debug_block(*st, doc);
      }
    } else if (res.answered()) {
      std::string text = "HTTP " + std::to_string(res.status);
      post_to_gui(st, [text](DataFetcher* f) { Q_EMIT f->error_signal(QString::fromStdString(text)); });
    } else {
      std::string text = res.error_text;
      post_to_gui(st, [text](DataFetcher* f) { Q_EMIT f->error_signal(QString::fromStdString(text)); });
    }
    if (st->tick % 5 == 3) fetch_side(st, "/api/history", &DataFetcher::history_updated, kSideMaxBytes);
    if (st->tick % 5 == 1) fetch_side(st, "/api/hl_cvd", &DataFetcher::cvd_updated, kSideMaxBytes);
    // On the tick free of the other two, so that no tick starts two of them.
    if (st->tick % 5 == 0) fetch_side(st, "/api/feeds", &DataFetcher::feeds_updated, kFeedsMaxBytes);
    ++st->tick;
    const auto elapsed = clock::now() - started;
    const auto period = std::chrono::milliseconds(st->tick_ms.load());
    if (elapsed < period) std::this_thread::sleep_for(period - elapsed);
  }
}

}  // namespace

std::string debug_block(const Json& snapshot, long long tick, const std::string& utc_stamp) {
  if (!snapshot.is_object()) return {};
  const Json* books = nullptr;
  const Json* hl = nullptr;
  if (!object_member(snapshot, "orderbooks", books) || !object_member(snapshot, "hl", hl)) return {};
  const Json* meta = nullptr;
  const Json* cvd = nullptr;
  if (!object_member(*hl, "meta", meta) || !object_member(*hl, "cvd_data", cvd)) return {};
  const Json& trades = jget(*hl, "large_trades");
  if (!trades.is_null() && !trades.is_array()) return {};

  std::string out = "[" + utc_stamp + "] tick=" + std::to_string(tick) + "\n";
  std::string lengths = "{";
  bool first = true;
  for (auto it = cvd->begin(); it != cvd->end(); ++it) {
    if (!it.value().is_array()) return {};
    if (!first) lengths += ", ";
    lengths += "'" + it.key() + "': " + std::to_string(it.value().size());
    first = false;
  }
  out += "  CVD coins=" + quoted_list(*cvd) + "  lengths=" + lengths + "}\n";
  out += "  OB exchanges=" + quoted_list(*books) + "\n";
  for (auto it = books->begin(); it != books->end(); ++it) {
    const Json& book = it.value();
    if (!book.is_object()) return {};
    const Json& bids = jget(book, "bids");
    const Json& asks = jget(book, "asks");
    if ((!bids.is_null() && !bids.is_array()) || (!asks.is_null() && !asks.is_array())) return {};
    const Json& obi = jget(book, "obi");
    std::string obi_text;
    if (obi.is_null())
      obi_text = "None";
    else if (obi.is_number())
      obi_text = obi.dump();
    else
      return {};
    out += "    " + it.key() + ": bids=" + std::to_string(bids.is_array() ? bids.size() : 0) +
           " asks=" + std::to_string(asks.is_array() ? asks.size() : 0) + " obi=" + obi_text + "\n";
  }
  out += "  HL large_trades=" + std::to_string(trades.is_array() ? trades.size() : 0) +
         "  meta_keys=" + quoted_list(*meta) + "\n";
  return out;
}

DataFetcher::DataFetcher(QObject* parent) : QObject(parent), state_(std::make_shared<State>()) {
  state_->base = API_BASE();
  state_->headers = HEADERS();
  state_->data_dir = DATA_DIR();
  state_->debug_log = DEBUG_LOG_FILE();
  state_->owner = this;
  gui_relay();  // created on the GUI thread
}

DataFetcher::~DataFetcher() { state_->running.store(false); }

void DataFetcher::start() {
  if (state_->started.exchange(true)) return;
  std::thread(poll_loop, state_).detach();
}

void DataFetcher::stop() { state_->running.store(false); }

bool DataFetcher::running() const { return state_->running.load(); }

void DataFetcher::set_snapshot_taker(std::function<void(Json&&)> taker) { _taker = std::move(taker); }

void DataFetcher::deliver_snapshot(Json&& snapshot) {
  const QPointer<DataFetcher> alive(this);  // a receiver may delete the fetcher
  Q_EMIT data_updated(snapshot);
  if (alive && _taker)
    _taker(std::move(snapshot));
  else
    free_in_background(std::make_unique<Json>(std::move(snapshot)));
}

void DataFetcher::set_tick_interval_ms(long ms) { state_->tick_ms.store(ms); }

void DataFetcher::set_base(const std::string& base, const HeaderList& headers) {
  if (state_->started.load()) return;
  state_->base = base;
  state_->headers = headers;
}

}  // namespace quorvane::net
