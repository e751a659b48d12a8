// The server's recordings of venue messages: one line, and the whole input
// as a recording file (compressed or plain, whole or cut anywhere).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "store/recording.hpp"

namespace st = quorvane::server::store;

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
  std::string error;
  if (auto reader = st::RecordingReader::open(path, error)) {
    st::RecordedMessage m;
    for (int i = 0; i < 100000 && reader->next(m); ++i) {
    }
    (void)reader->truncated();
  }
  return 0;
}
