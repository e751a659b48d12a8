/*
 * Takes the in-memory store through write, read, delete and a switched-off state, then times the
 * keychain store with no session bus address set.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <chrono>
#include <cstdlib>
#include <string>

#include "platform/credential_store.h"

using namespace quorvane::platform;

TEST(MemoryCredentialStore, StoresAndPlaysUnavailable) {
  MemoryCredentialStore store;
  EXPECT_FALSE(store.read_token().has_value());
  EXPECT_TRUE(store.write_token("tok"));
  EXPECT_EQ(store.read_token(), "tok");
  EXPECT_TRUE(store.delete_token());
  EXPECT_FALSE(store.read_token().has_value());
  store.set_available(false);
  EXPECT_FALSE(store.write_token("x"));
  EXPECT_FALSE(store.read_token().has_value());
}

// Without a session bus the real store must answer at once, not after a
// D-Bus time-out, and report failure so that the login carries on.
TEST(KeychainCredentialStore, NoKeyringServiceFailsFast) {
  // QCoreApplication keeps references to argc and argv, so both must outlive app.
  int argc = 1;
  char name[] = "test";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // Copied at once, since the pointer from getenv may not stay valid after unsetenv.
  std::string saved_value = saved ? saved : "";
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  KeychainCredentialStore store;
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(store.write_token("secret"));
  EXPECT_FALSE(store.read_token().has_value());
  EXPECT_FALSE(store.delete_token());
  // The two seconds cover all three calls together.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  // A variable that was unset stays unset instead of becoming empty.
  if (saved) setenv("DBUS_SESSION_BUS_ADDRESS", saved_value.c_str(), 1);
}
