#pragma once
// Polls the dashboard server once a second on a thread of its own, fetches
// history, CVD and the feeds' status every fifth tick on one-shot threads, and
// hands each decoded document to the GUI thread. Never touches a widget.

#include <QObject>
#include <QString>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "core/json_util.h"
#include "net/http_client.h"

namespace quorvane::net {

class DataFetcher : public QObject {
  Q_OBJECT

 public:
  // Copies API_BASE and HEADERS; starts nothing.
  explicit DataFetcher(QObject* parent = nullptr);
  ~DataFetcher() override;

  void start();
  // Ends the loop at its next check of the flag; interrupts nothing.
  void stop();

  // Test seams; the program uses the defaults (1 s ticks, 3 s / 5 s time-outs).
  void set_tick_interval_ms(long ms);
  void set_base(const std::string& base, const HeaderList& headers);

  bool running() const;

  // The tick handler, which takes each snapshot over on the GUI thread once
  // data_updated has been emitted: the document is handed on, not copied.
  // Without one the document is freed off the GUI thread.
  void set_snapshot_taker(std::function<void(Json&&)> taker);

 Q_SIGNALS:
  void data_updated(const quorvane::Json& snapshot);
  void history_updated(const quorvane::Json& payload);
  void cvd_updated(const quorvane::Json& payload);
  // GET /api/feeds answered; a server without the call never emits it.
  void feeds_updated(const quorvane::Json& status);
  void error_signal(const QString& text);
  void auth_failed();

 public:
  // Shared between the fetcher and its threads, so that a thread never reads
  // freed memory when the fetcher is gone before it.
  struct State;
  // On the GUI thread, for the polling thread: one decoded snapshot to
  // data_updated's receivers, then to the taker.
  void deliver_snapshot(Json&& snapshot);

 private:
  std::shared_ptr<State> state_;
  std::function<void(Json&&)> _taker;
};

// The diagnostic block for one snapshot (all lines, each ending in "\n");
// empty when a field has an unexpected type. `utc_stamp` is "YYYY-MM-DD HH:MM:SS".
std::string debug_block(const Json& snapshot, long long tick, const std::string& utc_stamp);

}  // namespace quorvane::net

Q_DECLARE_METATYPE(quorvane::Json)
