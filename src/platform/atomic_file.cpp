/*
 * Writes the bytes to a temporary file, syncs it if asked, closes it and renames it over the
 * target, so the target's name passes from old to new content in one step. The name counter and
 * the hook are shared by the whole process, the hook under a mutex.
 */
#include "platform/atomic_file.h"

#include "core/paths.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <unistd.h>

namespace quorvane::platform {

namespace fs = std::filesystem;

namespace {
std::mutex g_hook_mutex;
std::function<void(const fs::path&)> g_hook;
std::atomic<unsigned> g_counter{0};

bool fail(std::string* error, const std::string& what) {
  if (error) *error = what + ": " + std::strerror(errno);
  return false;
}
}  // namespace

void set_before_rename_hook(std::function<void(const fs::path&)> hook) {
  std::lock_guard lock(g_hook_mutex);
  g_hook = std::move(hook);
}

bool write_file_atomic(const fs::path& target, std::string_view data, std::string* error) {
  return write_file_atomic(target, data, AtomicWriteOptions{}, error);
}

bool write_file_atomic(const fs::path& target, std::string_view data, const AtomicWriteOptions& options,
                       std::string* error) {
  std::error_code ec;
  if (options.create_folders && target.has_parent_path()) {
    if (!make_private_dirs(target.parent_path(), ec)) {
      if (error) *error = "cannot create folder " + target.parent_path().string() + ": " + ec.message();
      return false;
    }
  }
  // Unique per process and call, so concurrent writers never share a temp file.
  fs::path tmp = options.temp_path;
  if (tmp.empty()) {
    tmp = target;
    // Target "a.json" in process 42 gives "a.json.tmp.42.0" on the first such call, in the same
    // folder as the target.
    tmp += ".tmp." + std::to_string(::getpid()) + "." + std::to_string(g_counter++);
  }

  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return fail(error, "cannot create " + tmp.string());
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      // close and unlink may change errno, which fail() reads for its message.
      int saved = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      errno = saved;
      return fail(error, "cannot write " + tmp.string());
    }
    // write may take fewer bytes than asked: 4 of 10 leaves 6 for the next round.
    p += n;
    left -= static_cast<size_t>(n);
  }
  if ((options.sync && ::fsync(fd) != 0) || ::close(fd) != 0) {
    int saved = errno;
    ::unlink(tmp.c_str());
    errno = saved;
    return fail(error, "cannot flush " + tmp.string());
  }
  {
    // The hook runs with the mutex held, so it must not call set_before_rename_hook or
    // write_file_atomic itself; either would lock the mutex again.
    std::lock_guard lock(g_hook_mutex);
    if (g_hook) g_hook(tmp);
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    int saved = errno;
    ::unlink(tmp.c_str());
    errno = saved;
    return fail(error, "cannot replace " + target.string());
  }
  return true;
}

}  // namespace quorvane::platform
