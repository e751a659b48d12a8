#pragma once
// Posts nobody waits for (webhook messages). They belong to the process, not
// to the window that fired them, so closing or replacing a window never
// blocks the GUI thread on a peer that does not answer; main() cancels and
// joins whatever is still under way just before the process ends, because a
// post left running into exit crashed in the TLS library's teardown.

#include <chrono>
#include <string>

namespace quorvane::net {

// Starts a POST of `json_body` on a thread of its own and forgets its
// outcome. False when no thread could be had or after finish_background_posts.
bool post_in_background(std::string url, std::string json_body, long connect_timeout_ms,
                        long answer_timeout_ms);

// Posts still under way.
int background_posts_running();

// Cancels the posts under way, refuses new ones and waits until they have
// ended, at most `bound`. True when none is left.
bool finish_background_posts(std::chrono::milliseconds bound);

}  // namespace quorvane::net
