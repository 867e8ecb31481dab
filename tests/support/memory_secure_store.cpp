/*
 * Serves reads, writes and removals from a map, after noting each one in `operations` through
 * _step(). That step runs before the map is touched, so a scripted failure leaves the values as
 * they were while the failed operation still shows in the log. reachable() is neither logged nor
 * counted.
 */
#include "tests/support/memory_secure_store.h"

#include <coroutine>

namespace ostrel::test {

QCoro::Task<bool> MemorySecureStore::reachable() {
    co_return reachableStore;
}

QCoro::Task<std::optional<QString>> MemorySecureStore::read(const QString &key) {
    // A coroutine keeps only the reference, not the string, so the key is copied before a
    // suspension could outlive it.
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

QCoro::Task<> MemorySecureStore::write(const QString &key, const QString &value) {
    const QString k = key, v = value;
    _step(QStringLiteral("write ") + k);
    values.insert(k, v);
    co_return;
}

QCoro::Task<> MemorySecureStore::remove(const QString &key) {
    const QString k = key;
    _step(QStringLiteral("remove ") + k);
    values.remove(k);
    co_return;
}

void MemorySecureStore::_step(const QString &operation) {
    operations.append(operation);
    // Equality makes one operation fail, not all later ones: with 2, the second throws and the
    // third goes through.
    if (failOnOperation > 0 && operations.size() == failOnOperation)
        throw SecureStoreError(QStringLiteral("Scripted secure store failure"));
}

} // namespace ostrel::test
