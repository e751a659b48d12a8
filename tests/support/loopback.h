#pragma once
// A loopback address of the calling test's own, so that servers on a fixed
// port (8080) in tests that ctest runs side by side never meet. The address
// is drawn from the process id and a counter inside 127.0.0.0/8.

#include <unistd.h>

#include <atomic>
#include <string>

namespace quorvane::test {

inline std::string unique_loopback() {
  static std::atomic<unsigned> counter{0};
  const unsigned pid = static_cast<unsigned>(::getpid());
  const unsigned n = counter++;
  // 127.A.B.C with A from the pid's high bits, B its low bits, C the counter;
  // never 127.0.0.1, which real services on the machine may use.
  return "127." + std::to_string(1 + (pid >> 8) % 254) + "." + std::to_string(pid & 0xff) + "." +
         std::to_string(2 + n % 250);
}

}  // namespace quorvane::test
