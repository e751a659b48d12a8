// A live session against the fake venues recorded with --record, then fed
// again with --feed replay: the same messages through the same parsers and
// books give the same dashboard at the same second, and a recording cut
// mid-line replays up to its last whole line.

#include <gtest/gtest.h>

#include <httplib.h>
#include <signal.h>
#include <sys/resource.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "dashboard_server.hpp"
#include "fake_venue/scripted_venues.hpp"
#include "options.hpp"
#include "server_process.h"
#include "store/recording.hpp"
#include "support/loopback.h"

namespace qs = quorvane::server;
namespace store = quorvane::server::store;
using qs::Json;
using quorvane::test::ScriptedVenues;

namespace {

using namespace std::chrono_literals;
constexpr const char* kToken = "replay-token";

Json get(const qs::DashboardServer& server, const char* path) {
  httplib::Client client(server.host(), server.port());
  client.set_read_timeout(10, 0);
  const auto res = client.Get(path, {{"Authorization", std::string("Bearer ") + kToken}});
  if (!res || res->status != 200) return Json();
  return Json::parse(res->body, nullptr, false);
}

Json dashboard(const qs::DashboardServer& server) { return get(server, "/api/dashboard"); }

bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

qs::ServerOptions server_options() {
  qs::ServerOptions o;
  o.host = quorvane::test::unique_loopback();
  o.port = 0;
  o.tokens = {kToken};
  o.history_seconds = 600;
  o.large_trade_usd = 150'000;
  return o;
}

std::vector<store::RecordedMessage> read_all(const std::string& path, bool* truncated = nullptr) {
  std::string error;
  auto reader = store::RecordingReader::open(path, error);
  EXPECT_TRUE(reader) << error;
  std::vector<store::RecordedMessage> out;
  if (!reader) return out;
  store::RecordedMessage m;
  while (reader->next(m)) out.push_back(m);
  if (truncated) *truncated = reader->truncated();
  return out;
}

// Writes `text` gzip-compressed; `cut` drops the stream's end, as when the
// writer was killed.
void write_gz(const std::string& path, const std::string& text, bool cut) {
  gzFile gz = gzopen(path.c_str(), "wb");
  ASSERT_NE(gz, nullptr);
  ASSERT_EQ(gzwrite(gz, text.data(), static_cast<unsigned>(text.size())), static_cast<int>(text.size()));
  ASSERT_EQ(gzclose(gz), Z_OK);
  if (cut) std::filesystem::resize_file(path, std::filesystem::file_size(path) - 8);  // the CRC and length
}

// The dashboard a replay at speed 0 ends with: that of the second at
// `expected_ts`, with the server's clock at the last message's time `last_t`.
Json replayed(const std::string& path, std::int64_t expected_ts, std::int64_t last_t) {
  qs::ServerOptions o = server_options();
  o.feed = qs::ServerOptions::Feed::replay;
  o.replay_path = path;
  o.replay_speed = 0;
  qs::DashboardServer server(o);
  std::string error;
  EXPECT_TRUE(server.start(error)) << error;
  if (!server.port()) return Json();
  Json d;
  wait_for(
      [&] {
        d = dashboard(server);
        return d.is_object() && d["ts"] == expected_ts;
      },
      10s);
  std::this_thread::sleep_for(200ms);  // nothing may follow the last second
  d = dashboard(server);
  EXPECT_EQ(server.now_ms(), last_t) << "the server's clock is the recording's";
  EXPECT_EQ(get(server, "/api/feeds")["source"], "replay") << "a replay never passes for the live market";
  return d;
}

class Replay : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("quorvane-replay-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
            std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string path(const char* name) const { return (dir_ / name).string(); }

  // Runs a live server against the fake venues until every venue showed up,
  // stops it just after a published second and returns that second's
  // dashboard: the last one the recording holds.
  Json record_live(const std::string& file) {
    ScriptedVenues venues(quorvane::test::unique_loopback());
    qs::ServerOptions o = server_options();
    o.feed = qs::ServerOptions::Feed::live;
    o.endpoints = venues.endpoints();
    o.record_path = file;
    qs::DashboardServer server(o);
    std::string error;
    EXPECT_TRUE(server.start(error)) << error;
    Json d;
    EXPECT_TRUE(wait_for(
        [&] {
          d = dashboard(server);
          return d.is_object() && d["prices"]["exchanges"].size() == 3 && !d["hl"]["large_trades"].empty();
        },
        20s))
        << d.dump().substr(0, 2000);
    const Json seen = d;
    EXPECT_TRUE(wait_for(
        [&] {
          d = dashboard(server);
          return d.is_object() && d["ts"] != seen["ts"];
        },
        5s));
    server.stop();
    return d;
  }

  std::filesystem::path dir_;
};

TEST_F(Replay, RecordedSessionReplaysToTheSameDashboard) {
  const std::string file = path("session.gz");
  const Json live = record_live(file);
  ASSERT_TRUE(live.is_object());

  const auto messages = read_all(file);
  ASSERT_FALSE(messages.empty());
  std::vector<std::string> sources;
  for (const auto& m : messages) {
    if (std::find(sources.begin(), sources.end(), m.feed) == sources.end()) sources.push_back(m.feed);
  }
  for (const char* source : {"binance", "binance_depth", "bybit", "kraken", "hyperliquid_trades",
                             "hyperliquid", "binance_funding", "bybit_funding", "publish"}) {
    EXPECT_NE(std::find(sources.begin(), sources.end(), source), sources.end()) << source << " is recorded";
  }
  std::int64_t last_tick = 0;
  for (const auto& m : messages) {
    if (m.event == "tick") last_tick = m.t_ms;
  }
  EXPECT_EQ(last_tick, live["ts"]) << "the recording ends with the second the live server published last";

  const Json again = replayed(file, live["ts"].get<std::int64_t>(), messages.back().t_ms);
  ASSERT_TRUE(again.is_object());
  EXPECT_EQ(again["prices"], live["prices"]);
  EXPECT_EQ(again["hl"]["large_trades"], live["hl"]["large_trades"]);
  EXPECT_EQ(again, live) << "replayed:\n"
                         << again.dump().substr(0, 3000) << "\nlive:\n"
                         << live.dump().substr(0, 3000);
}

TEST_F(Replay, CutRecordingReplaysItsWholeLines) {
  const std::string file = path("session.gz");
  ASSERT_TRUE(record_live(file).is_object());
  const auto messages = read_all(file);
  std::vector<std::size_t> ticks;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    if (messages[i].event == "tick") ticks.push_back(i);
  }
  ASSERT_GE(ticks.size(), 3u);
  // Whole lines up to a second in the middle; the next second's line is cut.
  const std::size_t keep = ticks[ticks.size() / 2];
  const std::size_t next = ticks[ticks.size() / 2 + 1];
  std::string whole = "{\"quorvane_recording\":1}\n";
  for (std::size_t i = 0; i <= keep; ++i) whole += store::encode_line(messages[i]) + "\n";
  const std::string whole_file = path("whole.gz");
  write_gz(whole_file, whole, false);
  const Json expected = replayed(whole_file, messages[keep].t_ms, messages[keep].t_ms);
  ASSERT_EQ(expected["ts"], messages[keep].t_ms);

