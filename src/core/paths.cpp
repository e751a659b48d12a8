#include "core/paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <system_error>
#include <vector>

namespace quorvane {

namespace {
fs::path g_data_dir;
fs::path g_settings_file;
fs::path g_signals_file;
bool g_initialised = false;

void ensure_init() {
  if (!g_initialised) init_paths();
}

// HOME, or the user's home from the password database when HOME is unset or
// empty, else a private folder of this user's; never the current directory,
// which may be anywhere.
fs::path home_dir() {
  if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home);
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
      *found->pw_dir)
    return fs::path(found->pw_dir);
  std::error_code ec;
  const fs::path tmp = fs::temp_directory_path(ec);
  return fallback_home(ec ? fs::path("/tmp") : tmp, std::getenv("XDG_RUNTIME_DIR"), ::getuid());
}

// A folder that is ours alone: a real folder (not a link), owned by `uid`,
// with no rights for anyone else once we have taken them off.
bool own_private_dir(const fs::path& dir, uid_t uid, bool tighten) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != uid) return false;
  if ((st.st_mode & 077) == 0) return true;
  return tighten && ::chmod(dir.c_str(), 0700) == 0;
}
}  // namespace

fs::path fallback_home(const fs::path& temp_root, const char* runtime_dir, uid_t uid) {
  if (runtime_dir && *runtime_dir == '/' && own_private_dir(runtime_dir, uid, false)) return runtime_dir;
  const std::string name = "quorvane-" + std::to_string(uid);
  const fs::path dir = temp_root / name;
  if (::mkdir(dir.c_str(), 0700) == 0 || (errno == EEXIST && own_private_dir(dir, uid, true))) return dir;
  // Someone else made it (or it is a link): never use it; a new folder of
  // our own instead, which nobody can have made before us.
  std::string pattern = (temp_root / (name + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data())) return pattern;
  return "/nonexistent";
}

void init_paths() {
  g_data_dir = home_dir() / ".quorvane";
  g_settings_file = g_data_dir / "settings.json";
  g_signals_file = g_data_dir / "signals.json";
  g_initialised = true;
}

bool make_private_dirs(const fs::path& dir, std::error_code& ec) {
  ec.clear();
  if (dir.empty() || fs::is_directory(dir, ec)) return !ec;
  if (dir.has_parent_path() && dir.parent_path() != dir && !make_private_dirs(dir.parent_path(), ec))
    return false;
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    ec = std::error_code(errno, std::generic_category());
    return false;
  }
  ec.clear();
  return true;
}

void secure_data_dir() {
  std::error_code ec;
  const fs::path& dir = DATA_DIR();
  if (!make_private_dirs(dir, ec)) return;
  const fs::perms wide = fs::perms::group_all | fs::perms::others_all;
  const auto tighten = [&](const fs::path& p, fs::file_status st) {
    if (fs::is_symlink(st) || (st.permissions() & wide) == fs::perms::none) return;
    std::error_code ignored;
    fs::permissions(p, wide, fs::perm_options::remove | fs::perm_options::nofollow, ignored);
  };
  tighten(dir, fs::symlink_status(dir, ec));
  for (fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec))
    tighten(it->path(), it->symlink_status(ec));
}

namespace {
// The writer's pid from "<name>.tmp.<pid>.<n>", or 0 when the name is not one.
pid_t temp_owner(const std::string& name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot + 1 == name.size()) return 0;
  const size_t pid_dot = name.rfind('.', dot - 1);
  if (pid_dot == std::string::npos || pid_dot + 1 == dot || pid_dot < 4) return 0;
  if (name.compare(pid_dot - 4, 4, ".tmp") != 0) return 0;
  const auto digits = [&name](size_t from, size_t to) {
    if (to - from > 9) return false;
    for (size_t i = from; i < to; ++i)
      if (name[i] < '0' || name[i] > '9') return false;
    return true;
  };
  if (!digits(pid_dot + 1, dot) || !digits(dot + 1, name.size())) return 0;
  return static_cast<pid_t>(std::stol(name.substr(pid_dot + 1, dot - pid_dot - 1)));
}
}  // namespace

void remove_stale_temp_files() {
  std::error_code ec;
  for (fs::directory_iterator it(DATA_DIR(), ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code st_ec;
    if (!it->is_regular_file(st_ec) || it->is_symlink(st_ec)) continue;
    const pid_t owner = temp_owner(it->path().filename().string());
    if (owner <= 0 || owner == ::getpid()) continue;
    // Gone is gone; a process we may not signal still runs.
    if (::kill(owner, 0) == 0 || errno != ESRCH) continue;
    std::error_code ignored;
    fs::remove(it->path(), ignored);
  }
}

const fs::path& DATA_DIR() {
  ensure_init();
  return g_data_dir;
}
const fs::path& SETTINGS_FILE() {
  ensure_init();
  return g_settings_file;
}
const fs::path& SIGNALS_FILE() {
  ensure_init();
  return g_signals_file;
}
fs::path DEBUG_LOG_FILE() { return DATA_DIR() / "debug.log"; }
fs::path LIVE_DATA_FILE() { return DATA_DIR() / "live_data.json"; }

// Shipped data sits beside the executable in a build tree and under
// <prefix>/share/quorvane once installed, whatever the prefix.
fs::path resources_dir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fs::current_path();
  fs::path beside = exe.parent_path();
  if (fs::exists(beside / "locales.json", ec)) return beside;
  fs::path installed = beside.parent_path() / QUORVANE_INSTALL_DATADIR / "quorvane";
  if (fs::exists(installed / "locales.json", ec)) return installed;
  return beside;
}

}  // namespace quorvane
