#include "tests/support/event_barrier.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>

namespace ostrel::test {

void flushQueued(int turns) {
    for (int turn = 0; turn < turns; ++turn) {
        QEventLoop loop;
        // Posted events run in order: the marker comes after everything queued so far.
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        loop.exec();
    }
}

} // namespace ostrel::test
