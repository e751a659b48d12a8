#pragma once
// The wall clock as charts, files and signals count it: time since the Unix
// epoch. Views take a clock of their own so that tests can fix it; this is
// what they read when none is set.

#include <chrono>
#include <cstdint>

namespace quorvane {

// Seconds since the epoch, to the microsecond.
inline double epoch_seconds(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  return static_cast<double>(duration_cast<microseconds>(t.time_since_epoch()).count()) / 1e6;
}

// Now, in seconds since the epoch.
inline double wall_seconds() { return epoch_seconds(std::chrono::system_clock::now()); }

// Now, in whole milliseconds since the epoch.
inline std::int64_t epoch_ms_now() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace quorvane
