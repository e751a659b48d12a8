#include "store/recording.hpp"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>
#include <utility>

#include "feeds/feed_json.hpp"

namespace quorvane::server::store {
namespace {

using OJson = nlohmann::ordered_json;

static_assert(kMaxRecordingLine == feeds::kMaxMessageBytes, "a line is read as the venue decoder allows");

constexpr std::int64_t kFlushEveryMs = 1000;
constexpr std::size_t kReadChunk = std::size_t{64} * 1024;

std::int64_t steady_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    int extra = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xe0) == 0xc0) {
      extra = 1;
      cp = c & 0x1f;
    } else if ((c & 0xf0) == 0xe0) {
      extra = 2;
      cp = c & 0x0f;
    } else if ((c & 0xf8) == 0xf0) {
      extra = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + extra >= s.size()) return false;
    for (int k = 1; k <= extra; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3f);
    }
    // Overlong forms, surrogates and values past Unicode's end are not UTF-8.
    static constexpr std::uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[extra] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
    i += static_cast<std::size_t>(extra) + 1;
  }
  return true;
}

constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string to_base64(std::string_view in) {
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    const std::uint32_t v = (static_cast<unsigned char>(in[i]) << 16) |
                            (static_cast<unsigned char>(in[i + 1]) << 8) |
                            static_cast<unsigned char>(in[i + 2]);
    for (int k = 18; k >= 0; k -= 6) out += kB64[(v >> k) & 63];
  }
  if (i < in.size()) {
    std::uint32_t v = static_cast<unsigned char>(in[i]) << 16;
    if (i + 1 < in.size()) v |= static_cast<unsigned char>(in[i + 1]) << 8;
    out += kB64[(v >> 18) & 63];
    out += kB64[(v >> 12) & 63];
    out += i + 1 < in.size() ? kB64[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::optional<std::string> from_base64(std::string_view in) {
  if (in.size() % 4 != 0) return std::nullopt;
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  out.reserve(in.size() / 4 * 3);
  for (std::size_t i = 0; i < in.size(); i += 4) {
    const bool last = i + 4 == in.size();
    const int pad = last ? (in[i + 3] == '=') + (in[i + 2] == '=') : 0;
    if (pad == 1 && in[i + 2] == '=') return std::nullopt;
    std::uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      const int d = k >= 4 - pad ? 0 : value(in[i + k]);
      if (d < 0) return std::nullopt;
      v = (v << 6) | static_cast<std::uint32_t>(d);
    }
    out += static_cast<char>(v >> 16);
    if (pad < 2) out += static_cast<char>((v >> 8) & 0xff);
    if (pad < 1) out += static_cast<char>(v & 0xff);
  }
  return out;
}

}  // namespace

std::string encode_line(const RecordedMessage& m) {
  OJson j = {{"t", m.t_ms}, {"feed", valid_utf8(m.feed) ? m.feed : to_base64(m.feed)}};
  if (!m.event.empty()) j["event"] = valid_utf8(m.event) ? m.event : to_base64(m.event);
  if (!m.text.empty() || m.event.empty()) {
    if (valid_utf8(m.text)) {
      j["msg"] = m.text;
    } else {
      j["b64"] = to_base64(m.text);
    }
  }
  return j.dump();
}

std::optional<RecordedMessage> decode_line(std::string_view line, std::string* error) {
  auto fail = [error](const std::string& why) -> std::optional<RecordedMessage> {
    if (error) *error = why;
    return std::nullopt;
  };
  feeds::VJson j;
  std::string why;
  if (!feeds::decode(line, j, &why)) return fail(why);
  if (!j.is_object()) return fail("not an object");
  RecordedMessage m;
  const auto t = feeds::integer_at(j, "t");
  const std::string* feed = feeds::string_at(j, "feed");
  if (!t || !feed || feed->empty()) return fail("no time or feed");
  m.t_ms = *t;
  m.feed = *feed;
  if (const std::string* event = feeds::string_at(j, "event")) m.event = *event;
  if (const std::string* msg = feeds::string_at(j, "msg")) {
    m.text = *msg;
  } else if (const std::string* b64 = feeds::string_at(j, "b64")) {
    auto bytes = from_base64(*b64);
    if (!bytes) return fail("bad base64");
    m.text = std::move(*bytes);
  } else if (m.event.empty()) {
    return fail("a message without text");
  }
  return m;
}

