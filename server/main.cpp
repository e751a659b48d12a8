// quorvane-server: the dashboard server with a simulated market.

#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include <pthread.h>
#include <sys/resource.h>

#include "dashboard_server.hpp"
#include "options.hpp"

int main(int argc, char** argv) {
  using quorvane::server::ParseResult;
  const std::vector<std::string> args(argv + 1, argv + argc);
  const ParseResult parsed = quorvane::server::parse_options(args);
  if (parsed.action == ParseResult::Action::help) {
    std::cout << quorvane::server::help_text();
    return 0;
  }
  if (parsed.action == ParseResult::Action::error) {
    std::cerr << "quorvane-server: " << parsed.error << "\nTry 'quorvane-server --help' for the options.\n";
    return 2;
  }
  for (const auto& warning : parsed.warnings) std::cerr << "quorvane-server: warning: " << warning << "\n";

  // Every thread inherits this mask, so only the wait below sees the signals.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  // Held connections cost a descriptor each, and the usual soft limit (1024)
  // would cap them far below what the server can hold.
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }

  const auto& o = parsed.options;
  quorvane::server::DashboardServer server(o);
  std::string error;
  if (!server.start(error)) {
    std::cerr << "quorvane-server: " << error << "\n";
    return 1;
  }
  const std::string host = o.host.find(':') != std::string::npos ? "[" + o.host + "]" : o.host;
  std::cerr << "quorvane-server: " << o.tokens.size() << " access token(s), market seed " << server.seed()
            << (o.manual_clock ? ", manual clock" : "") << "\n";
  if (o.feed == quorvane::server::ServerOptions::Feed::replay && !o.data_dir_given) {
    std::cerr << "quorvane-server: replaying into a private memory store (give --data-dir to keep it)\n";
  }
  if (o.latency_ms || o.error_rate > 0 || o.malformed_rate > 0 || o.unauthorized_after) {
    std::cerr << "quorvane-server: fault injection on: latency " << o.latency_ms << " ms, error rate "
              << o.error_rate << ", malformed rate " << o.malformed_rate << ", unauthorized after "
              << (o.unauthorized_after ? std::to_string(*o.unauthorized_after) : std::string("never"))
              << "\n";
  }
  std::cout << "quorvane-server listening on http://" << host << ":" << server.port() << std::endl;

  int sig = 0;
  sigwait(&stop_signals, &sig);
  server.stop();
  return 0;
}
