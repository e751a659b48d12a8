// The process-wide owner of webhook posts, on its own: finishing it ends the
// process's life, so it gets a test program of its own.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "net/background_posts.h"
#include "support/loopback.h"
#include "support/test_servers.h"

using namespace quorvane;

// A receiver that takes the connection and never answers holds every post
// for its whole 8 s time-out; the end of main must not wait for that.
TEST(BackgroundPosts, FinishingCancelsPostsToASilentReceiverWithinItsBound) {
  const std::string host = test::unique_loopback();
  int port = 0;
  const int fd = test::bound_socket(host, &port);
  ASSERT_EQ(::listen(fd, 16), 0);  // connections complete in the kernel, never answered
  const std::string url = "http://" + host + ":" + std::to_string(port) + "/hook";
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(net::post_in_background(url, "{}", 8000, 8000));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(net::background_posts_running(), 3);

  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(net::finish_background_posts(std::chrono::milliseconds(1000)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
  EXPECT_EQ(net::background_posts_running(), 0);
  EXPECT_FALSE(net::post_in_background(url, "{}", 8000, 8000));  // the process is ending
  ::close(fd);
}