RecordingWriter::RecordingWriter(void* gz, std::string path, Log log)
    : gz_(gz), path_(std::move(path)), log_(std::move(log)) {}

std::unique_ptr<RecordingWriter> RecordingWriter::create(const std::string& path, std::string& error,
                                                         Log log) {
  gzFile gz = gzopen(path.c_str(), "wb6");
  if (!gz) {
    error = "cannot write the recording " + path;
    return nullptr;
  }
  std::unique_ptr<RecordingWriter> w(new RecordingWriter(gz, path, {}));
  {
    std::lock_guard lock(w->mutex_);
    w->put(OJson{{"quorvane_recording", kRecordingVersion}}.dump() + "\n");
    w->sync();
    w->log_ = std::move(log);
  }
  if (!w->error_.empty()) {
    error = w->error_;
    return nullptr;
  }
  return w;
}

RecordingWriter::~RecordingWriter() {
  std::lock_guard lock(mutex_);
  const int rc = gzclose(static_cast<gzFile>(gz_));
  if (rc != Z_OK && error_.empty()) {
    failed(rc == Z_ERRNO ? std::strerror(errno) : "the end of the stream could not be written");
  }
}

void RecordingWriter::failed(const std::string& why) {
  if (!error_.empty()) return;
  error_ = "cannot write the recording " + path_ + ": " + why;
  const std::string line = error_ + "; recording stopped, the server goes on";
  if (log_) {
    log_(line);
  } else if (gz_) {
    std::fprintf(stderr, "quorvane-server: %s\n", line.c_str());
  }
}

void RecordingWriter::put(std::string_view bytes) {
  if (!error_.empty() || bytes.empty()) return;
  if (gzwrite(static_cast<gzFile>(gz_), bytes.data(), static_cast<unsigned>(bytes.size())) <= 0) {
    int code = 0;
    const char* why = gzerror(static_cast<gzFile>(gz_), &code);
    failed(code == Z_ERRNO ? std::strerror(errno) : why ? why : "write failed");
  }
}

void RecordingWriter::sync() {
  last_flush_ms_ = steady_ms();
  if (!error_.empty()) return;
  errno = 0;
  const int rc = gzflush(static_cast<gzFile>(gz_), Z_SYNC_FLUSH);
  if (rc != Z_OK) {
    int code = 0;
    const char* why = gzerror(static_cast<gzFile>(gz_), &code);
    failed(code == Z_ERRNO ? std::strerror(errno) : why ? why : "flush failed");
  }
}

void RecordingWriter::write(const RecordedMessage& m) {
  std::string line = encode_line(m);
  line += '\n';
  std::lock_guard lock(mutex_);
  put(line);
  if (steady_ms() - last_flush_ms_ >= kFlushEveryMs) sync();
}

void RecordingWriter::flush() {
  std::lock_guard lock(mutex_);
  sync();
}

std::string RecordingWriter::error() const {
  std::lock_guard lock(mutex_);
  return error_;
}

RecordingReader::RecordingReader(void* gz) : gz_(gz) {}

RecordingReader::~RecordingReader() { gzclose(static_cast<gzFile>(gz_)); }

