#pragma once
// Runs the GUI event loop until a condition holds or the time is up, so that
// queued deliveries from worker threads arrive during a test.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <chrono>
#include <functional>
#include <thread>

inline void pump_until(const std::function<bool()>& done, int ms) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

inline void pump_for(int ms) {
  pump_until([] { return false; }, ms);
}
