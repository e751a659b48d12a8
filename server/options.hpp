#pragma once
// Command line of quorvane-server.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quorvane::server {

struct ServerOptions {
  std::string host = "127.0.0.1";
  int port = 8080;  // 0 picks a free port
  std::vector<std::string> tokens;
  std::optional<std::uint64_t> seed;     // random when absent
  std::optional<std::int64_t> start_ms;  // market start; now when absent
  bool manual_clock = false;             // the market moves only when stepped
  int history_seconds = 3600;
  // Simulated days of hourly statistics written into an empty store.
  int stats_days = 7;
  // Folder of the store. Empty: a memory store, gone with the process (what
  // the library gets unless told otherwise; the command line always names one).
  std::string data_dir;
  // Whether --data-dir was given: a replay keeps a private memory store
  // unless it was, so it never writes into the live history.
  bool data_dir_given = false;
  int retention_days = 30;
  // Fault injection, for testing clients.
  int latency_ms = 0;
  double error_rate = 0;
  double malformed_rate = 0;
  std::optional<std::int64_t> unauthorized_after;
  std::optional<std::int64_t> unauthorized_for;  // then tokens work again
  // Where the market comes from: the simulation, the venues' live feeds or a
  // recording of them.
  enum class Feed { sim, live, replay } feed = Feed::sim;
  std::string record_path;  // live: every raw venue message into this recording
  std::string replay_path;  // replay: the recording fed
  double replay_speed = 1;  // times the recorded pace; 0: as fast as possible
  // Venue URLs given on the command line, by endpoint name; the rest keep
  // their defaults.
  std::map<std::string, std::string> endpoints;
  double large_trade_usd = 100'000;
};

struct ParseResult {
  enum class Action { run, help, error } action = Action::run;
  ServerOptions options;
  std::string error;  // for Action::error
  // For stderr when the server runs: ways the tokens may be seen by others.
  std::vector<std::string> warnings;
};

// Parses the arguments after the program name. Reads --token-file files.
ParseResult parse_options(const std::vector<std::string>& args);

// $XDG_DATA_HOME/quorvane-server, else ~/.local/share/quorvane-server; empty
// when neither variable gives an absolute folder.
std::string default_data_dir();

std::string help_text();

}  // namespace quorvane::server