  const std::string next_line = store::encode_line(messages[next]);
  std::string between;
  for (std::size_t i = keep + 1; i < next; ++i) between += store::encode_line(messages[i]) + "\n";
  const struct {
    const char* name;
    std::string tail;
  } cases[] = {
      {"cut inside the last line", next_line.substr(0, next_line.size() / 2)},
      {"cut just before the line end", next_line},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string cut_file = path("cut.gz");
    write_gz(cut_file, whole + between + c.tail, true);
    bool truncated = false;
    EXPECT_EQ(read_all(cut_file, &truncated).size(), next) << "every whole line and no more";
    EXPECT_TRUE(truncated);
    const Json d = replayed(cut_file, messages[keep].t_ms, messages[next - 1].t_ms);
    EXPECT_EQ(d["ts"], messages[keep].t_ms) << "the cut second is not published";
    EXPECT_EQ(d, expected) << "the same prices, books and spreads as the whole lines alone";
  }
}

TEST_F(Replay, MissingOrForeignRecordingIsAStartError) {
  const std::string foreign = path("foreign.gz");
  write_gz(foreign, "{\"something\":\"else\"}\n", false);
  for (const std::string& file : {path("missing.gz"), foreign}) {
    SCOPED_TRACE(file);
    qs::ServerOptions o = server_options();
    o.feed = qs::ServerOptions::Feed::replay;
    o.replay_path = file;
    qs::DashboardServer server(o);
    std::string error;
    EXPECT_FALSE(server.start(error));
    EXPECT_FALSE(error.empty());
  }
}

