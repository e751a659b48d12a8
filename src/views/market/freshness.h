#pragma once
// When each exchange last came with a tick. A server leaves an exchange out
// while its data is old; a panel that kept showing its last figures would
// look live, so after a few seconds it says how old they are.

#include <map>
#include <optional>
#include <string>

namespace quorvane {

class Freshness {
 public:
  static constexpr double STALE_AFTER_S = 3.0;

  void seen(const std::string& key, double now_s) { _last[key] = now_s; }
  // Whole seconds since `key` last came, once that is STALE_AFTER_S or more;
  // nothing while it is fresh or before it first came.
  std::optional<int> stale_for(const std::string& key, double now_s) const {
    const auto it = _last.find(key);
    if (it == _last.end() || now_s - it->second < STALE_AFTER_S) return std::nullopt;
    return static_cast<int>(now_s - it->second);
  }

 private:
  std::map<std::string, double> _last;
};

}  // namespace quorvane
