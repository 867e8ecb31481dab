/*
 * Runs a task that nobody awaits and logs the exception it may end with.
 */
#include "app/screens/detached_task.h"

#include "app/live/logging.h"

#include <exception>

namespace ostrel {
namespace {

// The task lives in this coroutine's frame, but `what` is only a pointer and must outlive the
// task.
QCoro::Task<> settle(QCoro::Task<> task, const char *what) {
    try {
        co_await task;
    } catch (const std::exception &e) {
        qCWarning(lcGateway) << what << "failed:" << e.what();
    } catch (...) {
        qCWarning(lcGateway) << what << "failed";
    }
}

} // namespace

void runDetached(QCoro::Task<> task, const char *what) {
    settle(std::move(task), what);
}

} // namespace ostrel
