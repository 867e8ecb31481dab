#pragma once

#include <qcorotask.h>

namespace ostrel {

// Lets a task run to its end without anyone awaiting it; a failure is logged.
void runDetached(QCoro::Task<> task, const char *what);

} // namespace ostrel
