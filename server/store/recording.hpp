#pragma once
// Recordings of a live session: every raw venue message, with the time it
// arrived, as gzip-compressed JSON lines, so a session seen live can be fed
// again through the same parsers and books, offline, in tests and in bug
// reports (`zcat FILE` shows it).
//
//   {"quorvane_recording":1}                         the first line
//   {"t":1765000000123,"feed":"binance","msg":"..."}  a message, exactly as received
//   {"t":1765000000456,"feed":"kraken","event":"open"}
//
// `t` is ms since the epoch; `feed` names the connection or request the
// message came from; `event` is absent for a message ("msg", or "b64" for
// bytes that are not UTF-8) and otherwise names what happened on the feed
// (a connection opened or dropped, a publishing tick), so a replay can repeat
// it at the same place. The writer flushes at least once a second: a process
// killed while recording loses at most the last second, and the reader stops
// at the last whole line of a cut file.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane::server::store {

struct RecordedMessage {
  std::int64_t t_ms = 0;
  std::string feed;
  std::string event;  // empty for a message
  std::string text;   // the message's bytes; empty for an event
  bool operator==(const RecordedMessage&) const = default;
};

inline constexpr int kRecordingVersion = 1;
// A line longer than this is skipped when read: far beyond any venue answer
// (the largest, Hyperliquid's universe with contexts, is ~150 KB).
inline constexpr std::size_t kMaxRecordingLine = 8u << 20;

// One message as a line, without the line end.
std::string encode_line(const RecordedMessage& m);
// A line back into its message; nothing, with the reason in `error`, for a
// line that is not one.
std::optional<RecordedMessage> decode_line(std::string_view line, std::string* error = nullptr);

class RecordingWriter {
 public:
  // One line when writing fails; stderr when unset.
  using Log = std::function<void(const std::string&)>;
  // Creates FILE, replacing one that is there. Nothing, with the reason in
  // `error`, when it cannot be written.
  static std::unique_ptr<RecordingWriter> create(const std::string& path, std::string& error, Log log = {});
  ~RecordingWriter();  // ends the stream properly
  RecordingWriter(const RecordingWriter&) = delete;
  RecordingWriter& operator=(const RecordingWriter&) = delete;

  // Appends one line; safe from any thread. The first failure (of a write,
  // a flush or the close) is logged and kept, and recording stops there.
  void write(const RecordedMessage& m);
  // Makes everything written so far readable from the file; the server calls
  // it every second, so a failure is known within that.
  void flush();
  // The first write failure, empty while there is none.
  std::string error() const;

 private:
  RecordingWriter(void* gz, std::string path, Log log);
  void put(std::string_view bytes);     // call with mutex_ held
  void sync();                          // call with mutex_ held
  void failed(const std::string& why);  // call with mutex_ held

  mutable std::mutex mutex_;
  void* gz_;  // gzFile
  std::string path_;
  Log log_;
  std::string error_;
  std::int64_t last_flush_ms_ = 0;
};

class RecordingReader {
 public:
  // Opens FILE and checks its first line. Nothing, with the reason in `error`,
  // for a file that cannot be read or is no recording.
  static std::unique_ptr<RecordingReader> open(const std::string& path, std::string& error);
  ~RecordingReader();
  RecordingReader(const RecordingReader&) = delete;
  RecordingReader& operator=(const RecordingReader&) = delete;

  // The next message; false at the end. A whole line that is not a message is
  // skipped and counted; the end of a cut file, mid-line or mid-stream, ends
  // the recording at its last whole line.
  bool next(RecordedMessage& out);
  // Whether the file ended before its stream did (the writer was killed).
  bool truncated() const { return truncated_; }
  std::size_t skipped() const { return skipped_; }

 private:
  explicit RecordingReader(void* gz);
  // The next whole line into `line`; false at the end of the data.
  bool read_line(std::string& line);

  void* gz_;  // gzFile
  std::string buffer_;
  std::size_t pos_ = 0;
  bool eof_ = false;
  bool truncated_ = false;
  std::size_t skipped_ = 0;
};

// Paces a replay: a message recorded at `t_ms` is let through when
// (t_ms - first t_ms) / speed has passed since the first one; speed 0 lets
// everything through at once. The time is read from the clock, so the time
// spent on messages and a sleep that overruns do not add up into a replay
// that falls behind. The sleep and the clock are injectable for tests.
// Times a replay accepts: ms since the epoch up to the year 9999.
inline constexpr std::int64_t kMaxRecordedMs = 253'402'300'799'000;
// How far a recording may step back in time; a message that far behind is
// skipped, a smaller step is fed at the time already reached.
inline constexpr std::int64_t kMaxBackwardsMs = 60'000;

// The replay's clock: never backwards, never out of range.
class ReplayTimes {
 public:
  enum class Verdict { ok, out_of_range, backwards };
  // The time to feed a message recorded at `t_ms` at, in `at`.
  Verdict check(std::int64_t t_ms, std::int64_t& at);
  std::int64_t now() const { return now_; }

 private:
  std::int64_t now_ = -1;
};

class ReplayPacer {
 public:
  using Sleep = std::function<void(std::chrono::nanoseconds)>;
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // Speeds are taken within 0..kMaxSpeed; anything else counts as 0.
  static constexpr double kMaxSpeed = 1000;
  explicit ReplayPacer(double speed, Sleep sleep = {}, Clock clock = {});
  void wait_for(std::int64_t t_ms);

 private:
  std::chrono::steady_clock::time_point now() const;

  double speed_;
  Sleep sleep_;
  Clock clock_;
  std::optional<std::int64_t> first_t_;
  std::chrono::steady_clock::time_point first_wall_;
};

}  // namespace quorvane::server::store
