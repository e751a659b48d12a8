#include "options.hpp"

#include "core/text.h"
#include "feed_options.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string_view>

namespace quorvane::server {
namespace {

using fs_perms = std::filesystem::perms;

template <typename T>
bool parse_int(std::string_view text, T& out, T lo, T hi) {
  T v{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || v < lo || v > hi) return false;
  out = v;
  return true;
}

bool parse_rate(std::string_view text, double& out) {
  double v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || !(v >= 0.0 && v <= 1.0)) return false;
  out = v;
  return true;
}

// A token goes into a header as is, so it must be printable and unbroken.
bool valid_token(std::string_view t) {
  if (t.empty()) return false;
  for (const char c : t) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7f) return false;
  }
  return true;
}

}  // namespace

std::string help_text() {
  return R"(Usage: quorvane-server --token-file FILE [options]

The Quorvane dashboard server with a simulated bitcoin market.

Access (at least one token is required):
  --token-file F          accept every token in F: one per line, blank lines
                          and lines starting with # are ignored (repeatable);
                          keep F private (chmod 600)
  --token T               accept T as a bearer token (repeatable); for tests
                          only, as every local user can read a command line
                          in the process list

Listening:
  --host H                address to listen on (default 127.0.0.1)
  --port N                port (default 8080; 0 picks a free port)

Market:
  --seed N                seed for a repeatable market (default: random)
  --start-ms T            market start time, ms since the Unix epoch
                          (default: now)
  --manual-clock          keep the market at its start; it advances only when
                          stepped through the library. With the same --seed and
                          --start-ms two servers serve identical documents.
  --history-seconds N     length of /api/history, 60..86400 (default 3600)
  --stats-days N          simulated days of hourly statistics written into
                          the store at its first start (only when it is
                          empty; at most --retention-days), 0..365 (default 7)

Source:
  --feed sim|live|replay  sim: the simulated market (default); live: the
                          venues' public feeds (Binance, Bybit, Kraken,
                          Hyperliquid; needs the internet). In live mode no
                          simulated statistics are written into the store.
  --endpoint NAME=URL     replace one venue URL (repeatable). Names and
                          defaults: binance.rest https://api.binance.com,
                          binance.ws wss://stream.binance.com:9443,
                          binance.futures https://fapi.binance.com,
                          bybit.rest https://api.bybit.com,
                          bybit.ws wss://stream.bybit.com,
                          kraken.ws wss://ws.kraken.com,
                          hyperliquid.rest https://api.hyperliquid.xyz,
                          hyperliquid.ws wss://api.hyperliquid.xyz.
                          http:// and ws:// are accepted (for tests)
  --large-trade-usd X     list Hyperliquid trades of at least X USD
                          (default 100000)
  --record FILE           with --feed live: write every raw venue message,
                          with its receive time and connection, into FILE
                          (gzip JSON lines; replaces FILE)
  --feed replay --replay FILE
                          feed a recording through the same parsers and
                          books as live data, the server's clock at the
                          recorded times, publishing each recorded second
  --speed X               with --feed replay: X times the recorded pace,
                          0..1000 (default 1; 0: as fast as possible)
                          A replay keeps its store in memory unless
                          --data-dir is given; a store holding seconds as
                          new as the recording's first is then refused.

Store:
  --data-dir DIR          folder of the SQLite store that keeps history, CVD
                          and hourly statistics across restarts, created with
                          mode 0700 (default $XDG_DATA_HOME/quorvane-server,
                          else ~/.local/share/quorvane-server); an existing
                          one must be yours and writable by you only
  --retention-days N      days of samples kept, 1..365 (default 30)

Fault injection (for testing clients):
  --latency-ms N          delay every answer by N ms (0..600000)
  --error-rate R          answer this fraction (0..1) of /api calls with 500
  --malformed-rate R      send this fraction (0..1) of /api bodies truncated,
                          so they are not valid JSON
  --unauthorized-after N  after N authorised /api calls answer every further
                          one with 401
  --unauthorized-for M    with --unauthorized-after: reject only the next M
                          calls, then accept the tokens again (a client's
                          re-login can then succeed)

  --help                  show this text

Endpoints: GET /discovery (no token), GET /api/dashboard, /api/history,
/api/hl_cvd, /api/stats/hourly_probability?threshold=P, /api/feeds,
POST /api/keys/generate?name=N&expiry_days=D. Send the token as
"Authorization: Bearer <token>".
)";
}

