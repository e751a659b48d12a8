#pragma once
// Unattended runs (the end-to-end test, QUORVANE_AUTOCONNECT=1): the login
// dialog presses connect as soon as it shows, with the remembered token and the
// recorded consent (it cannot supply either of its own), and the notice before
// a new login closes by itself.

#include <cstdlib>
#include <string_view>

namespace quorvane {

inline bool unattended() {
  const char* v = std::getenv("QUORVANE_AUTOCONNECT");
  return v && std::string_view(v) == "1";
}

}  // namespace quorvane
