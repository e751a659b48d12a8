#pragma once
// Writing a file whole: the bytes go to a temporary file beside the target,
// which is then renamed over it, so a reader or a crash never meets half a file.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace quorvane::platform {

struct AtomicWriteOptions {
  // The temporary file; empty for a name unique to this process and call.
  std::filesystem::path temp_path;
  bool create_folders = true;
  // Flush to disk before the rename; a file rewritten every second on the GUI
  // thread skips it, since the rename alone keeps readers from half a file.
  bool sync = true;
};

// Returns false (and fills `error`) on failure; the target is then unchanged.
bool write_file_atomic(const std::filesystem::path& target, std::string_view data,
                       const AtomicWriteOptions& options, std::string* error = nullptr);

// With the default options: missing parent folders are created.
bool write_file_atomic(const std::filesystem::path& target, std::string_view data,
                       std::string* error = nullptr);

// Test seam: called after the temporary file is complete and before the
// rename, with the temporary file's path. Empty by default.
void set_before_rename_hook(std::function<void(const std::filesystem::path&)> hook);

}  // namespace quorvane::platform
