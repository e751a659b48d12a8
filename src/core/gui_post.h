#pragma once
// Worker threads hand results to the GUI thread through one relay object that
// lives for the whole process, so posting never races the receiver's
// destruction; the delivery runs on the GUI thread only if the receiver
// still exists then.

#include <QObject>
#include <QPointer>
#include <memory>
#include <utility>

namespace quorvane {

// Call once on the GUI thread before any worker posts (it is made there).
QObject* gui_relay();

namespace detail {
struct Handover {
  virtual ~Handover() = default;
  virtual void run() = 0;
};
template <typename C>
struct HandoverOf final : Handover {
  explicit HandoverOf(C c) : call(std::move(c)) {}
  void run() override { call(); }
  C call;
};
// Queues one hand-over for the GUI thread, in the order sent.
void send_to_gui(std::unique_ptr<Handover> handover);
}  // namespace detail

template <typename T, typename F>
void post_to_gui(QPointer<T> receiver, F&& deliver) {
  auto call = [receiver, deliver = std::forward<F>(deliver)]() mutable {
    if (T* r = receiver.data()) deliver(r);
  };
  detail::send_to_gui(std::make_unique<detail::HandoverOf<decltype(call)>>(std::move(call)));
}

}  // namespace quorvane
