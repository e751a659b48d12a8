/*
 * Ties a process to the lifetime of an object: the constructor spawns it, alive() polls it without
 * blocking, and the destructor stops it. They share pid, where -1 means that nothing was started;
 * alive() is then false and the destructor does nothing.
 */
#pragma once
// A program the end-to-end tests start: its output goes to `log`; it gets the
// test's environment with `env_overrides` ("NAME=value") on top, and no D-Bus
// session. SIGTERM when the test ends, SIGKILL after 5 s.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace quorvane::test {

struct Child {
  pid_t pid = -1;
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& env_overrides,
        const std::filesystem::path& log) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      bool overridden = kv.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) == 0;
      // The prefix includes the '=', so overriding PATH leaves a variable such as PATH_EXTRA
      // alone. Each override therefore has to contain one.
      for (const auto& o : env_overrides)
        if (kv.rfind(o.substr(0, o.find('=') + 1), 0) == 0) overridden = true;
      if (!overridden) env.push_back(kv);
    }
    env.insert(env.end(), env_overrides.begin(), env_overrides.end());
    std::vector<char*> cargv, cenv;
    // These arrays only borrow the strings, so argv and env must not change until the spawn has
    // returned.
    for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);
    for (const auto& e : env) cenv.push_back(const_cast<char*>(e.c_str()));
    cenv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Standard output has to be opened first, because standard error is then made a copy of it.
    // Appending keeps what an earlier run wrote to the log.
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    // The first argument must be a path, as posix_spawn does not search PATH.
    if (posix_spawn(&pid, cargv[0], &fa, nullptr, cargv.data(), cenv.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  bool alive() const { return pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0; }
  ~Child() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      for (int i = 0; i < 50 && waitpid(pid, nullptr, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

}  // namespace quorvane::test
