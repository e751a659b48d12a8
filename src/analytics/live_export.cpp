#include "analytics/live_export.h"

#include <utility>

#include "analytics/orderbook_metrics.h"
#include "core/clock.h"
#include "core/paths.h"
#include "platform/atomic_file.h"

namespace quorvane {

namespace {

// A number field copied from a document: the value as received, or 0 when it
// is missing, null, zero or not a number.
Json number_or_zero(const Json& obj, std::string_view key) {
  const Json& v = jget(obj, key);
  if (!v.is_number() || v.get<double>() == 0.0) return 0.0;
  return v;
}

Json price_record(const Json& ticker) {
  Json r = Json::object();
  r["last"] = number_or_zero(ticker, "last");
  r["bid"] = number_or_zero(ticker, "bid");
  r["ask"] = number_or_zero(ticker, "ask");
  r["volume"] = number_or_zero(ticker, "volume");
  return r;
}

Json wall_summary(const Json& wall) {
  Json w = Json::object();
  w["price"] = number_or_zero(wall, "price");
  w["vol"] = number_or_zero(wall, "vol");
  w["ratio"] = number_or_zero(wall, "ratio");
  return w;
}

// The price of the side's first level that the metrics can read, else 0;
// a malformed top level is skipped here as it is for the walls.
Json best_price(const Json& levels) {
  for (const Json& level : levels)
    if (usable_level(level)) return level[0];
  return 0.0;
}

Json book_summary(const Json& book) {
  Json s = Json::object();
  s["obi"] = number_or_zero(book, "obi");
  s["bid_vol"] = number_or_zero(book, "bid_vol");
  s["ask_vol"] = number_or_zero(book, "ask_vol");
  s["wall_bid"] = wall_summary(jobj(book, "wall_bid"));
  s["wall_ask"] = wall_summary(jobj(book, "wall_ask"));
  s["best_bid"] = best_price(jarr(book, "bids"));
  s["best_ask"] = best_price(jarr(book, "asks"));
  return s;
}

void append_scalar(std::string& out, const Json& v) {
  // nlohmann's own writer for the leaves keeps its number and string spelling;
  // invalid UTF-8 (never in a parsed document) is replaced rather than thrown.
  out += v.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void append_value(std::string& out, const Json& v) {
  if (v.is_object()) {
    out += '{';
    bool first = true;
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (!first) out += ", ";
      first = false;
      append_scalar(out, Json(it.key()));
      out += ": ";
      append_value(out, *it);
    }
    out += '}';
  } else if (v.is_array()) {
    out += '[';
    bool first = true;
    for (const Json& e : v) {
      if (!first) out += ", ";
      first = false;
      append_value(out, e);
    }
    out += ']';
  } else {
    append_scalar(out, v);
  }
}

}  // namespace

Json build_live_document(const Json& exchanges, const Json& orderbooks, const Json& spreads,
                         const Json& signals, std::int64_t ts_ms) {
  Json doc = Json::object();
  doc["ts"] = ts_ms;

  Json prices = Json::object();
  if (exchanges.is_object())
    for (auto it = exchanges.begin(); it != exchanges.end(); ++it) prices[it.key()] = price_record(*it);
  doc["prices"] = std::move(prices);

  doc["spreads"] = spreads.is_object() ? spreads : Json::object();

  Json books = Json::object();
  if (orderbooks.is_object())
    for (auto it = orderbooks.begin(); it != orderbooks.end(); ++it) books[it.key()] = book_summary(*it);
  doc["orderbooks"] = std::move(books);

  doc["signals"] = signals.is_object() ? signals : Json::object();
  return doc;
}

std::string json_text(const Json& value) {
  std::string out;
  out.reserve(4096);
  append_value(out, value);
  return out;
}

bool write_live_document(const Json& doc) noexcept {
  try {
    const std::string text = live_data_text(doc);
    // live_data.tmp beside it; the data folder is not created here.
    platform::AtomicWriteOptions options;
    options.temp_path = LIVE_DATA_FILE();
    options.temp_path.replace_extension(".tmp");
    options.create_folders = false;
    options.sync = false;
    return platform::write_file_atomic(LIVE_DATA_FILE(), text, options);
  } catch (...) {
    return false;
  }
}

bool write_live_data(const Json& exchanges, const Json& orderbooks, const Json& spreads,
                     const Json& signals) noexcept {
  try {
    return write_live_document(build_live_document(exchanges, orderbooks, spreads, signals, epoch_ms_now()));
  } catch (...) {
    return false;
  }
}

LiveExportWriter::LiveExportWriter() {
  try {
    _thread = std::thread([this] { _run(); });
  } catch (...) {
    // No thread: submit writes in place.
  }
}

LiveExportWriter::~LiveExportWriter() {
  {
    std::lock_guard<std::mutex> lock(_mu);
    _stop = true;
  }
  _wake.notify_one();
  if (_thread.joinable()) _thread.join();
}

void LiveExportWriter::submit(Json doc) {
  if (!_thread.joinable()) {
    write_live_document(doc);
    return;
  }
  std::optional<Json> dropped;  // freed outside the lock
  {
    std::lock_guard<std::mutex> lock(_mu);
    dropped = std::exchange(_waiting, std::move(doc));
  }
  _wake.notify_one();
}

void LiveExportWriter::wait_idle() {
  std::unique_lock<std::mutex> lock(_mu);
  _idle.wait(lock, [this] { return !_waiting && !_writing; });
}

void LiveExportWriter::_run() {
  std::unique_lock<std::mutex> lock(_mu);
  for (;;) {
    _wake.wait(lock, [this] { return _waiting || _stop; });
    if (!_waiting) return;  // stopping with nothing left
    Json doc = std::move(*_waiting);
    _waiting.reset();
    _writing = true;
    lock.unlock();
    write_live_document(doc);
    lock.lock();
    _writing = false;
    if (!_waiting) _idle.notify_all();
  }
}

}  // namespace quorvane
