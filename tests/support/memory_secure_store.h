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

    QCoro::Task<bool> reachable() override { co_return reachableStore; }

    QCoro::Task<std::optional<QString>> read(const QString &key) override {
        const QString k = key;
        _step(QStringLiteral("read ") + k);
        if (hangReads) {
            // Never resumed: stands for a store that does not answer.
            struct Never {
                bool await_ready() const noexcept { return false; }
                void await_suspend(std::coroutine_handle<>) const noexcept {}
                void await_resume() const noexcept {}
            };
            co_await Never{};
        }
        const auto it = values.constFind(k);
        co_return it == values.constEnd() ? std::nullopt : std::optional<QString>(*it);
    }
    QCoro::Task<> write(const QString &key, const QString &value) override {
        const QString k = key, v = value;
        _step(QStringLiteral("write ") + k);
        values.insert(k, v);
        co_return;
    }
    QCoro::Task<> remove(const QString &key) override {
        const QString k = key;
        _step(QStringLiteral("remove ") + k);
        values.remove(k);
        co_return;
    }

private:
    void _step(const QString &operation) {
        operations.append(operation);
        if (failOnOperation > 0 && operations.size() == failOnOperation)
            throw SecureStoreError(QStringLiteral("Scripted secure store failure"));
    }
};

} // namespace ostrel::test
