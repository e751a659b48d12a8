#pragma once
// Shared by the recording tests: a fixed local time zone and fixed moments.

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>

#include "recording/replay.h"

// Sets TZ for one test and restores it after.
class ScopedTz {
 public:
  explicit ScopedTz(const char* tz) {
    if (const char* old = std::getenv("TZ")) {
      had_ = true;
      old_ = old;
    }
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ScopedTz() {
    if (had_)
      setenv("TZ", old_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  bool had_ = false;
  std::string old_;
};

// The moment of a "YYYY-MM-DDTHH:MM:SSZ" stamp.
inline std::chrono::system_clock::time_point at(const std::string& stamp) {
  return std::chrono::system_clock::time_point(std::chrono::seconds(*quorvane::parse_utc_stamp(stamp)));
}
