#pragma once
// The command-line options that choose and configure the market's source.

#include <optional>
#include <string>
#include <vector>

#include "options.hpp"

namespace quorvane::server {

bool is_feed_option(const std::string& name);

// Applies one of the options above; a message when its value is unusable.
std::optional<std::string> parse_feed_option(const std::string& name, const std::string& value,
                                             ServerOptions& options);

// Options that only make sense together, once all are read; a message when
// they do not fit.
std::optional<std::string> check_feed_options(const ServerOptions& options,
                                              const std::vector<std::string>& given);

}  // namespace quorvane::server
