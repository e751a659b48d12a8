#pragma once
// What a signal posts to its webhook: Discord's embed form, compact JSON.

#include <chrono>
#include <string>

#include "signals/signal_catalogue.h"
#include "signals/signal_file.h"

namespace quorvane {

inline constexpr long long FIRE_COLOR = 4176208;  // #3FB950
inline constexpr long long TEST_COLOR = 5809919;  // #58A6FF

// "2026-12-15T16:54:45.123456+00:00"; the fraction is left out when the
// microseconds are exactly zero.
std::string iso_utc(std::chrono::system_clock::time_point t);

// One line per condition, "• label  op  value  (1.2345)", joined by line feeds.
std::string fire_description(const CustomSignal& sig, const MetricMap& metrics);

// The body of a firing signal, stamped `now`, and of the editor's test message.
std::string fire_body(const CustomSignal& sig, const MetricMap& metrics,
                      std::chrono::system_clock::time_point now);
std::string test_body(const CustomSignal& sig);

}  // namespace quorvane
