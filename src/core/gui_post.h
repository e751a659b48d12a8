#pragma once
// Worker threads hand results to the GUI thread through one relay object that
// lives for the whole process, so posting never races the receiver's
// destruction; the delivery runs on the GUI thread only if the receiver
// still exists then.

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <utility>

namespace quorvane {

// Call once on the GUI thread before any worker posts (it is made there).
QObject* gui_relay();

template <typename T, typename F>
void post_to_gui(QPointer<T> receiver, F&& deliver) {
  QMetaObject::invokeMethod(
      gui_relay(),
      [receiver, deliver = std::forward<F>(deliver)]() mutable {
        if (T* r = receiver.data()) deliver(r);
      },
      Qt::QueuedConnection);
}

}  // namespace quorvane