// A recording onto a file system that fills up (the file size limit stands
// in for it): stderr says so within two seconds, /api/feeds shows the
// recording failed, and the server goes on serving the live market.
TEST_F(Replay, ARecordingThatCannotBeWrittenIsReportedAndTheServerGoesOn) {
  ScriptedVenues venues(quorvane::test::unique_loopback());
  qs::ServerOptions o = server_options();
  o.feed = qs::ServerOptions::Feed::live;
  o.endpoints = venues.endpoints();
  o.record_path = path("full.gz");
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  const auto old_handler = signal(SIGXFSZ, SIG_IGN);
  testing::internal::CaptureStderr();
  qs::DashboardServer server(o);
  std::string error;
  ASSERT_TRUE(server.start(error)) << error;
  EXPECT_EQ(get(server, "/api/feeds")["recording"]["state"], "on");
  // Room for a little more than is there: the venues' messages compress well.
  ASSERT_TRUE(wait_for([&] { return std::filesystem::file_size(o.record_path) > 1024; }, 10s));
  rlimit small = old;
  small.rlim_cur = std::filesystem::file_size(o.record_path) + 512;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  Json feeds;
  const bool failed = wait_for(
      [&] {
        feeds = get(server, "/api/feeds");
        return feeds["recording"]["state"] == "failed";
      },
      20s);
  const auto failed_at = std::chrono::steady_clock::now();
  std::string log;
  wait_for(
      [&] {
        // Lines reach stderr as they are written; the capture is read at the end.
        return std::chrono::steady_clock::now() - failed_at > 2s;
      },
      3s);
  const Json d = dashboard(server);
  server.stop();
  log = testing::internal::GetCapturedStderr();
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, old_handler);
  ASSERT_TRUE(failed) << feeds.dump();
  EXPECT_NE(feeds["recording"]["error"].get<std::string>().find("cannot write the recording"),
            std::string::npos)
      << feeds.dump();
  EXPECT_NE(log.find("cannot write the recording " + path("full.gz")), std::string::npos) << log;
  EXPECT_TRUE(d.is_object() && d.contains("prices")) << "still serving";
}

