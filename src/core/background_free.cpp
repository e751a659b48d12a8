#include "core/background_free.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace quorvane {

namespace {

// Never destroyed: the thread may still wait on it while the process exits,
// and it must not keep the process alive, so it is detached.
struct Freeing {
  std::mutex mu;
  std::condition_variable wake;
  std::deque<std::unique_ptr<Json>> queue;
  bool started = false;

  void run() {
    std::unique_lock<std::mutex> lock(mu);
    for (;;) {
      wake.wait(lock, [this] { return !queue.empty(); });
      std::vector<std::unique_ptr<Json>> batch;
      while (!queue.empty()) {
        batch.push_back(std::move(queue.front()));
        queue.pop_front();
      }
      lock.unlock();
      batch.clear();
      lock.lock();
    }
  }
};

Freeing& freeing() {
  static auto* f = new Freeing;
  return *f;
}

}  // namespace

void free_in_background(std::unique_ptr<Json> doc) {
  if (!doc) return;
  Freeing& f = freeing();
  std::lock_guard<std::mutex> lock(f.mu);
  if (!f.started) {
    try {
      std::thread([&f] { f.run(); }).detach();
      f.started = true;
    } catch (...) {
      return;  // no thread to be had: `doc` is freed here
    }
  }
  f.queue.push_back(std::move(doc));
  f.wake.notify_one();
}

}  // namespace quorvane
