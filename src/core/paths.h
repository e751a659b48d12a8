#pragma once
// Where the program keeps its state: the data folder `.quorvane` under the
// user's home directory (HOME), and the files in it.

#include <sys/types.h>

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

// The data folder holds webhook addresses (credentials) and logs of what the
// user trades: folders the program makes are 0700, its files 0600.
inline constexpr fs::perms PRIVATE_DIR_PERMS = fs::perms::owner_all;
inline constexpr fs::perms PRIVATE_FILE_PERMS = fs::perms::owner_read | fs::perms::owner_write;

// Like fs::create_directories, but each folder it makes is private. Folders
// that already exist are left as they are.
bool make_private_dirs(const fs::path& dir, std::error_code& ec);

// At start-up: makes the data folder if missing, and takes group and other
// rights off it and off everything in it (symbolic links are not followed).
void secure_data_dir();

// At start-up: removes the temporary files a writer killed mid-write left in
// the data folder ("<name>.tmp.<pid>.<n>" of a process that no longer runs).
// Files of a running process, and every other file, stay.
void remove_stale_temp_files();

// Where the data folder goes when there is neither HOME nor a password-database
// entry: $XDG_RUNTIME_DIR when it is a private folder of `uid`'s, else
// `temp_root`/quorvane-<uid>, made private, or a fresh private folder beside
// it when that one belongs to someone else or is not a plain folder.
fs::path fallback_home(const fs::path& temp_root, const char* runtime_dir, uid_t uid);

// Folder of the shipped data files (locales.json): beside the executable.
fs::path resources_dir();

}  // namespace quorvane
