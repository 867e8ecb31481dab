#include "app/core/storage_queue.h"

#include <QPointer>

namespace ostrel {

void StorageTicket::finish() {
    if (_done)
        return;
    _done = true;
    Q_EMIT finished();
}

QCoro::Task<> awaitTicket(std::shared_ptr<StorageTicket> ticket) {
    // The queued signal connection is made only when we suspend, so check first.
    if (!ticket->isDone())
        co_await qCoro(ticket.get(), &StorageTicket::finished);
}

StorageQueue::~StorageQueue() {
    auto pending = std::move(_pending);
    _pending.clear();
    for (auto &job : pending)
        job.cancel();
}

std::shared_ptr<StorageTicket> StorageQueue::mark() {
    auto ticket = std::make_shared<StorageTicket>();
    enqueue(Job{[ticket]() -> QCoro::Task<> {
                    ticket->finish();
                    co_return;
                },
                [ticket] { ticket->finish(); }});
    return ticket;
}

void StorageQueue::enqueue(Job job) {
    _pending.push_back(std::move(job));
    if (!_running)
        pump();
}

QCoro::Task<> StorageQueue::pump() {
    _running = true;
    QPointer<StorageQueue> self(this);
    while (!_pending.empty()) {
        // The job stays in this frame while it runs: its captures must outlive it.
        Job job = std::move(_pending.front());
        _pending.pop_front();
        co_await job.run();
        if (!self)
            co_return;
    }
    _running = false;
}

} // namespace ostrel
