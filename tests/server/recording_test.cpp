// Recordings of venue messages: the line format byte for byte, a round trip
// of every kind of message through the compressed file, files cut at any
// byte or by a killed writer, lines that are not messages, and the pacing of
// a replay.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "server_process.h"
#include "store/recording.hpp"

namespace st = quorvane::server::store;
namespace fs = std::filesystem;
using quorvane::test::slurp;
using quorvane::test::TempFolder;

namespace {

void spill(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

std::vector<st::RecordedMessage> sample_messages() {
  return {
      {1'765'000'000'000, "kraken", "open", ""},
      {1'765'000'000'123, "binance", "", R"({"stream":"btcusdt@ticker","data":{"c":"97000.10"}})"},
      {1'765'000'000'124, "bybit", "", "line one\nline \"two\"\t\\ \x01 end"},
      {1'765'000'000'200, "hyperliquid.meta", "", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\x88"},
      {1'765'000'000'201, "kraken", "", std::string("\xff\xfe not UTF-8 \xc3")},
      {1'765'000'000'202, "binance.snapshot", "", std::string("nul\0inside", 10)},
      {1'765'000'001'000, "tick", "tick", ""},
      {1'765'000'001'500, "kraken", "down", ""},
      {1'765'000'001'501, "bybit", "", ""},
  };
}

std::vector<st::RecordedMessage> read_all(const fs::path& p, bool* truncated = nullptr,
                                          std::size_t* skipped = nullptr) {
  std::string error;
  auto r = st::RecordingReader::open(p.string(), error);
  EXPECT_TRUE(r) << error;
  std::vector<st::RecordedMessage> out;
  if (!r) return out;
  st::RecordedMessage m;
  while (r->next(m)) out.push_back(m);
  if (truncated) *truncated = r->truncated();
  if (skipped) *skipped = r->skipped();
  return out;
}

void record(const fs::path& p, const std::vector<st::RecordedMessage>& messages) {
  std::string error;
  auto w = st::RecordingWriter::create(p.string(), error);
  ASSERT_TRUE(w) << error;
  for (const auto& m : messages) w->write(m);
  EXPECT_EQ(w->error(), "");
}

}  // namespace

TEST(Recording, LinesAreCompactJsonWithTheMessageExactlyOrInBase64) {
  const struct {
    st::RecordedMessage m;
    const char* line;
  } cases[] = {
      {{1'765'000'000'123, "binance", "", R"({"a":1})"},
       R"({"t":1765000000123,"feed":"binance","msg":"{\"a\":1}"})"},
      {{5, "kraken", "open", ""}, R"({"t":5,"feed":"kraken","event":"open"})"},
      {{6, "bybit", "", ""}, R"({"t":6,"feed":"bybit","msg":""})"},
      {{7, "kraken", "", std::string("\xff\x00\x41", 3)}, R"({"t":7,"feed":"kraken","b64":"/wBB"})"},
      {{8, "x", "", "tab\tnew\nline"}, R"({"t":8,"feed":"x","msg":"tab\tnew\nline"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(st::encode_line(c.m), c.line);
    const auto back = st::decode_line(c.line);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, c.m);
  }
}

TEST(Recording, EveryKindOfMessageComesBackFromTheFileExactly) {
  TempFolder tmp;
  const auto messages = sample_messages();
  record(tmp.path() / "session.jsonl.gz", messages);
  const std::string bytes = slurp(tmp.path() / "session.jsonl.gz");
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(bytes.substr(0, 2), "\x1f\x8b") << "gzip, so zcat shows it";
  bool truncated = true;
  std::size_t skipped = 1;
  EXPECT_EQ(read_all(tmp.path() / "session.jsonl.gz", &truncated, &skipped), messages);
  EXPECT_FALSE(truncated);
  EXPECT_EQ(skipped, 0u);
}

TEST(Recording, AFileCutAnywhereGivesItsWholeLinesInOrder) {
  TempFolder tmp;
  std::vector<st::RecordedMessage> messages;
  std::mt19937 rng(3);
  for (int i = 0; i < 400; ++i) {
    std::string text(rng() % 300, 'a');
    for (auto& c : text) c = static_cast<char>('a' + rng() % 26);
    messages.push_back({1'765'000'000'000 + std::int64_t{i} * 37, i % 2 ? "binance" : "kraken", "", text});
  }
  const fs::path whole = tmp.path() / "whole.gz";
  {
    std::string error;
    auto w = st::RecordingWriter::create(whole.string(), error);
    ASSERT_TRUE(w) << error;
    // Flushed now and then, as a writer does once a second.
    for (std::size_t i = 0; i < messages.size(); ++i) {
      w->write(messages[i]);
      if (i % 50 == 49) w->flush();
    }
  }
  const std::string bytes = slurp(whole);
  std::size_t previous = 0;
  for (std::size_t cut = 0; cut <= bytes.size(); cut += 97) {
    SCOPED_TRACE("cut at " + std::to_string(cut) + " of " + std::to_string(bytes.size()));
    spill(tmp.path() / "cut.gz", bytes.substr(0, cut));
    std::string error;
    auto r = st::RecordingReader::open((tmp.path() / "cut.gz").string(), error);
    if (!r) {
      EXPECT_NE(error.find("not a quorvane-server recording"), std::string::npos) << error;
      continue;  // cut before the first line was flushed
    }
    std::vector<st::RecordedMessage> got;
    st::RecordedMessage m;
    while (r->next(m)) got.push_back(m);
    ASSERT_LE(got.size(), messages.size());
    EXPECT_TRUE(std::equal(got.begin(), got.end(), messages.begin())) << "a prefix, in order";
    EXPECT_GE(got.size(), previous) << "a longer file never gives less";
    if (cut < bytes.size()) {
      EXPECT_TRUE(r->truncated());
    }
    previous = got.size();
  }
  EXPECT_GE(previous, 350u) << "cut near the end, only the last lines are lost";
}

TEST(Recording, AKilledWriterLeavesWhatItFlushed) {
  TempFolder tmp;
  const fs::path p = tmp.path() / "killed.gz";
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    std::string error;
    auto w = st::RecordingWriter::create(p.string(), error);
    for (int i = 0; i < 100; ++i) w->write({1000 + i, "binance", "", "message " + std::to_string(i)});
    w->flush();
    w->write({5000, "binance", "", "written, not yet flushed"});
    (void)!write(ready[1], "x", 1);
    pause();
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  close(ready[0]);
  close(ready[1]);

  bool truncated = false;
  const auto got = read_all(p, &truncated);
  ASSERT_EQ(got.size(), 100u);
  EXPECT_EQ(got.back(), (st::RecordedMessage{1099, "binance", "", "message 99"}));
  EXPECT_TRUE(truncated);
}

TEST(Recording, LinesThatAreNotMessagesAreSkippedAndCounted) {
  TempFolder tmp;
  const std::string good = st::encode_line({10, "kraken", "", "ok"});
  const struct {
    const char* name;
    std::string body;  // after the first line
    std::size_t messages, skipped;
    bool truncated;
  } cases[] = {
      {"garbage", "not json\n" + good + "\n", 1, 1, false},
      {"wrong fields",
       R"({"t":"soon","feed":"x","msg":"a"})"
       "\n"
       R"({"t":1,"msg":"a"})"
       "\n"
       R"({"t":1,"feed":"x"})"
       "\n" +
           good + "\n",
       1, 3, false},
      {"bad base64",
       R"({"t":1,"feed":"x","b64":"@@@@"})"
       "\n" +
           good + "\n",
       1, 1, false},
      {"deeply nested", std::string(5000, '[') + "\n" + good + "\n", 1, 1, false},
      {"too long", std::string(st::kMaxRecordingLine + 10, 'x') + "\n" + good + "\n", 1, 1, false},
      {"last line cut", good + "\n" + good.substr(0, 12), 1, 0, true},
      {"empty lines", "\n\n" + good + "\n", 1, 2, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Plain text reads as well as compressed: a hand-made recording in a bug report.
    spill(tmp.path() / "plain.jsonl", std::string(R"({"quorvane_recording":1})") + "\n" + c.body);
    bool truncated = false;
    std::size_t skipped = 0;
    const auto got = read_all(tmp.path() / "plain.jsonl", &truncated, &skipped);
    EXPECT_EQ(got.size(), c.messages);
    EXPECT_EQ(skipped, c.skipped);
    EXPECT_EQ(truncated, c.truncated);
  }
}

TEST(Recording, FilesThatAreNoRecordingAreRefused) {
  TempFolder tmp;
  const struct {
    const char* name;
    std::string bytes;
    const char* message;
  } cases[] = {
      {"empty", "", "not a quorvane-server recording"},
      {"other JSON lines", "{\"a\":1}\n", "not a quorvane-server recording"},
      {"newer", "{\"quorvane_recording\":2}\n", "newer quorvane-server"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    spill(tmp.path() / "f", c.bytes);
    std::string error;
    EXPECT_FALSE(st::RecordingReader::open((tmp.path() / "f").string(), error));
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
  std::string error;
  EXPECT_FALSE(st::RecordingReader::open((tmp.path() / "missing").string(), error));
  EXPECT_NE(error.find("cannot read"), std::string::npos) << error;
  EXPECT_FALSE(st::RecordingWriter::create((tmp.path() / "no" / "such" / "dir").string(), error));
  EXPECT_NE(error.find("cannot write"), std::string::npos) << error;
}

TEST(ReplayPacer, KeepsTheRecordedPaceTimesTheSpeed) {
  using std::chrono::milliseconds;
  // `late_ms`: how much later than asked each sleep ends, or the time a
  // message takes: the pace is kept from the first message on, not lost.
  const struct {
    double speed;
    std::vector<std::int64_t> times;
    std::int64_t late_ms;
    std::vector<std::int64_t> sleeps_ms;
  } cases[] = {
      {0, {0, 500, 1500, 9000}, 0, {}},
      {1, {100, 600, 1600, 1600, 1200, 2600}, 0, {500, 1000, 1000}},
      {2, {100, 600, 1600}, 0, {250, 500}},
      {0.5, {100, 600, 1600}, 0, {1000, 2000}},
      {1, {0, 500, 1000, 1500}, 100, {500, 400, 400}},
      {1, {0, 100, 200, 1000}, 150, {100, 750}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "speed " << c.speed << ", late " << c.late_ms << " ms");
    std::vector<std::int64_t> slept;
    std::chrono::steady_clock::time_point now{};
    st::ReplayPacer pacer(
        c.speed,
        [&](std::chrono::nanoseconds d) {
          slept.push_back(std::chrono::duration_cast<milliseconds>(d).count());
          now += d + milliseconds(c.late_ms);
        },
        [&] { return now; });
    for (const auto t : c.times) pacer.wait_for(t);
    EXPECT_EQ(slept, c.sleeps_ms);
  }
}

// A file system that fills up (the file size limit stands in for it): the
// failure is logged once, within the flush the server makes every second,
// and recording stops while the caller goes on.
TEST(Recording, AFullFileSystemIsReportedAndRecordingStops) {
  TempFolder tmp;
  const fs::path file = tmp.path() / "full.gz";
  std::vector<std::string> log;
  std::string error;
  auto w = st::RecordingWriter::create(file.string(), error,
                                       [&log](const std::string& line) { log.push_back(line); });
  ASSERT_TRUE(w) << error;
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  const auto old_handler = signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG instead
  rlimit small = old;
  small.rlim_cur = rlim_t{64} * 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  std::mt19937 rng(7);
  std::string noise(1000, ' ');
  bool failed_in_time = false;
  for (int second = 0; second < 400 && !failed_in_time; ++second) {
    for (auto& c : noise) c = static_cast<char>('a' + rng() % 26);  // incompressible enough
    w->write({1'765'000'000'000 + second, "binance", "", noise});
    w->flush();
    failed_in_time = !w->error().empty();
  }
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, old_handler);
  EXPECT_TRUE(failed_in_time) << "known at the flush after the write that failed";
  EXPECT_NE(w->error().find("cannot write the recording " + file.string()), std::string::npos) << w->error();
  for (int i = 0; i < 50; ++i) w->write({1'765'000'001'000 + i, "binance", "", noise});
  w->flush();
  w.reset();
  ASSERT_EQ(log.size(), 1u) << "one line, however many writes follow";
  EXPECT_NE(log[0].find("recording stopped"), std::string::npos) << log[0];
}

// Hostile times: out of range, far backwards, and speeds no one would ask
// for, with the pacer's arithmetic at the extremes of its types.
TEST(ReplayPacer, HostileTimesAndSpeedsNeitherOverflowNorStall) {
  const struct {
    std::int64_t t;
    st::ReplayTimes::Verdict verdict;
    std::int64_t at;
  } times[] = {
      {1'000'000, st::ReplayTimes::Verdict::ok, 1'000'000},
      {-1, st::ReplayTimes::Verdict::out_of_range, 0},
      {INT64_MIN, st::ReplayTimes::Verdict::out_of_range, 0},
      {INT64_MAX, st::ReplayTimes::Verdict::out_of_range, 0},
      {st::kMaxRecordedMs + 1, st::ReplayTimes::Verdict::out_of_range, 0},
      {1'000'000 - 60'000, st::ReplayTimes::Verdict::ok,
       1'000'000},  // a minute back: fed at the time reached
      {1'000'000 - 60'001, st::ReplayTimes::Verdict::backwards, 0},
      {2'000'000, st::ReplayTimes::Verdict::ok, 2'000'000},
      {st::kMaxRecordedMs, st::ReplayTimes::Verdict::ok, st::kMaxRecordedMs},
  };
  st::ReplayTimes clock;
  for (const auto& c : times) {
    SCOPED_TRACE(c.t);
    std::int64_t at = 0;
    EXPECT_EQ(clock.check(c.t, at), c.verdict);
    if (c.verdict == st::ReplayTimes::Verdict::ok) {
      EXPECT_EQ(at, c.at);
    }
  }

  const struct {
    double speed;
    std::vector<std::int64_t> times;
    bool sleeps;
  } cases[] = {
      {1, {INT64_MIN, INT64_MAX}, true},  // a bounded sleep, no overflow
      {1, {INT64_MAX, INT64_MIN}, false},
      {1e-300, {0, 1}, true},
      {1e9, {0, 1000}, false},  // beyond 1000: as fast as possible
      {-5, {0, 1000}, false},
      {std::numeric_limits<double>::quiet_NaN(), {0, 1000}, false},
      {std::numeric_limits<double>::infinity(), {0, 1000}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "speed " << c.speed);
    std::vector<std::chrono::nanoseconds> slept;
    std::chrono::steady_clock::time_point now{};
    st::ReplayPacer pacer(
        c.speed, [&](std::chrono::nanoseconds d) { slept.push_back(d); }, [&] { return now; });
    for (const auto t : c.times) pacer.wait_for(t);
    EXPECT_EQ(!slept.empty(), c.sleeps);
    for (const auto d : slept) EXPECT_GT(d.count(), 0);
  }
}
