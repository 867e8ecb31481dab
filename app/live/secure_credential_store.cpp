/*
 * Wraps QtKeychain's signal-based jobs as coroutines that read, write and remove one credential.
 * An operation builds a job with makeJob, suspends in run until the job has finished, then
 * inspects its error and either returns or throws through fail. With D-Bus support, reachable asks
 * the session bus whether a known keyring service is there.
 */
#include "app/live/secure_credential_store.h"

#include "app/core/latch.h"

#include <qt6keychain/keychain.h>

#ifdef OSTREL_HAS_DBUS
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#endif

#include <memory>

namespace ostrel {
namespace {

// Deletion waits for the event loop because the coroutine may resume from inside the job's own
// finished signal, where deleting the sender at once would be unsafe.
struct DeleteLater {
    void operator()(QObject *object) const { object->deleteLater(); }
};

template <typename JobType> using JobPtr = std::unique_ptr<JobType, DeleteLater>;

template <typename JobType> JobPtr<JobType> makeJob(const QString &service, const QString &key) {
    JobPtr<JobType> job(new JobType(service));
    // QtKeychain jobs delete themselves by default; JobPtr owns this one, and its error and data
    // are read after it finishes.
    job->setAutoDelete(false);
    // Without a keyring the job must fail rather than store the value as plain text.
    job->setInsecureFallback(false);
    job->setKey(key);
    return job;
}

// Starts the job and completes when it has finished. The connection is made
// before start() so that an early finish is not missed.
QCoro::Task<> run(QKeychain::Job *job) {
    Latch finished;
    finished.releaseOn(job, &QKeychain::Job::finished);
    job->start();
    co_await finished.wait();
}

[[noreturn]] void fail(const QKeychain::Job &job) {
    const QString detail = job.errorString().trimmed();
    throw SecureStoreError(detail.isEmpty() ? QStringLiteral("The secure store is not available") : detail);
}

#ifdef OSTREL_HAS_DBUS
// The bus names QtKeychain talks to on Linux: the Secret Service, or KWallet.
const QStringList keyringServices{QStringLiteral("org.freedesktop.secrets"),
                                  QStringLiteral("org.kde.kwalletd6"), QStringLiteral("org.kde.kwalletd5")};

// Takes its arguments by value since they must outlive the suspension. A failed call gives an
// empty list, which reachable treats as no service found.
QCoro::Task<QStringList> busNames(QDBusConnection bus, QString method) {
    QDBusPendingCallWatcher watcher(bus.interface()->asyncCall(method));
    Latch finished;
    finished.releaseOn(&watcher, &QDBusPendingCallWatcher::finished);
    if (!watcher.isFinished())
        co_await finished.wait();
    const QDBusPendingReply<QStringList> reply = watcher;
    co_return reply.isValid() ? reply.value() : QStringList();
}
#endif

} // namespace

SecureCredentialStore::SecureCredentialStore(QString service, QObject *parent)
    : QObject(parent), _service(std::move(service)) {}

QCoro::Task<std::optional<QString>> SecureCredentialStore::read(const QString &key) {
    auto job = makeJob<QKeychain::ReadPasswordJob>(_service, key);
    co_await run(job.get());
    // Tested before the general error check, so a missing key gives nullopt instead of an
    // exception.
    if (job->error() == QKeychain::EntryNotFound)
        co_return std::nullopt;
    if (job->error() != QKeychain::NoError)
        fail(*job);
    co_return job->textData();
}

QCoro::Task<> SecureCredentialStore::write(const QString &key, const QString &value) {
    auto job = makeJob<QKeychain::WritePasswordJob>(_service, key);
    job->setTextData(value);
    co_await run(job.get());
    if (job->error() != QKeychain::NoError)
        fail(*job);
}

QCoro::Task<> SecureCredentialStore::remove(const QString &key) {
    auto job = makeJob<QKeychain::DeletePasswordJob>(_service, key);
    co_await run(job.get());
    // Removing an absent key counts as success, so a repeated remove does not throw.
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
        fail(*job);
}

QCoro::Task<bool> SecureCredentialStore::reachable() {
#ifdef OSTREL_HAS_DBUS
    const QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        co_return false;
    const QString running = QStringLiteral("ListNames");
    const QString startable = QStringLiteral("ListActivatableNames");
    QCoro::Task<QStringList> listing = busNames(bus, running);
    const QStringList names = co_await listing;
    QCoro::Task<QStringList> listingStartable = busNames(bus, startable);
    const QStringList startableNames = co_await listingStartable;
    for (const QString &service : keyringServices) {
        // A service that is not running but can be activated is enough, as the bus starts it on
        // first use.
        if (names.contains(service) || startableNames.contains(service))
            co_return true;
    }
    co_return false;
#else
    // Nothing is probed here; an unavailable store shows up as SecureStoreError from the operation
    // itself.
    co_return true;
#endif
}

} // namespace ostrel
