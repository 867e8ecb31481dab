/*
 * Runs queued coroutine jobs one at a time in arrival order. The first job put into an idle queue
 * starts a detached pump, which drains the queue; jobs added meanwhile just join the end.
 */
#include "app/core/storage_queue.h"

#include "app/core/unhandled_error.h"

#include <QPointer>

namespace ostrel {

StorageQueue::~StorageQueue() {
    // Moved out first, so code woken by a cancel finds the member queue already empty.
    auto pending = std::move(_pending);
    _pending.clear();
    for (auto &job : pending)
        job.cancel();
}

Latch StorageQueue::mark() {
    Latch done;
    enqueue(Job{[done]() -> QCoro::Task<> {
                    done.release();
                    co_return;
                },
                [done] { done.release(); }});
    return done;
}

void StorageQueue::enqueue(Job job) {
    _pending.push_back(std::move(job));
    if (!_running)
        runDetached(pump(), "The storage queue");
}

QCoro::Task<> StorageQueue::pump() {
    // Set before the first suspension, so enqueue() does not start a second pump.
    _running = true;
    QPointer<StorageQueue> self(this);
    while (!_pending.empty()) {
        // The job stays in this frame while it runs: its captures must outlive it.
        Job job = std::move(_pending.front());
        _pending.pop_front();
        co_await job.run();
        // The queue may have been destroyed during the job; no member may be touched after that.
        if (!self)
            co_return;
    }
    _running = false;
}

} // namespace ostrel
