/*
 * Runs each POST on a detached thread and tracks them all by a count in one shared Owner, guarded
 * by its mutex. A post is counted before its thread starts and counts itself out when the request
 * returns; finish_background_posts waits for zero.
 */
#include "net/background_posts.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "net/http_client.h"

namespace quorvane::net {

namespace {

struct Owner {
  std::mutex mu;
  std::condition_variable idle;
  int running = 0;
  bool closed = false;
  std::atomic<bool> cancel{false};
};

// Never freed: a post that outlives the bound of finish_background_posts
// still reads it while the process exits.
Owner& owner() {
  static Owner* o = new Owner;
  return *o;
}

}  // namespace

bool post_in_background(std::string url, std::string json_body, long connect_timeout_ms,
                        long answer_timeout_ms) {
  Owner& o = owner();
  {
    std::lock_guard lock(o.mu);
    // Test and count share one lock, so a post is either refused or already counted when
    // finish_background_posts looks.
    if (o.closed) return false;
    ++o.running;
  }
  HttpRequest req;
  req.method = "POST";
  req.url = std::move(url);
  req.json_body = std::move(json_body);
  req.connect_timeout_ms = connect_timeout_ms;
  req.answer_timeout_ms = answer_timeout_ms;
  // All posts share this flag, so setting it once reaches each of them.
  req.cancel = &o.cancel;
  try {
    std::thread([req = std::move(req), &o] {
      http_request(req);
      std::lock_guard lock(o.mu);
      if (--o.running == 0) o.idle.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    std::lock_guard lock(o.mu);
    --o.running;
    return false;
  }
  return true;
}

int background_posts_running() {
  Owner& o = owner();
  std::lock_guard lock(o.mu);
  return o.running;
}

bool finish_background_posts(std::chrono::milliseconds bound) {
  Owner& o = owner();
  std::unique_lock lock(o.mu);
  o.closed = true;
  o.cancel = true;
  // The predicate is tested first, so with nothing running this returns at once.
  return o.idle.wait_for(lock, bound, [&o] { return o.running == 0; });
}

}  // namespace quorvane::net
