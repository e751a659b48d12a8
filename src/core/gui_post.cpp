#include "core/gui_post.h"

#include <QCoreApplication>

namespace quorvane {

QObject* gui_relay() {
  static QObject* r = [] {
    auto* o = new QObject;
    if (QCoreApplication::instance()) o->moveToThread(QCoreApplication::instance()->thread());
    return o;
  }();
  return r;
}

}  // namespace quorvane
