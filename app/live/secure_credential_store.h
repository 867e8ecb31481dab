#pragma once

#include <QObject>
#include <QString>
#include <qcorotask.h>

#include <optional>
#include <stdexcept>

namespace ostrel {

// The platform's encrypted key-value store could not be read or written. The
// text comes from the store and never carries the stored value.
class SecureStoreError : public std::runtime_error {
public:
    explicit SecureStoreError(const QString &message) : std::runtime_error(message.toStdString()) {}
};

// String values under string keys in an encrypted store. Every operation
// throws SecureStoreError on failure; a missing key is not a failure.
class SecureKeyValueStore {
public:
    virtual ~SecureKeyValueStore() = default;
    virtual QCoro::Task<std::optional<QString>> read(const QString &key) = 0;
    virtual QCoro::Task<> write(const QString &key, const QString &value) = 0;
    virtual QCoro::Task<> remove(const QString &key) = 0;
    // False when the platform's store cannot be reached at all (no keyring
    // service on the session bus): then nothing can have been saved in it.
    virtual QCoro::Task<bool> reachable() { co_return true; }
};

// The operating system's credential protection through QtKeychain: the Secret
// Service on Linux, the Credential Manager on Windows. Never falls back to a
// plain file.
class SecureCredentialStore final : public QObject, public SecureKeyValueStore {
    Q_OBJECT
public:
    static QString defaultService() { return QStringLiteral("Ostrel"); }

    explicit SecureCredentialStore(QString service = defaultService(), QObject *parent = nullptr);

    QString service() const { return _service; }

    QCoro::Task<std::optional<QString>> read(const QString &key) override;
    QCoro::Task<> write(const QString &key, const QString &value) override;
    QCoro::Task<> remove(const QString &key) override;
    QCoro::Task<bool> reachable() override;

private:
    QString _service;
};

} // namespace ostrel
