#include "app/live/secure_credential_store.h"

#include "app/live/storage_queue.h"

#include <qt6keychain/keychain.h>

#include <memory>

namespace ostrel {
namespace {

struct DeleteLater {
    void operator()(QObject *object) const { object->deleteLater(); }
};

template <typename JobType> using JobPtr = std::unique_ptr<JobType, DeleteLater>;

template <typename JobType> JobPtr<JobType> makeJob(const QString &service, const QString &key) {
    JobPtr<JobType> job(new JobType(service));
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->setKey(key);
    return job;
}

// Starts the job and completes when it has finished. The connection is made
// before start() so that an early finish is not missed.
QCoro::Task<> run(QKeychain::Job *job) {
    auto ticket = std::make_shared<StorageTicket>();
    QObject::connect(job, &QKeychain::Job::finished, ticket.get(), &StorageTicket::finish);
    job->start();
    co_await awaitTicket(ticket);
}

[[noreturn]] void fail(const QKeychain::Job &job) {
    const QString detail = job.errorString().trimmed();
    throw SecureStoreError(detail.isEmpty() ? QStringLiteral("The secure store is not available") : detail);
}

} // namespace

SecureCredentialStore::SecureCredentialStore(QString service, QObject *parent)
    : QObject(parent), _service(std::move(service)) {}

QCoro::Task<std::optional<QString>> SecureCredentialStore::read(const QString &key) {
    auto job = makeJob<QKeychain::ReadPasswordJob>(_service, key);
    co_await run(job.get());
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
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
        fail(*job);
}

} // namespace ostrel
