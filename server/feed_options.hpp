#pragma once
// The command-line options that choose and configure the market's source.

#include <optional>
#include <string>

#include "options.hpp"

namespace quorvane::server {

bool is_feed_option(const std::string& name);

// Applies one of the options above; a message when its value is unusable.
std::optional<std::string> parse_feed_option(const std::string& name, const std::string& value,
                                             ServerOptions& options);

}  // namespace quorvane::server
