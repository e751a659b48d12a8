// fake_venues ADDRESS: the four scripted fake venues on ADDRESS, for trying a
// --feed live server by hand. Prints the server's --endpoint arguments on one
// line and runs until SIGINT or SIGTERM.

#include <pthread.h>

#include <csignal>
#include <iostream>
#include <string>

#include "scripted_venues.hpp"

int main(int argc, char** argv) {
  const std::string address = argc > 1 ? argv[1] : "127.0.0.1";
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  quorvane::test::ScriptedVenues venues(address);
  std::string line;
  for (const auto& arg : venues.endpoint_args()) line += (line.empty() ? "" : " ") + arg;
  std::cout << line << std::endl;
  int sig = 0;
  sigwait(&stop, &sig);
  return 0;
}
