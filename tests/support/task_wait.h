#pragma once

#include <QEventLoop>
#include <QTimer>
#include <qcorotask.h>

#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>

namespace ostrel::test {

// Thrown by waitTask when the task did not finish in time.
class TaskWaitTimeout : public std::runtime_error {
public:
    TaskWaitTimeout() : std::runtime_error("The task did not finish in time") {}
};

namespace detail {
template <typename T> struct TaskWaitState {
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    std::exception_ptr error;
    bool done = false;
    QEventLoop loop;
};

template <typename T> QCoro::Task<> settleTask(QCoro::Task<T> task, std::shared_ptr<TaskWaitState<T>> state) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await task;
            state->value.emplace(true);
        } else {
            T value = co_await task;
            state->value.emplace(std::move(value));
        }
    } catch (...) {
        state->error = std::current_exception();
    }
    state->done = true;
    state->loop.quit();
}
} // namespace detail

// Runs the event loop until the task finishes and returns its result or rethrows
// its error (QCoro::waitFor would hang on an error). `guardMs` is a wall-clock
// safety net for a broken test, never a product time-out.
template <typename T> T waitTask(QCoro::Task<T> task, int guardMs = 15000) {
    auto state = std::make_shared<detail::TaskWaitState<T>>();
    detail::settleTask<T>(std::move(task), state);
    if (!state->done) {
        QTimer::singleShot(guardMs, &state->loop, [state] { state->loop.quit(); });
        state->loop.exec();
    }
    if (!state->done)
        throw TaskWaitTimeout();
    if (state->error)
        std::rethrow_exception(state->error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*state->value);
}

} // namespace ostrel::test
