#pragma once
// Reads a side of a book sent as [[price, qty], ...] (strings or numbers).

#include <vector>

#include "feeds/events.hpp"
#include "feeds/feed_json.hpp"

namespace quorvane::server::feeds {

// False when the member is missing, not an array, or any level is not a pair
// of non-negative decimals: one bad level makes the whole update unusable.
inline bool read_levels(const VJson& obj, const char* key, std::vector<Level>& out) {
  out.clear();
  if (!obj.is_object()) return false;
  const auto it = obj.find(key);
  if (it == obj.end() || !it->is_array()) return false;
  out.reserve(it->size());
  for (const auto& l : *it) {
    if (!l.is_array() || l.size() < 2) return false;
    const auto p = decimal(l[0]);
    const auto q = decimal(l[1]);
    if (!p || !q || *p <= 0 || *q < 0) return false;
    out.emplace_back(*p, *q);
  }
  return true;
}

}  // namespace quorvane::server::feeds