// A replay keeps its store in memory unless --data-dir is given, and a given
// store that already holds the recording's seconds is refused: the live
// store's bytes never change.
TEST_F(Replay, AReplayNeverWritesIntoTheLiveStore) {
  constexpr std::int64_t kFirst = 1'751'328'000'000;
  const std::string recording = path("old.gz");
  {
    std::string error;
    auto w = store::RecordingWriter::create(recording, error);
    ASSERT_TRUE(w) << error;
    for (int i = 0; i < 5; ++i) w->write({kFirst + std::int64_t{i} * 1000, "publish", "tick", ""});
  }
  // The default folder's store ends before the recording (a replay would
  // add to it); another ends after its first second (a replay would be
  // dropped there, or rewrite its history).
  const auto xdg = dir_ / "xdg";
  const auto live = xdg / "quorvane-server";
  const auto newer = dir_ / "newer";
  for (const auto& [folder, from] : {std::pair{live, kFirst - 86'400'000}, std::pair{newer, kFirst + 2000}}) {
    store::StoreOptions so;
    so.dir = folder.string();
    std::string error;
    auto kept = store::Store::open(so, error);
    ASSERT_TRUE(kept) << error;
    for (int i = 0; i < 100; ++i) {
      store::Sample s;
      s.ts_ms = from + std::int64_t{i} * 1000;
      s.spread = {0.01, 0.02, 0.03};
      kept->add(s);
    }
  }
  const std::string before = quorvane::test::slurp(live / store::kFileName);
  const std::string newer_before = quorvane::test::slurp(newer / store::kFileName);
  ASSERT_FALSE(before.empty());
  ::setenv("XDG_DATA_HOME", xdg.c_str(), 1);
  const std::string host = quorvane::test::unique_loopback();
  auto args = [&](std::vector<std::string> more) {
    std::vector<std::string> a{"--token", kToken,   "--host",   host,      "--port",  "0",
                               "--feed",  "replay", "--replay", recording, "--speed", "0"};
    a.insert(a.end(), more.begin(), more.end());
    return a;
  };
  const struct {
    const char* name;
    std::vector<std::string> more;
    const char* refused;  // nullptr: runs
    std::string file;     // the store it runs on
  } cases[] = {
      {"without --data-dir", {}, nullptr, ":memory:"},
      {"a folder with newer seconds given",
       {"--data-dir", newer.string()},
       "as new as or newer than the recording's first",
       ""},
      {"an empty folder given",
       {"--data-dir", (dir_ / "replayed").string()},
       nullptr,
       (dir_ / "replayed" / store::kFileName).string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto parsed = qs::parse_options(args(c.more));
    ASSERT_EQ(parsed.action, qs::ParseResult::Action::run) << parsed.error;
    qs::DashboardServer server(parsed.options);
    std::string error;
    const bool started = server.start(error);
    if (c.refused) {
      EXPECT_FALSE(started);
      EXPECT_NE(error.find(c.refused), std::string::npos) << error;
    } else {
      ASSERT_TRUE(started) << error;
      EXPECT_EQ(get(server, "/api/feeds")["store"]["file"], c.file);
      wait_for([&] { return server.now_ms() == kFirst + 4000; }, 5s);
      server.stop();
    }
    EXPECT_TRUE(quorvane::test::slurp(live / store::kFileName) == before) << "the live store is untouched";
    EXPECT_TRUE(quorvane::test::slurp(newer / store::kFileName) == newer_before) << "the newer store too";
  }
  ::unsetenv("XDG_DATA_HOME");
}

// A recording with hostile times: a time before 1970, one past the year
// 9999 and one two minutes back are skipped with a line on stderr; a step
// back of seconds is fed at the time already reached; the replay ends at
// its last good second.
TEST_F(Replay, HostileTimesAreSkippedWithAMessage) {
  constexpr std::int64_t kFirst = 1'751'328'000'000;
  const std::string recording = path("hostile.gz");
  {
    std::string error;
    auto w = store::RecordingWriter::create(recording, error);
    ASSERT_TRUE(w) << error;
    for (const std::int64_t t :
         {kFirst, kFirst + 1000, std::int64_t{-5}, kFirst + 2000, store::kMaxRecordedMs + 1,
          kFirst + 2000 - 120'000, kFirst + 1500, kFirst + 3000}) {
      w->write({t, "publish", "tick", ""});
    }
  }
  qs::ServerOptions o = server_options();
  o.feed = qs::ServerOptions::Feed::replay;
  o.replay_path = recording;
  o.replay_speed = 0;
  testing::internal::CaptureStderr();
  std::int64_t reached = 0;
  {
    qs::DashboardServer server(o);
    std::string error;
    ASSERT_TRUE(server.start(error)) << error;
    wait_for([&] { return server.now_ms() == kFirst + 3000; }, 5s);
    std::this_thread::sleep_for(200ms);
    reached = server.now_ms();
  }
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(reached, kFirst + 3000);
  EXPECT_NE(log.find("a time out of range"), std::string::npos) << log;
  EXPECT_NE(log.find("more than a minute before the time reached"), std::string::npos) << log;
  EXPECT_NE(log.find("skipped 2 message(s) with times out of range, 1 far back"), std::string::npos) << log;
}

}  // namespace
