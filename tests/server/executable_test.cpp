// quorvane-server as a program: exit statuses, messages, the listening line.

#include <gtest/gtest.h>
#include "support/loopback.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Child {
  pid_t pid = -1;
  int out = -1;
  int err = -1;
};

// The servers started here keep their stores in a folder of this test
// process (through XDG_DATA_HOME, which they inherit), never the user's.
void use_private_data_home() {
  static const struct Folder {
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("quorvane-exe-test-" + std::to_string(::getpid()));
    Folder() { setenv("XDG_DATA_HOME", path.c_str(), 1); }
    ~Folder() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  } folder;
}

Child spawn(const std::vector<std::string>& args) {
  use_private_data_home();
  int out[2], err[2];
  EXPECT_EQ(pipe(out), 0);
  EXPECT_EQ(pipe(err), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]);
    close(err[0]);
    std::vector<char*> argv{const_cast<char*>(QUORVANE_SERVER_EXE)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(QUORVANE_SERVER_EXE, argv.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  return {pid, out[0], err[0]};
}

// Reads until end of file, or until `until` appears, or the deadline.
std::string read_from(int fd, std::chrono::seconds limit, const std::string& until = "") {
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[4096];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    if (!until.empty() && text.find(until) != std::string::npos) break;
  }
  return text;
}

int wait_exit(pid_t pid, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Outcome {
  int code;
  std::string out, err;
};

Outcome run(const std::vector<std::string>& args) {
  Child c = spawn(args);
  Outcome o;
  o.out = read_from(c.out, std::chrono::seconds(20));
  o.err = read_from(c.err, std::chrono::seconds(5));
  o.code = wait_exit(c.pid, std::chrono::seconds(20));
  close(c.out);
  close(c.err);
  return o;
}

// A listening socket on a free port of the given loopback address.
struct Occupied {
  int fd = -1;
  int port = 0;
  explicit Occupied(const char* host) {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, host, &a.sin_addr);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(listen(fd, 4), 0);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~Occupied() { close(fd); }
};

}  // namespace

TEST(ServerExecutable, ExitsWithAClearMessageOnBadStarts) {
  const std::string host = quorvane::test::unique_loopback();
  Occupied busy(host.c_str());
  const struct {
    std::vector<std::string> args;
    int code;
    bool on_stdout;
    std::string text;
  } cases[] = {
      {{"--help"}, 0, true, "Usage: quorvane-server"},
      {{"--token", "t", "--port", "x", "--help"}, 0, true, "--unauthorized-after"},
      {{}, 2, false, "--token"},
      {{"--token", "t", "--port", "eighty"}, 2, false, "invalid value 'eighty' for --port"},
      {{"--token", "t", "--bogus"}, 2, false, "unknown option '--bogus'"},
      {{"--token", "t", "--error-rate", "2"}, 2, false, "--error-rate"},
      {{"--token", "t", "--replay", "s.gz"}, 2, false, "--replay needs --feed replay"},
      {{"--token", "t", "--feed", "replay"}, 2, false, "--feed replay needs --replay FILE"},
      {{"--token", "t", "--host", host, "--port", std::to_string(busy.port), "--history-seconds", "60"},
       1,
       false,
       "already in use"},
      {{"--token", "t", "--host", "no such host", "--port", "0", "--history-seconds", "60"},
       1,
       false,
       "cannot listen"},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    const Outcome o = run(c.args);
    EXPECT_EQ(o.code, c.code) << o.err;
    EXPECT_NE((c.on_stdout ? o.out : o.err).find(c.text), std::string::npos) << o.out << o.err;
    if (c.code != 0) {
      EXPECT_TRUE(o.out.empty()) << o.out;
    }
  }
}

TEST(ServerExecutable, PrintsOneListeningLineAndStopsOnSigterm) {
  const std::string host = quorvane::test::unique_loopback();
  Child c = spawn({"--token", "s3cret-token", "--host", host, "--port", "0", "--history-seconds", "60"});
  const std::string out = read_from(c.out, std::chrono::seconds(20), "\n");
  EXPECT_EQ(out.rfind("quorvane-server listening on http://" + host + ":", 0), 0u) << out;
  kill(c.pid, SIGTERM);
  EXPECT_EQ(wait_exit(c.pid, std::chrono::seconds(10)), 0);
  const std::string err = read_from(c.err, std::chrono::seconds(2));
  EXPECT_EQ((out + err).find("s3cret"), std::string::npos) << "tokens are never printed";
  close(c.out);
  close(c.err);
}

TEST(ServerExecutable, WarnsOnStderrWhenTheTokenIsOnTheCommandLine) {
  // A private folder and a private file, as the demo makes them.
  char dir_template[] = "/tmp/quorvane-token-XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::filesystem::path dir = dir_template;
  const std::string file = (dir / "token").string();
  std::ofstream(file) << "f1le-token\n";
  ASSERT_EQ(chmod(file.c_str(), 0600), 0);

  const struct {
    std::vector<std::string> access;
    bool warned;
  } cases[] = {
      {{"--token", "s3cret-token"}, true},
      {{"--token-file", file}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.access.front());
    const std::string host = quorvane::test::unique_loopback();
    std::vector<std::string> args = c.access;
    args.insert(args.end(), {"--host", host, "--port", "0", "--history-seconds", "60"});
    Child child = spawn(args);
    const std::string out = read_from(child.out, std::chrono::seconds(20), "\n");
    EXPECT_NE(out.find("listening"), std::string::npos) << out;
    kill(child.pid, SIGTERM);
    EXPECT_EQ(wait_exit(child.pid, std::chrono::seconds(10)), 0);
    const std::string err = read_from(child.err, std::chrono::seconds(2));
    close(child.out);
    close(child.err);
    const bool warned =
        err.find("warning") != std::string::npos && err.find("--token-file") != std::string::npos;
    EXPECT_EQ(warned, c.warned) << err;
    EXPECT_EQ(err.find("s3cret"), std::string::npos) << "the warning does not repeat the token";
  }
  std::filesystem::remove_all(dir);
}