ParseResult parse_options(const std::vector<std::string>& args) {
  ParseResult r;
  ServerOptions& o = r.options;
  bool token_on_command_line = false;
  std::vector<std::string> feed_options_given;
  auto fail = [&r](std::string message) {
    r.action = ParseResult::Action::error;
    r.error = std::move(message);
    return r;
  };

  for (const auto& a : args) {
    if (a == "--help" || a == "-h") {
      r.action = ParseResult::Action::help;
      return r;
    }
  }
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::optional<std::string> inline_value;
    if (const auto eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
      inline_value = name.substr(eq + 1);
      name.resize(eq);
    }
    std::string value;
    auto take_value = [&]() {
      if (inline_value) {
        value = *inline_value;
        return true;
      }
      if (i + 1 >= args.size()) return false;
      value = args[++i];
      return true;
    };
    auto bad = [&](const char* what) {
      std::string message = "invalid value '";
      message += value;
      message += "' for ";
      message += name;
      message += ": ";
      message += what;
      return fail(std::move(message));
    };

    if (name == "--manual-clock") {
      if (inline_value) return fail("option --manual-clock takes no value");
      o.manual_clock = true;
      continue;
    }
    if (is_feed_option(name)) {
      feed_options_given.push_back(name);
      if (!take_value()) return fail("option " + name + " needs a value");
      if (auto error = parse_feed_option(name, value, o)) return fail(std::move(*error));
      continue;
    }
    static const char* const kValued[] = {"--host",
                                          "--port",
                                          "--token",
                                          "--token-file",
                                          "--seed",
                                          "--start-ms",
                                          "--history-seconds",
                                          "--stats-days",
                                          "--data-dir",
                                          "--retention-days",
                                          "--latency-ms",
                                          "--error-rate",
                                          "--malformed-rate",
                                          "--unauthorized-after",
                                          "--unauthorized-for"};
    bool known = false;
    for (const char* k : kValued) known |= name == k;
    if (!known) return fail("unknown option '" + name + "'");
    if (!take_value()) return fail("option " + name + " needs a value");

    if (name == "--host") {
      if (value.empty()) return bad("expected an address");
      o.host = value;
    } else if (name == "--port") {
      if (!parse_int(value, o.port, 0, 65535)) return bad("expected a port number 0..65535");
    } else if (name == "--token") {
      // Never echo a token back, not even a malformed one.
      if (!valid_token(value)) return fail("a --token is empty or contains spaces or control characters");
      o.tokens.push_back(value);
      token_on_command_line = true;
    } else if (name == "--token-file") {
      std::ifstream in(value);
      if (!in) return fail("cannot read token file '" + value + "'");
      std::error_code ec;
      const auto perms = std::filesystem::status(value, ec).permissions();
      if (!ec && (perms & (fs_perms::group_read | fs_perms::others_read)) != fs_perms::none) {
        r.warnings.push_back("token file '" + value +
                             "' can be read by other users; make it private (chmod 600)");
      }
      std::string line;
      int line_no = 0;
      while (std::getline(in, line)) {
        ++line_no;
        const std::string_view t = trim(line);
        if (t.empty() || t.front() == '#') continue;
        if (!valid_token(t)) {
          return fail("token file '" + value + "' line " + std::to_string(line_no) +
                      ": a token may not contain spaces or control characters");
        }
        o.tokens.emplace_back(t);
      }
    } else if (name == "--seed") {
      std::uint64_t seed = 0;
      if (!parse_int(value, seed, std::uint64_t{0}, std::numeric_limits<std::uint64_t>::max())) {
        return bad("expected a non-negative integer");
      }
      o.seed = seed;
    } else if (name == "--start-ms") {
      std::int64_t start = 0;
      // Up to the year 9999, so formatted times stay four-digit.
      if (!parse_int(value, start, std::int64_t{0}, std::int64_t{253'402'300'799'000})) {
        return bad("expected milliseconds since the Unix epoch");
      }
      o.start_ms = start;
    } else if (name == "--history-seconds") {
      if (!parse_int(value, o.history_seconds, 60, 86400)) return bad("expected 60..86400");
    } else if (name == "--stats-days") {
      if (!parse_int(value, o.stats_days, 0, 365)) return bad("expected 0..365");
    } else if (name == "--data-dir") {
      if (value.empty()) return bad("expected a folder");
      o.data_dir = value;
      o.data_dir_given = true;
    } else if (name == "--retention-days") {
      // A year of seconds is already a file of about 1.2 GB.
      if (!parse_int(value, o.retention_days, 1, 365)) return bad("expected 1..365");
    } else if (name == "--latency-ms") {
      if (!parse_int(value, o.latency_ms, 0, 600000)) return bad("expected 0..600000");
    } else if (name == "--error-rate") {
      if (!parse_rate(value, o.error_rate)) return bad("expected a fraction 0..1");
    } else if (name == "--malformed-rate") {
      if (!parse_rate(value, o.malformed_rate)) return bad("expected a fraction 0..1");
    } else if (name == "--unauthorized-after") {
      std::int64_t n = 0;
      if (!parse_int(value, n, std::int64_t{0}, std::numeric_limits<std::int64_t>::max())) {
        return bad("expected a non-negative integer");
      }
      o.unauthorized_after = n;
    } else if (name == "--unauthorized-for") {
      std::int64_t n = 0;
      if (!parse_int(value, n, std::int64_t{1}, std::numeric_limits<std::int64_t>::max())) {
        return bad("expected a positive integer");
      }
      o.unauthorized_for = n;
    }
  }
  if (auto error = check_feed_options(o, feed_options_given)) return fail(std::move(*error));
  if (o.tokens.empty()) {
    return fail("no access token given; start with --token-file FILE (one token per line)");
  }
  if (token_on_command_line) {
    r.warnings.insert(r.warnings.begin(),
                      "--token shows the token to every local user in the process list; put tokens in a "
                      "private file and give it with --token-file");
  }
  if (o.data_dir.empty() && o.feed != ServerOptions::Feed::replay) {
    o.data_dir = default_data_dir();
    if (o.data_dir.empty()) return fail("no folder for the store: set HOME or give --data-dir DIR");
  }
  return r;
}

std::string default_data_dir() {
  // As the XDG base directories say: a relative XDG_DATA_HOME is ignored.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') {
    return std::string(xdg) + "/quorvane-server";
  }
  if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
    return std::string(home) + "/.local/share/quorvane-server";
  }
  return {};
}

}  // namespace quorvane::server
