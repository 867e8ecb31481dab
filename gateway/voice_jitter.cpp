/*
 * Delays voice frames per listener: send() gives each frame a due time and queues it, and the
 * listener's timer calls _flush() to pass on what is due. Due times never decrease within a queue,
 * so its front is always the next to go.
 */
#include "gateway/voice_jitter.h"

namespace ostrel::gateway {

VoiceJitter::VoiceJitter(GatewayClock &clock, int maxMs, Send send, QObject *parent)
    : QObject(parent), _clock(clock), _maxMs(qMax(0, maxMs)), _send(std::move(send)),
      _random(QRandomGenerator::securelySeeded()) {}

VoiceJitter::~VoiceJitter() = default;

VoiceJitter::Queue &VoiceJitter::_queue(QObject *listener) {
    auto it = _queues.find(listener);
    if (it != _queues.end())
        return it->second;
    Queue &queue = _queues[listener];
    queue.timer = _clock.createTimer();
    connect(queue.timer.get(), &GatewayTimer::timeout, this, [this, listener] { _flush(listener); });
    // Queues are keyed by the raw pointer, so the entry must go when the listener does.
    connect(listener, &QObject::destroyed, this, [this, listener] { _queues.erase(listener); });
    return queue;
}

void VoiceJitter::send(QObject *listener, const QByteArray &message) {
    Queue &queue = _queue(listener);
    const qint64 now = _clock.elapsedMs();
    // A gap of exactly 1000 ms continues the stream; 1001 ms starts a new one.
    if (queue.lastArrivalMs < 0 || now - queue.lastArrivalMs > kStreamGapMs)
        queue.streamStartMs = now;
    queue.lastArrivalMs = now;
    const bool jittered = _streamJitterMs == 0 || now - queue.streamStartMs < _streamJitterMs;
    const qint64 delay = jittered ? qint64(_random.bounded(_maxMs + 1)) : 0;
    // A frame at 100 ms delayed by 80 is due at 180; the next, at 120 with a delay of 10, is
    // raised from 130 to 180 to keep the order.
    const qint64 due = qMax(queue.lastDueMs, now + delay);
    queue.lastDueMs = due;
    // Even an undelayed frame has to queue behind frames still held.
    if (queue.frames.empty() && due <= now)
        return _send(listener, message);
    queue.frames.push_back({due, message});
    if (!queue.timer->isActive())
        queue.timer->start(queue.frames.front().dueMs - now);
}

qsizetype VoiceJitter::pending(const QObject *listener) const {
    const auto it = _queues.find(listener);
    return it == _queues.end() ? 0 : qsizetype(it->second.frames.size());
}

void VoiceJitter::_flush(QObject *listener) {
    const auto it = _queues.find(listener);
    if (it == _queues.end())
        return;
    Queue &queue = it->second;
    const qint64 now = _clock.elapsedMs();
    while (!queue.frames.empty() && queue.frames.front().dueMs <= now) {
        const QByteArray message = std::move(queue.frames.front().message);
        // Popped before sending, so the queue is consistent if the callback reaches this object
        // again.
        queue.frames.pop_front();
        // The send may end the listener (and its queue): look it up again.
        _send(listener, message);
        if (_queues.find(listener) == _queues.end())
            return;
    }
    if (!queue.frames.empty())
        queue.timer->start(queue.frames.front().dueMs - now);
}

} // namespace ostrel::gateway
