#pragma once

#include "app/live/secure_credential_store.h"

#include <QList>
#include <QMap>
#include <QString>

namespace ostrel::test {

// An in-memory secure store for unit tests. `failOnOperation` makes the n-th
// operation (counted from 1) fail; `hangReads` makes reads never complete.
class MemorySecureStore : public SecureKeyValueStore {
public:
    QMap<QString, QString> values;
    QList<QString> operations; // "read key", "write key", "remove key"
    int failOnOperation = 0;
    bool hangReads = false;
    // False stands for a session without any keyring service.
    bool reachableStore = true;

    QCoro::Task<bool> reachable() override;
    QCoro::Task<std::optional<QString>> read(const QString &key) override;
    QCoro::Task<> write(const QString &key, const QString &value) override;
    QCoro::Task<> remove(const QString &key) override;

private:
    void _step(const QString &operation);
};

} // namespace ostrel::test
