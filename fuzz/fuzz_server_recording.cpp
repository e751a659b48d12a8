// The server's recordings of venue messages: one line, and the whole input
// as a recording file (compressed or plain, whole or cut anywhere), its
// times through the replay's clock and pacer (at a speed taken from the
// input) and into a memory store, as a replay feeds them.
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "store/recording.hpp"
#include "store/store.hpp"

namespace st = quorvane::server::store;

namespace {

st::Store& memory_store() {
  static auto store = [] {
    st::StoreOptions o;
    o.log = [](const std::string&) {};
    std::string error;
    auto s = st::Store::open(o, error);
    if (!s) std::abort();
    return s;
  }();
  return *store;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (const auto m = st::decode_line(bytes)) (void)st::encode_line(*m);

  static const std::string path =
      (std::filesystem::temp_directory_path() / ("quorvane-fuzz-recording-" + std::to_string(::getpid())))
          .string();
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  // Any double, NaN and infinities included, from the input's first bytes.
  double speed = 1;
  if (size >= sizeof speed) std::memcpy(&speed, data, sizeof speed);
  std::chrono::steady_clock::time_point now{};
  st::ReplayPacer pacer(
      speed, [&now](std::chrono::nanoseconds d) { now += d; }, [&now] { return now; });
  st::ReplayTimes times;
  std::string error;
  if (auto reader = st::RecordingReader::open(path, error)) {
    st::RecordedMessage m;
    for (int i = 0; i < 100000 && reader->next(m); ++i) {
      std::int64_t at = 0;
      if (times.check(m.t_ms, at) != st::ReplayTimes::Verdict::ok) continue;
      pacer.wait_for(at);
      // What the replay hands the store each second; times ahead of the
      // clock are refused there.
      st::Sample s;
      s.ts_ms = at;
      s.spread = {static_cast<double>(m.text.size()) * 1e-4, std::nullopt, -0.5};
      s.obi = {0.1, std::nullopt, std::nullopt};
      memory_store().add(s);
      memory_store().add_cvd(static_cast<int>(at % 4), at, static_cast<double>(m.feed.size()));
    }
    (void)reader->truncated();
  }
  (void)memory_store().history_body();
  return 0;
}
