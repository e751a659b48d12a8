#include "core/paths.h"

#include <cstdlib>
#include <system_error>

namespace quorvane {

namespace {
fs::path g_data_dir;
fs::path g_settings_file;
fs::path g_signals_file;
bool g_initialised = false;

void ensure_init() {
  if (!g_initialised) init_paths();
}
}  // namespace

void init_paths() {
  const char* home = std::getenv("HOME");
  fs::path base = (home && *home) ? fs::path(home) : fs::current_path();
  g_data_dir = base / ".quorvane";
  g_settings_file = g_data_dir / "settings.json";
  g_signals_file = g_data_dir / "signals.json";
  g_initialised = true;
}

const fs::path& DATA_DIR() { ensure_init(); return g_data_dir; }
const fs::path& SETTINGS_FILE() { ensure_init(); return g_settings_file; }
const fs::path& SIGNALS_FILE() { ensure_init(); return g_signals_file; }
fs::path DEBUG_LOG_FILE() { return DATA_DIR() / "debug.log"; }
fs::path LIVE_DATA_FILE() { return DATA_DIR() / "live_data.json"; }

fs::path resources_dir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fs::current_path();
  return exe.parent_path();
}

}  // namespace quorvane
