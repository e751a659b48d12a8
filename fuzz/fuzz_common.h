#pragma once
// Shared set-up for the fuzz targets: a private temporary HOME, so that no
// target reads or writes the user's data folder, and the shipped locales.

#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "core/locales.h"
#include "core/paths.h"

namespace quorvane::fuzz {

inline void use_temp_home() {
  static const bool done = [] {
    const std::filesystem::path home =
        std::filesystem::temp_directory_path() / ("quorvane-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
    init_paths();
    return true;
  }();
  (void)done;
}

inline void write_bytes(const std::filesystem::path& p, std::string_view bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string_view as_text(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace quorvane::fuzz
