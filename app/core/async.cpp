/*
 * Bounds the wait for a task without a result: it runs detached and releases a latch on success or
 * failure, while the caller awaits that latch against the clock.
 */
#include "app/core/async.h"

namespace ostrel {

namespace detail {
QCoro::Task<> runInto(QCoro::Task<> task, Latch finished) {
    try {
        co_await task;
    } catch (...) {
        finished.release();
        // Rethrown so that runDetached() can log the failure under `what`.
        throw;
    }
    finished.release();
}
} // namespace detail

QCoro::Task<bool> finishWithin(Clock &clock, int timeoutMs, QCoro::Task<> task, const char *what) {
    Latch finished;
    runDetached(detail::runInto(std::move(task), finished), what);
    co_return co_await finished.wait(clock, timeoutMs);
}

} // namespace ostrel