std::unique_ptr<RecordingReader> RecordingReader::open(const std::string& path, std::string& error) {
  gzFile gz = gzopen(path.c_str(), "rb");
  if (!gz) {
    error = "cannot read the recording " + path;
    return nullptr;
  }
  gzbuffer(gz, 128 * 1024);
  std::unique_ptr<RecordingReader> r(new RecordingReader(gz));
  std::string first;
  feeds::VJson header;
  if (!r->read_line(first) || !feeds::decode(first, header) || !header.is_object() ||
      !feeds::integer_at(header, "quorvane_recording")) {
    error = path + " is not a quorvane-server recording";
    return nullptr;
  }
  if (*feeds::integer_at(header, "quorvane_recording") > kRecordingVersion) {
    error = path + " was recorded by a newer quorvane-server";
    return nullptr;
  }
  return r;
}

bool RecordingReader::read_line(std::string& line) {
  bool skipping = false;  // inside a line too long to keep
  while (true) {
    const auto nl = buffer_.find('\n', pos_);
    if (nl != std::string::npos) {
      if (skipping) {
        ++skipped_;
        skipping = false;
        pos_ = nl + 1;
        continue;
      }
      line.assign(buffer_, pos_, nl - pos_);
      pos_ = nl + 1;
      return true;
    }
    if (buffer_.size() - pos_ > kMaxRecordingLine) {
      skipping = true;
      buffer_.clear();
      pos_ = 0;
    }
    if (eof_) {
      // What is left has no line end: the writer was cut off mid-line.
      if (pos_ < buffer_.size() || skipping) truncated_ = true;
      buffer_.clear();
      pos_ = 0;
      return false;
    }
    if (pos_ > 0) {
      buffer_.erase(0, pos_);
      pos_ = 0;
    }
    const std::size_t old = buffer_.size();
    buffer_.resize(old + kReadChunk);
    const int n = gzread(static_cast<gzFile>(gz_), buffer_.data() + old, static_cast<unsigned>(kReadChunk));
    buffer_.resize(old + static_cast<std::size_t>(n > 0 ? n : 0));
    if (n <= 0) {
      eof_ = true;
      int code = Z_OK;
      gzerror(static_cast<gzFile>(gz_), &code);
      // A stream cut short (or damaged from some point on) ends where it breaks.
      if (n < 0 || code != Z_OK) truncated_ = true;
    }
  }
}

bool RecordingReader::next(RecordedMessage& out) {
  std::string line;
  while (read_line(line)) {
    if (auto m = decode_line(line)) {
      out = std::move(*m);
      return true;
    }
    ++skipped_;
  }
  return false;
}

ReplayTimes::Verdict ReplayTimes::check(std::int64_t t_ms, std::int64_t& at) {
  if (t_ms < 0 || t_ms > kMaxRecordedMs) return Verdict::out_of_range;
  if (now_ >= 0 && t_ms < now_ - kMaxBackwardsMs) return Verdict::backwards;
  now_ = std::max(now_, t_ms);
  at = now_;
  return Verdict::ok;
}

ReplayPacer::ReplayPacer(double speed, Sleep sleep, Clock clock)
    : speed_(speed >= 0 && speed <= kMaxSpeed ? speed : 0),
      sleep_(std::move(sleep)),
      clock_(std::move(clock)) {}

std::chrono::steady_clock::time_point ReplayPacer::now() const {
  return clock_ ? clock_() : std::chrono::steady_clock::now();
}

void ReplayPacer::wait_for(std::int64_t t_ms) {
  if (!(speed_ > 0)) return;
  const auto wall = now();
  if (!first_t_) {
    first_t_ = t_ms;
    first_wall_ = wall;
    return;
  }
  // In doubles and bounded (a century), so no recorded time can overflow it.
  const double due_ns =
      std::clamp((static_cast<double>(t_ms) - static_cast<double>(*first_t_)) * 1e6 / speed_, 0.0, 3.2e18);
  const auto due = std::chrono::nanoseconds(static_cast<std::int64_t>(due_ns));
  const auto wait = due - (wall - first_wall_);
  if (wait <= std::chrono::nanoseconds::zero()) return;
  if (sleep_) {
    sleep_(wait);
  } else {
    std::this_thread::sleep_for(wait);
  }
}

}  // namespace quorvane::server::store
