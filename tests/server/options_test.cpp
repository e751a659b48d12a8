// The server's command line.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "options.hpp"

namespace qs = quorvane::server;
using Action = qs::ParseResult::Action;

namespace {

std::vector<std::string> with_token(std::vector<std::string> args) {
  args.insert(args.begin(), {"--token", "t0k"});
  return args;
}

struct TempFile {
  std::filesystem::path path;
  explicit TempFile(const std::string& text) {
    path = std::filesystem::temp_directory_path() /
           ("quorvane_tokens_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::ofstream(path) << text;
  }
  ~TempFile() { std::filesystem::remove(path); }
};

}  // namespace

TEST(ServerOptions, DefaultsNeedOnlyAToken) {
  const auto r = qs::parse_options({"--token", "abc"});
  ASSERT_EQ(r.action, Action::run) << r.error;
  EXPECT_EQ(r.options.host, "127.0.0.1");
  EXPECT_EQ(r.options.port, 8080);
  EXPECT_EQ(r.options.tokens, std::vector<std::string>{"abc"});
  EXPECT_FALSE(r.options.seed);
  EXPECT_FALSE(r.options.start_ms);
  EXPECT_FALSE(r.options.manual_clock);
  EXPECT_EQ(r.options.history_seconds, 3600);
  EXPECT_EQ(r.options.latency_ms, 0);
  EXPECT_EQ(r.options.error_rate, 0);
  EXPECT_EQ(r.options.malformed_rate, 0);
  EXPECT_FALSE(r.options.unauthorized_after);
}

TEST(ServerOptions, EveryOptionInBothSpellings) {
  const auto r = qs::parse_options({"--host", "127.0.0.9", "--port=0", "--token", "a", "--token=b", "--seed",
                                    "18446744073709551615", "--start-ms=1700000000000", "--manual-clock",
                                    "--history-seconds", "120", "--stats-days=3", "--latency-ms", "250",
                                    "--error-rate=0.25", "--malformed-rate", "1", "--unauthorized-after=0"});
  ASSERT_EQ(r.action, Action::run) << r.error;
  const auto& o = r.options;
  EXPECT_EQ(o.host, "127.0.0.9");
  EXPECT_EQ(o.port, 0);
  EXPECT_EQ(o.tokens, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(o.seed, 18446744073709551615ULL);
  EXPECT_EQ(o.start_ms, 1700000000000);
  EXPECT_TRUE(o.manual_clock);
  EXPECT_EQ(o.history_seconds, 120);
  EXPECT_EQ(o.stats_days, 3);
  EXPECT_EQ(o.latency_ms, 250);
  EXPECT_EQ(o.error_rate, 0.25);
  EXPECT_EQ(o.malformed_rate, 1.0);
  EXPECT_EQ(o.unauthorized_after, 0);
}

TEST(ServerOptions, FeedEndpointsAndLargeTrades) {
  using Feed = qs::ServerOptions::Feed;
  using Endpoints = std::map<std::string, std::string>;
  const struct {
    const char* name;
    std::vector<std::string> args;
    const char* error;  // part of the message; nullptr: accepted
    Feed feed;
    Endpoints endpoints;
    double large_trade_usd;
  } cases[] = {
      {"defaults", {}, nullptr, Feed::sim, {}, 100'000},
      {"live", {"--feed", "live"}, nullptr, Feed::live, {}, 100'000},
      {"sim spelled inline", {"--feed=sim"}, nullptr, Feed::sim, {}, 100'000},
      {"every name, plain schemes for tests",
       {"--feed=live", "--endpoint", "binance.rest=http://127.0.0.1:1",
        "--endpoint=binance.ws=ws://127.0.0.1:2", "--endpoint", "binance.futures=https://fapi.example",
        "--endpoint", "bybit.rest=http://[::1]:3", "--endpoint", "bybit.ws=wss://b.example/", "--endpoint",
        "kraken.ws=ws://localhost:4", "--endpoint", "hyperliquid.rest=http://127.0.0.1:5", "--endpoint",
        "hyperliquid.ws=ws://127.0.0.1:6"},
       nullptr,
       Feed::live,
       {{"binance.rest", "http://127.0.0.1:1"},
        {"binance.ws", "ws://127.0.0.1:2"},
        {"binance.futures", "https://fapi.example"},
        {"bybit.rest", "http://[::1]:3"},
        {"bybit.ws", "wss://b.example/"},
        {"kraken.ws", "ws://localhost:4"},
        {"hyperliquid.rest", "http://127.0.0.1:5"},
        {"hyperliquid.ws", "ws://127.0.0.1:6"}},
       100'000},
      {"the last of a repeated name wins",
       {"--endpoint", "kraken.ws=ws://a:1", "--endpoint", "kraken.ws=ws://b:2"},
       nullptr,
       Feed::sim,
       {{"kraken.ws", "ws://b:2"}},
       100'000},
      {"large trades", {"--large-trade-usd", "250000.5"}, nullptr, Feed::sim, {}, 250'000.5},
      {"unknown feed", {"--feed", "recorded"}, "--feed", Feed::sim, {}, 0},
      {"feed without a value", {"--feed"}, "needs a value", Feed::sim, {}, 0},
      {"unknown endpoint name",
       {"--endpoint", "okx.ws=wss://ws.okx.com"},
       "unknown endpoint name 'okx.ws'",
       Feed::sim,
       {},
       0},
      {"no name", {"--endpoint", "=wss://x"}, "NAME=URL", Feed::sim, {}, 0},
      {"no equals sign", {"--endpoint", "kraken.ws"}, "NAME=URL", Feed::sim, {}, 0},
      {"empty URL", {"--endpoint", "kraken.ws="}, "kraken.ws", Feed::sim, {}, 0},
      {"HTTP URL for a WebSocket",
       {"--endpoint", "kraken.ws=https://ws.kraken.com"},
       "ws:// or wss://",
       Feed::sim,
       {},
       0},
      {"WebSocket URL for REST",
       {"--endpoint", "bybit.rest=wss://api.bybit.com"},
       "http:// or https://",
       Feed::sim,
       {},
       0},
      {"unsupported scheme",
       {"--endpoint", "binance.rest=ftp://api.binance.com"},
       "binance.rest",
       Feed::sim,
       {},
       0},
      {"no host", {"--endpoint", "binance.ws=wss://"}, "binance.ws", Feed::sim, {}, 0},
      {"user info", {"--endpoint", "binance.ws=wss://u:p@host"}, "binance.ws", Feed::sim, {}, 0},
      {"negative large trade", {"--large-trade-usd", "-1"}, "--large-trade-usd", Feed::sim, {}, 0},
      {"large trade not a number", {"--large-trade-usd", "1e5x"}, "--large-trade-usd", Feed::sim, {}, 0},
      {"large trade infinite", {"--large-trade-usd", "inf"}, "--large-trade-usd", Feed::sim, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = qs::parse_options(with_token(c.args));
    if (c.error) {
      ASSERT_EQ(r.action, Action::error);
      EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
      continue;
    }
    ASSERT_EQ(r.action, Action::run) << r.error;
    EXPECT_EQ(r.options.feed, c.feed);
    EXPECT_EQ(r.options.endpoints, c.endpoints);
    EXPECT_EQ(r.options.large_trade_usd, c.large_trade_usd);
  }
  const std::string help = qs::help_text();
  for (const char* documented :
       {"--feed sim|live", "--endpoint NAME=URL", "--large-trade-usd", "hyperliquid.ws", "/api/feeds"}) {
    EXPECT_NE(help.find(documented), std::string::npos) << documented;
  }
}

TEST(ServerOptions, RecordAndReplayGoWithTheirFeedOnly) {
  using Feed = qs::ServerOptions::Feed;
  const struct {
    const char* name;
    std::vector<std::string> args;
    const char* error;  // part of the message; nullptr: accepted
    Feed feed;
    std::string record, replay;
    double speed;
  } cases[] = {
      {"record a live session", {"--feed", "live", "--record", "s.gz"}, nullptr, Feed::live, "s.gz", "", 1},
      {"replay at the recorded pace",
       {"--feed=replay", "--replay=s.gz"},
       nullptr,
       Feed::replay,
       "",
       "s.gz",
       1},
      {"replay at once",
       {"--replay", "s.gz", "--speed", "0", "--feed", "replay"},
       nullptr,
       Feed::replay,
       "",
       "s.gz",
       0},
      {"replay faster",
       {"--feed", "replay", "--replay", "s.gz", "--speed", "2.5"},
       nullptr,
       Feed::replay,
       "",
       "s.gz",
       2.5},
      {"replay without its file", {"--feed", "replay"}, "--replay FILE", Feed::sim, "", "", 0},
      {"file without the replay feed", {"--replay", "s.gz"}, "--feed replay", Feed::sim, "", "", 0},
      {"file with the live feed",
       {"--feed", "live", "--replay", "s.gz"},
       "--feed replay",
       Feed::sim,
       "",
       "",
       0},
      {"speed without a replay", {"--feed", "live", "--speed", "2"}, "--speed", Feed::sim, "", "", 0},
      {"record the simulation", {"--record", "s.gz"}, "--feed live", Feed::sim, "", "", 0},
      {"record a replay",
       {"--feed", "replay", "--replay", "a.gz", "--record", "b.gz"},
       "--feed live",
       Feed::sim,
       "",
       "",
       0},
      {"empty record file", {"--feed", "live", "--record", ""}, "--record", Feed::sim, "", "", 0},
      {"negative speed",
       {"--feed", "replay", "--replay", "s.gz", "--speed", "-1"},
       "--speed",
       Feed::sim,
       "",
       "",
       0},
      {"speed not a number",
       {"--feed", "replay", "--replay", "s.gz", "--speed", "fast"},
       "--speed",
       Feed::sim,
       "",
       "",
       0},
      {"speed infinite",
       {"--feed", "replay", "--replay", "s.gz", "--speed", "inf"},
       "--speed",
       Feed::sim,
       "",
       "",
       0},
      {"replay at the fastest pace",
       {"--feed", "replay", "--replay", "s.gz", "--speed", "1000"},
       nullptr,
       Feed::replay,
       "",
       "s.gz",
       1000},
      {"speed beyond 1000",
       {"--feed", "replay", "--replay", "s.gz", "--speed", "1000.5"},
       "0..1000",
       Feed::sim,
       "",
       "",
       0},
      {"speed without a value",
       {"--feed", "replay", "--replay", "s.gz", "--speed"},
       "needs a value",
       Feed::sim,
       "",
       "",
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = qs::parse_options(with_token(c.args));
    if (c.error) {
      ASSERT_EQ(r.action, Action::error);
      EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
      continue;
    }
    ASSERT_EQ(r.action, Action::run) << r.error;
    EXPECT_EQ(r.options.feed, c.feed);
    EXPECT_EQ(r.options.record_path, c.record);
    EXPECT_EQ(r.options.replay_path, c.replay);
    EXPECT_EQ(r.options.replay_speed, c.speed);
  }
  const std::string help = qs::help_text();
  for (const char* documented : {"--record FILE", "--feed replay --replay FILE", "--speed X"}) {
    EXPECT_NE(help.find(documented), std::string::npos) << documented;
  }
}

TEST(ServerOptions, StoreFolderFollowsXdgDataHomeThenHome) {
  const char* const saved_xdg = std::getenv("XDG_DATA_HOME");
  const char* const saved_home = std::getenv("HOME");
  const std::string xdg_before = saved_xdg ? saved_xdg : "", home_before = saved_home ? saved_home : "";
  const struct {
    const char* xdg;  // nullptr: unset
    const char* home;
    std::vector<std::string> extra;
    std::string dir;  // empty: refused, unless in memory
    int retention_days = 30;
    int stats_days = 7;
    bool memory = false;  // a replay's own store, whatever the environment says
  } cases[] = {
      {"/x/data", "/h", {}, "/x/data/quorvane-server"},
      {nullptr, "/h", {}, "/h/.local/share/quorvane-server"},
      {"relative/data", "/h", {}, "/h/.local/share/quorvane-server"},
      {"", "/h", {}, "/h/.local/share/quorvane-server"},
      {nullptr, nullptr, {}, ""},
      {nullptr, nullptr, {"--data-dir", "/g", "--retention-days", "5", "--stats-days", "0"}, "/g", 5, 0},
      {"/x/data", "/h", {"--data-dir=/given", "--retention-days=365"}, "/given", 365},
      {"/x/data", "/h", {"--feed", "replay", "--replay", "s.gz"}, "", 30, 7, true},
      {nullptr, nullptr, {"--feed", "replay", "--replay", "s.gz"}, "", 30, 7, true},
      {"/x/data", "/h", {"--feed", "replay", "--replay", "s.gz", "--data-dir", "/r"}, "/r"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.xdg ? c.xdg : "(unset)") + " " + (c.home ? c.home : "(unset)"));
    auto set = [](const char* name, const char* value) {
      if (value) {
        setenv(name, value, 1);
      } else {
        unsetenv(name);
      }
    };
    set("XDG_DATA_HOME", c.xdg);
    set("HOME", c.home);
    const auto r = qs::parse_options(with_token(c.extra));
    if (c.memory) {
      ASSERT_EQ(r.action, Action::run) << r.error;
      EXPECT_EQ(r.options.data_dir, "");
      EXPECT_FALSE(r.options.data_dir_given);
    } else if (c.dir.empty()) {
      EXPECT_EQ(r.action, Action::error);
      EXPECT_NE(r.error.find("--data-dir"), std::string::npos) << r.error;
    } else {
      ASSERT_EQ(r.action, Action::run) << r.error;
      EXPECT_EQ(r.options.data_dir, c.dir);
      EXPECT_EQ(r.options.data_dir_given,
                c.extra.size() > 0 && c.dir.rfind("/x/", 0) != 0 && c.dir.rfind("/h/", 0) != 0);
      EXPECT_EQ(r.options.retention_days, c.retention_days);
      EXPECT_EQ(r.options.stats_days, c.stats_days);
    }
  }
  if (saved_xdg) {
    setenv("XDG_DATA_HOME", xdg_before.c_str(), 1);
  } else {
    unsetenv("XDG_DATA_HOME");
  }
  if (saved_home) {
    setenv("HOME", home_before.c_str(), 1);
  } else {
    unsetenv("HOME");
  }
}

TEST(ServerOptions, RejectsBadInputWithAMessageNamingTheProblem) {
  struct Case {
    std::vector<std::string> args;
    std::string message_part;
  };
  const Case cases[] = {
      {{}, "--token"},
      {{"--port", "8080"}, "--token"},
      {with_token({"--bogus"}), "unknown option '--bogus'"},
      {with_token({"-p", "1"}), "unknown option '-p'"},
      {with_token({"--port"}), "--port needs a value"},
      {with_token({"--port", "http"}), "invalid value 'http' for --port"},
      {with_token({"--port", "65536"}), "--port"},
      {with_token({"--port", "-1"}), "--port"},
      {with_token({"--port", "80x"}), "--port"},
      {with_token({"--seed", "-3"}), "--seed"},
      {with_token({"--seed", "1.5"}), "--seed"},
      {with_token({"--start-ms", "soon"}), "--start-ms"},
      {with_token({"--history-seconds", "59"}), "--history-seconds"},
      {with_token({"--history-seconds", "86401"}), "--history-seconds"},
      {with_token({"--latency-ms", "-5"}), "--latency-ms"},
      {with_token({"--error-rate", "1.5"}), "--error-rate"},
      {with_token({"--error-rate", "-0.1"}), "--error-rate"},
      {with_token({"--error-rate", "nan"}), "--error-rate"},
      {with_token({"--malformed-rate", "half"}), "--malformed-rate"},
      {with_token({"--unauthorized-after", "-1"}), "--unauthorized-after"},
      {with_token({"--unauthorized-for", "0"}), "--unauthorized-for"},
      {with_token({"--manual-clock=yes"}), "--manual-clock takes no value"},
      {with_token({"--stats-days", "-1"}), "--stats-days"},
      {with_token({"--stats-days", "366"}), "--stats-days"},
      {with_token({"--retention-days", "0"}), "--retention-days"},
      {with_token({"--retention-days", "366"}), "--retention-days"},
      {with_token({"--data-dir", ""}), "--data-dir"},
      {with_token({"--data-dir"}), "--data-dir needs a value"},
      {{"--token", ""}, "--token"},
      {{"--token", "two words"}, "--token"},
      {{"--token-file", "/nonexistent/quorvane/tokens"}, "cannot read token file"},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    const auto r = qs::parse_options(c.args);
    EXPECT_EQ(r.action, Action::error);
    EXPECT_NE(r.error.find(c.message_part), std::string::npos) << r.error;
  }
}

TEST(ServerOptions, MessagesNeverRepeatAToken) {
  const auto r = qs::parse_options({"--token", "secret value"});
  ASSERT_EQ(r.action, Action::error);
  EXPECT_EQ(r.error.find("secret"), std::string::npos) << r.error;
}

TEST(ServerOptions, HelpWinsOverErrorsAndDocumentsEveryOption) {
  EXPECT_EQ(qs::parse_options({"--port", "x", "--help"}).action, Action::help);
  EXPECT_EQ(qs::parse_options({"-h"}).action, Action::help);
  const std::string help = qs::help_text();
  for (const char* opt :
       {"--host", "--port", "--token ", "--token-file", "--seed", "--start-ms", "--manual-clock",
        "--history-seconds", "--latency-ms", "--error-rate", "--malformed-rate", "--unauthorized-after",
        "--stats-days", "--data-dir", "--retention-days", "--help"}) {
    EXPECT_NE(help.find(opt), std::string::npos) << opt;
  }
}

TEST(ServerOptions, TokenFileSkipsBlankLinesAndComments) {
  TempFile file("# operators\n\n  alpha  \r\n#beta\nga#mma\n\t\n");
  const auto r = qs::parse_options({"--token", "cli", "--token-file", file.path.string()});
  ASSERT_EQ(r.action, Action::run) << r.error;
  EXPECT_EQ(r.options.tokens, (std::vector<std::string>{"cli", "alpha", "ga#mma"}));
}

TEST(ServerOptions, TokenFileWithoutTokensIsNotEnough) {
  TempFile file("# nothing here\n\n");
  const auto r = qs::parse_options({"--token-file", file.path.string()});
  EXPECT_EQ(r.action, Action::error);
  EXPECT_NE(r.error.find("--token"), std::string::npos);
}

TEST(ServerOptions, TokenFileLineWithInnerSpaceIsRejectedByLine) {
  TempFile file("good\nbad token\n");
  const auto r = qs::parse_options({"--token-file", file.path.string()});
  EXPECT_EQ(r.action, Action::error);
  EXPECT_NE(r.error.find("line 2"), std::string::npos) << r.error;
  EXPECT_EQ(r.error.find("bad token"), std::string::npos) << r.error;
}

TEST(ServerOptions, TokensOthersCouldReadAreWarnedAboutWithoutRepeatingThem) {
  TempFile file("f1le-secret\n");
  auto parse_with_mode = [&file](std::filesystem::perms mode, const std::vector<std::string>& args) {
    std::filesystem::permissions(file.path, mode);
    return qs::parse_options(args);
  };
  using P = std::filesystem::perms;
  const P owner = P::owner_read | P::owner_write;
  const struct {
    const char* name;
    P mode;
    std::vector<std::string> args;
    std::vector<std::string> warned_of;  // one entry a warning, each a part of it
  } cases[] = {
      {"a private file", owner, {"--token-file", file.path.string()}, {}},
      {"a token on the command line", owner, {"--token", "cl1-secret"}, {"process list"}},
      {"a file the group can read",
       owner | P::group_read,
       {"--token-file", file.path.string()},
       {"chmod 600"}},
      {"a file anyone can read", owner | P::others_read, {"--token-file", file.path.string()}, {"chmod 600"}},
      {"both",
       owner | P::others_read,
       {"--token-file", file.path.string(), "--token", "cl1-secret"},
       {"process list", "chmod 600"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = parse_with_mode(c.mode, c.args);
    ASSERT_EQ(r.action, Action::run) << r.error;
    ASSERT_EQ(r.warnings.size(), c.warned_of.size());
    for (std::size_t i = 0; i < r.warnings.size(); ++i) {
      EXPECT_NE(r.warnings[i].find(c.warned_of[i]), std::string::npos) << r.warnings[i];
      EXPECT_EQ(r.warnings[i].find("secret"), std::string::npos) << r.warnings[i];
    }
  }
  EXPECT_NE(qs::help_text().find("Usage: quorvane-server --token-file FILE"), std::string::npos);
}
