#pragma once

#include <QString>
#include <qcorotask.h>

#include <exception>

namespace ostrel {

// The unhandled-error log: failures that no caller awaits end up here, under
// "Ostrel.gateway", instead of vanishing with their task.
void reportUnhandledError(const QString &what, std::exception_ptr error);

// Lets a task run to its end without anyone awaiting it; a failure goes to the
// unhandled-error log.
void runDetached(QCoro::Task<> task, const char *what);

} // namespace ostrel
