#pragma once
// Simulated past days for the hourly statistics: for each UTC hour, one sample
// per recorded minute holding the widest absolute spread of the three pairs in
// that minute. A few hours have few samples (the recorder was down), so they
// are reported as unreliable. The server writes them into an empty store at
// its first start.

#include <cstdint>
#include <vector>

#include "store/store.hpp"

namespace quorvane::server {

// `days` days of minute samples, the minutes before `end_minute` (minutes
// since the epoch), in time order.
std::vector<store::MinuteSample> simulated_minutes(std::uint64_t seed, int days, std::int64_t end_minute);

}  // namespace quorvane::server
