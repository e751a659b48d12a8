#include "core/gui_post.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <deque>
#include <mutex>

namespace quorvane {
namespace {

// The hand-overs wait in a queue of our own under a std::mutex rather than in
// queued functor calls: the order Qt's event queue gives them is made inside
// libQt6Core, where a thread checker cannot see it, and this mutex it can.
struct Pending {
  std::mutex mutex;
  std::deque<std::unique_ptr<detail::Handover>> queue;
};

Pending& pending() {
  static auto* p = new Pending;  // outlives every worker, as the relay does
  return *p;
}

// One queued event per hand-over, as a queued call would be: a delivery that
// opens a nested event loop (a message box) leaves the next ones to that loop.
void deliver_next() {
  Pending& p = pending();
  std::unique_ptr<detail::Handover> next;
  {
    std::lock_guard lock(p.mutex);
    if (p.queue.empty()) return;
    next = std::move(p.queue.front());
    p.queue.pop_front();
  }
  next->run();
}

class Relay : public QObject {
  Q_OBJECT
 public Q_SLOTS:
  void deliver() { deliver_next(); }
};

}  // namespace

QObject* gui_relay() {
  static QObject* r = [] {
    auto* o = new Relay;
    if (QCoreApplication::instance()) o->moveToThread(QCoreApplication::instance()->thread());
    return o;
  }();
  return r;
}

void detail::send_to_gui(std::unique_ptr<Handover> handover) {
  Pending& p = pending();
  {
    std::lock_guard lock(p.mutex);
    p.queue.push_back(std::move(handover));
  }
  QMetaObject::invokeMethod(gui_relay(), "deliver", Qt::QueuedConnection);
}

}  // namespace quorvane

#include "gui_post.moc"
