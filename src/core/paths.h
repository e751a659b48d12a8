#pragma once
// Where the program keeps its state: the data folder `.quorvane` under the
// user's home directory (HOME), and the files in it.

#include <filesystem>

namespace quorvane {

namespace fs = std::filesystem;

// Fixes the data folder from the home directory. Called once at start-up;
// tests call it again after pointing HOME at a temporary folder.
void init_paths();

const fs::path& DATA_DIR();
const fs::path& SETTINGS_FILE();
const fs::path& SIGNALS_FILE();
fs::path DEBUG_LOG_FILE();
fs::path LIVE_DATA_FILE();

// Folder of the shipped data files (locales.json): beside the executable.
fs::path resources_dir();

}  // namespace quorvane
