#pragma once

#include "app/core/latch.h"

#include <QObject>
#include <qcorotask.h>

#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>

namespace ostrel {

// Raised to callers whose operation never ran because its queue went away.
class StorageQueueStopped : public std::runtime_error {
public:
    StorageQueueStopped() : std::runtime_error("The storage queue was stopped") {}
};

// Serialises the disk work of one store: each operation starts when the one
// queued before it has finished, successfully or not, so a failed operation
// never blocks the queue. The caller receives the operation's own result or error.
class StorageQueue : public QObject {
    Q_OBJECT
public:
    explicit StorageQueue(QObject *parent = nullptr) : QObject(parent) {}
    ~StorageQueue() override;

    template <typename T> QCoro::Task<T> run(std::function<QCoro::Task<T>()> operation);

    // Released once everything queued so far has finished.
    Latch mark();

    bool isIdle() const { return !_running && _pending.empty(); }

private:
    struct Job {
        std::function<QCoro::Task<>()> run;
        std::function<void()> cancel;
    };
    void enqueue(Job job);
    QCoro::Task<> pump();

    std::deque<Job> _pending;
    bool _running = false;
};

template <typename T> QCoro::Task<T> StorageQueue::run(std::function<QCoro::Task<T>()> operation) {
    using Stored = std::conditional_t<std::is_void_v<T>, bool, T>;
    struct Outcome {
        std::optional<Stored> value;
        std::exception_ptr error;
    };
    Latch finished;
    auto outcome = std::make_shared<Outcome>();
    enqueue(Job{[operation = std::move(operation), finished, outcome]() -> QCoro::Task<> {
                    try {
                        if constexpr (std::is_void_v<T>) {
                            co_await operation();
                            outcome->value.emplace(true);
                        } else {
                            T value = co_await operation();
                            outcome->value.emplace(std::move(value));
                        }
                    } catch (...) {
                        outcome->error = std::current_exception();
                    }
                    finished.release();
                },
                [finished, outcome] {
                    outcome->error = std::make_exception_ptr(StorageQueueStopped());
                    finished.release();
                }});
    co_await finished.wait();
    if (outcome->error)
        std::rethrow_exception(outcome->error);
    if constexpr (!std::is_void_v<T>)
        co_return std::move(*outcome->value);
}

} // namespace ostrel
