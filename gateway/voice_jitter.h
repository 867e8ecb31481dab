#pragma once

#include "gateway/gateway_clock.h"

#include <QByteArray>
#include <QObject>
#include <QRandomGenerator>

#include <deque>
#include <functional>
#include <memory>
#include <unordered_map>

namespace ostrel::gateway {

// A test option that imitates a jittery network: each voice frame for a
// listener waits a random 0..maxMs before it goes out, and never overtakes an
// earlier frame for the same listener. A listener's queue ends with its object.
class VoiceJitter : public QObject {
    Q_OBJECT
public:
    using Send = std::function<void(QObject *listener, const QByteArray &message)>;

    VoiceJitter(GatewayClock &clock, int maxMs, Send send, QObject *parent = nullptr);
    ~VoiceJitter() override;

    int maxMs() const { return _maxMs; }
    // Jitter only the first `ms` of each stream of frames to a listener (a
    // stream ends after a second without frames), so a run shows how quickly
    // the listener recovers once the network calms down. 0: the whole stream.
    void setStreamJitterMs(qint64 ms) { _streamJitterMs = qMax<qint64>(0, ms); }
    static constexpr qint64 kStreamGapMs = 1000;
    // Seeds the delays, so a test can repeat a run.
    void seed(quint32 value) { _random.seed(value); }

    void send(QObject *listener, const QByteArray &message);
    // Frames still held for the listener.
    qsizetype pending(const QObject *listener) const;

private:
    struct Held {
        qint64 dueMs;
        QByteArray message;
    };
    struct Queue {
        std::deque<Held> frames;
        std::unique_ptr<GatewayTimer> timer;
        qint64 lastDueMs = 0;
        qint64 streamStartMs = -1;
        qint64 lastArrivalMs = -1;
    };

    Queue &_queue(QObject *listener);
    void _flush(QObject *listener);

    GatewayClock &_clock;
    const int _maxMs;
    qint64 _streamJitterMs = 0;
    Send _send;
    QRandomGenerator _random;
    std::unordered_map<const QObject *, Queue> _queues;
};

} // namespace ostrel::gateway
