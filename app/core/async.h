#pragma once

#include "app/core/clock.h"
#include "app/core/latch.h"
#include "app/core/unhandled_error.h"

#include <qcorotask.h>

#include <memory>
#include <optional>

namespace ostrel {

// A one-shot result that one party completes and others wait for; completing
// twice keeps the first value. Copies share the result.
template <typename T> class LivePending {
public:
    bool isCompleted() const { return _state->done.isReleased(); }
    void complete(std::optional<T> value) {
        if (isCompleted())
            return;
        _state->value = std::move(value);
        _state->done.release();
    }
    // Nothing when the clock runs out first.
    QCoro::Task<std::optional<T>> wait(Clock &clock, int timeoutMs) const;

private:
    struct State {
        Latch done;
        std::optional<T> value;
    };
    std::shared_ptr<State> _state = std::make_shared<State>();
};

namespace detail {
template <typename T>
QCoro::Task<> runInto(QCoro::Task<T> task, std::shared_ptr<std::optional<T>> out, Latch finished) {
    // Released also when the task fails; the failure itself goes on to the log.
    try {
        *out = co_await task;
    } catch (...) {
        finished.release();
        throw;
    }
    finished.release();
}

QCoro::Task<> runInto(QCoro::Task<> task, Latch finished);
} // namespace detail

// The task's value, or nothing when it fails or the clock runs out first. The
// task itself keeps running after a time-out; its late result is dropped. A
// failure is logged as `what`.
template <typename T>
QCoro::Task<std::optional<T>> valueWithin(Clock &clock, int timeoutMs, QCoro::Task<T> task,
                                          const char *what = "A task given a time-out") {
    Latch finished;
    auto out = std::make_shared<std::optional<T>>();
    runDetached(detail::runInto(std::move(task), out, finished), what);
    const bool inTime = co_await finished.wait(clock, timeoutMs);
    co_return inTime ? *out : std::nullopt;
}

// True when the task finished (successfully or not) before the time-out. A
// failure is logged as `what`.
QCoro::Task<bool> finishWithin(Clock &clock, int timeoutMs, QCoro::Task<> task,
                               const char *what = "A task given a time-out");

template <typename T> QCoro::Task<std::optional<T>> LivePending<T>::wait(Clock &clock, int timeoutMs) const {
    auto state = _state;
    co_await state->done.wait(clock, timeoutMs);
    // A result that arrived after the time-out but before we resumed still counts.
    co_return state->done.isReleased() ? state->value : std::nullopt;
}

} // namespace ostrel
