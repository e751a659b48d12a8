/*
 * Keeps one access token behind a replaceable store. The keychain store first checks that a
 * keyring service is reachable, then builds a QtKeychain job and runs it to its end, so callers
 * see a plain synchronous call; the memory store just holds an optional string. The program's
 * current store sits in a single slot, filled on first use unless one was set before.
 */
#include "platform/credential_store.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QEventLoop>
#include <QString>
#include <QStringList>
#include <cstdlib>

#include <qt6keychain/keychain.h>

namespace quorvane::platform {

namespace {
const QString kService = QStringLiteral("Quorvane");
const QString kKey = QStringLiteral("access_token");

std::unique_ptr<CredentialStore>& store_slot() {
  static std::unique_ptr<CredentialStore> store;
  return store;
}

// Runs a keychain job to its end on a local event loop.
template <typename JobT>
bool run_job(JobT& job) {
  // The event loop below needs an application object, so without one the job counts as failed.
  if (!QCoreApplication::instance()) return false;
  QEventLoop loop;
  QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
  job.start();
  // The calling thread's other events are still handled while this waits, so unrelated slots can
  // run before the function returns.
  loop.exec();
  return job.error() == QKeychain::NoError;
}
}  // namespace

bool KeychainCredentialStore::service_available() {
  // Without a session bus QtKeychain would try to autolaunch one and wait.
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!bus || !*bus) return false;
  QDBusConnection conn = QDBusConnection::sessionBus();
  if (!conn.isConnected() || !conn.interface()) return false;
  const QStringList names{QStringLiteral("org.freedesktop.secrets"), QStringLiteral("org.kde.kwalletd5"),
                          QStringLiteral("org.kde.kwalletd6"), QStringLiteral("org.kde.kwalletd")};
  for (const QString& name : names)
    if (conn.interface()->isServiceRegistered(name).value()) return true;
  // A keyring that the bus starts on demand counts as reachable.
  auto activatable = conn.interface()->activatableServiceNames();
  if (activatable.isValid())
    for (const QString& name : names)
      if (activatable.value().contains(name)) return true;
  return false;
}

std::optional<std::string> KeychainCredentialStore::read_token() {
  if (!service_available()) return std::nullopt;
  QKeychain::ReadPasswordJob job(kService);
  // The job lives on the stack and run_job reads its error after it has finished, so Qt must not
  // delete it.
  job.setAutoDelete(false);
  // Without this fallback QtKeychain reports an error instead of using unencrypted storage.
  job.setInsecureFallback(false);
  job.setKey(kKey);
  if (!run_job(job)) return std::nullopt;
  QString text = job.textData();
  // An empty stored text reads as no token, the same as a failed job.
  if (text.isEmpty()) return std::nullopt;
  return text.toStdString();
}

bool KeychainCredentialStore::write_token(const std::string& token) {
  if (!service_available()) return false;
  QKeychain::WritePasswordJob job(kService);
  job.setAutoDelete(false);
  job.setInsecureFallback(false);
  job.setKey(kKey);
  job.setTextData(QString::fromStdString(token));
  return run_job(job);
}

bool KeychainCredentialStore::delete_token() {
  if (!service_available()) return false;
  QKeychain::DeletePasswordJob job(kService);
  job.setAutoDelete(false);
  job.setInsecureFallback(false);
  job.setKey(kKey);
  return run_job(job);
}

std::optional<std::string> MemoryCredentialStore::read_token() {
  if (!available_) return std::nullopt;
  return token_;
}

bool MemoryCredentialStore::write_token(const std::string& token) {
  if (!available_) return false;
  token_ = token;
  return true;
}

// Succeeds even when no token is held; only an unavailable store gives false.
bool MemoryCredentialStore::delete_token() {
  if (!available_) return false;
  token_.reset();
  return true;
}

CredentialStore& credential_store() {
  auto& slot = store_slot();
  if (!slot) slot = std::make_unique<KeychainCredentialStore>();
  return *slot;
}

// The previous store is destroyed here, so references taken from credential_store() earlier become
// invalid. A null argument empties the slot, and the next credential_store() call makes a new
// keychain store.
void set_credential_store(std::unique_ptr<CredentialStore> store) { store_slot() = std::move(store); }

}  // namespace quorvane::platform
