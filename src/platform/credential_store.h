#pragma once
// The remembered access token, kept in the user's protected credential store
// (Secret Service / KWallet through QtKeychain), never in a file of ours.

#include <memory>
#include <optional>
#include <string>

namespace quorvane::platform {

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // The stored token; nullopt when there is none or the store is unavailable.
  virtual std::optional<std::string> read_token() = 0;
  // False when the store is unavailable or refused; the caller carries on.
  virtual bool write_token(const std::string& token) = 0;
  virtual bool delete_token() = 0;
};

// The operating system's store. Fails fast (no wait, no attempt to start a
// service) when no keyring service is reachable.
class KeychainCredentialStore : public CredentialStore {
 public:
  std::optional<std::string> read_token() override;
  bool write_token(const std::string& token) override;
  bool delete_token() override;

  // Whether a keyring service can be reached on the session bus right now.
  static bool service_available();
};

// For tests: a store in memory that can also play "unavailable".
class MemoryCredentialStore : public CredentialStore {
 public:
  explicit MemoryCredentialStore(bool available = true) : available_(available) {}
  std::optional<std::string> read_token() override;
  bool write_token(const std::string& token) override;
  bool delete_token() override;

  void set_available(bool available) { available_ = available; }
  const std::optional<std::string>& stored() const { return token_; }

 private:
  bool available_;
  std::optional<std::string> token_;
};

// The store the program uses; tests replace it.
CredentialStore& credential_store();
void set_credential_store(std::unique_ptr<CredentialStore> store);

}  // namespace quorvane::platform
