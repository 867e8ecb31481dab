/*
 * Gives detached tasks a last catch: settle() awaits the task and turns an exception into a
 * warning in the gateway log.
 */
#include "app/core/unhandled_error.h"

#include "app/core/logging.h"

namespace ostrel {
namespace {

QCoro::Task<> settle(QCoro::Task<> task, const char *what) {
    try {
        co_await task;
    } catch (...) {
        reportUnhandledError(QString::fromUtf8(what), std::current_exception());
    }
}

} // namespace

void reportUnhandledError(const QString &what, std::exception_ptr error) {
    try {
        // Rethrowing is the way to get at the type behind an exception_ptr, which must not be null
        // here.
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        qCWarning(lcGateway).noquote() << what << "failed:" << QString::fromUtf8(e.what());
    } catch (...) {
        qCWarning(lcGateway).noquote() << what << "failed";
    }
}

void runDetached(QCoro::Task<> task, const char *what) {
    // The returned task is dropped, yet the coroutine runs on. Only the pointer `what` is kept, so
    // the text must outlive the task, as a literal does.
    settle(std::move(task), what);
}

} // namespace ostrel
