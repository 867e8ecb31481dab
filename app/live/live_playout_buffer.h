#pragma once

#include "app/core/clock.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <deque>
#include <functional>

namespace ostrel {

// Received voice on its way to the speakers. Frames reach this station
// unevenly (network, the talker's device, a ping on the same connection); the
// speakers take one every 20 ms. The buffer hands one on per 20 ms tick, a
// little after each frame is due, with a margin that follows the measured
// jitter; stands in for a frame that is late rather than letting the device
// run dry; and catches up when audio queues up behind a late one (quiet frames
// shortened or dropped at once, voiced ones dropped only when it lasts, one
// frame per tick at most), so the delay never creeps.
class LivePlayoutBuffer : public QObject {
    Q_OBJECT
public:
    static constexpr int kFrameMs = 20;
    static constexpr int kFrameBytes = 1920;
    // The least margin: the timer and the hand-over to the device need a few ms.
    static constexpr int kMinMarginMs = 6;
    // Stays below the 200 ms at which the device drops its whole queue.
    static constexpr int kMaxMarginMs = 140;
    // Jitter is measured over the last second.
    static constexpr int kJitterWindowFrames = 50;
    // Half a frame either side of its place is on time: dropping a frame that
    // is later than that brings the next in on time.
    static constexpr int kBehindMs = kFrameMs / 2;
    // A quiet frame is shortened by how late it is, down to this.
    static constexpr int kShortenFromMs = 2;
    // Behind this many ticks in a row, voiced frames are dropped too, not only quiet ones.
    static constexpr int kForcedCatchUpTicks = 25;
    // With nothing to play for this long the talk spurt has ended.
    static constexpr int kMaxConcealedFrames = 5;
    // A frame whose RMS is below this is quiet enough to drop unheard.
    static constexpr double kQuietRms = 300.0;

    struct Frame {
        int sequence = 0;
        QByteArray pcm;
        QString station; // base callsign of the talker
    };

    // Plays one frame.
    using Output = std::function<void(const Frame &frame)>;
    // Makes up a frame for one that is late; calls `done` (maybe later) with
    // 1920 bytes, or with nothing when it cannot.
    using Concealer = std::function<void(std::function<void(QByteArray)> done)>;

    LivePlayoutBuffer(Clock &clock, Output output, Concealer concealer, QObject *parent = nullptr);

    void push(Frame frame);
    // Drops everything queued and waits for the next talk spurt.
    void reset();

    bool isPlaying() const { return _playing; }
    int depth() const { return int(_queue.size()); }
    int marginMs() const { return _marginMs; }
    qint64 playedFrames() const { return _played; }
    qint64 concealedFrames() const { return _concealed; }
    qint64 droppedFrames() const { return _dropped; }

private:
    struct Queued {
        Frame frame;
        qint64 index = 0; // frames since the spurt began
        bool quiet = false;
    };

    void _tick();
    void _scheduleTick();
    void _release(Queued &entry);
    void _conceal();
    void _noteArrival(qint64 index, qint64 nowMs);
    qint64 _dueMs(qint64 index) const { return _floorMs + _marginMs + index * kFrameMs; }
    static bool _isQuiet(const QByteArray &pcm);

    Clock &_clock;
    Output _output;
    Concealer _concealer;
    ClockTimer *_timer = nullptr;

    std::deque<Queued> _queue;
    bool _playing = false;
    qint64 _nextTickMs = 0;
    qint64 _arrivals = 0; // frames pushed in this spurt
    // Arrival time less the frame's place in the spurt, over the jitter window:
    // the smallest is the undelayed path, the spread is the jitter.
    std::deque<qint64> _offsets;
    qint64 _floorMs = 0;
    int _marginMs = kMinMarginMs;
    int _behindTicks = 0;
    int _concealedInARow = 0;
    int _lastSequence = 0;
    QString _lastStation;
    quint64 _slot = 0;       // ticks handed to the output so far
    quint64 _playedSlot = 0; // the last slot that reached the output
    int _generation = 0;     // moves at reset; late concealments of an old spurt are dropped
    qint64 _played = 0;
    qint64 _concealed = 0;
    qint64 _dropped = 0;
};

} // namespace ostrel
