#include "app/live/live_playout_buffer.h"

#include <QPointer>

#include <algorithm>
#include <cmath>

namespace ostrel {

LivePlayoutBuffer::LivePlayoutBuffer(Clock &clock, Output output, Concealer concealer, QObject *parent)
    : QObject(parent), _clock(clock), _output(std::move(output)), _concealer(std::move(concealer)),
      _timer(clock.createSingleShot(this)) {
    connect(_timer, &ClockTimer::timeout, this, &LivePlayoutBuffer::_tick);
}

void LivePlayoutBuffer::push(Frame frame) {
    const qint64 now = _clock.monotonicMs();
    if (!_playing && _queue.empty()) {
        // A new talk spurt: places count from its first frame.
        _arrivals = 0;
        _offsets.clear();
    }
    const qint64 index = _arrivals++;
    _noteArrival(index, now);
    const bool quiet = _isQuiet(frame.pcm);
    _queue.push_back({std::move(frame), index, quiet});
    if (_playing)
        return;
    _playing = true;
    _behindTicks = 0;
    _concealedInARow = 0;
    _nextTickMs = std::max(now, _dueMs(_queue.front().index));
    _scheduleTick();
}

void LivePlayoutBuffer::reset() {
    ++_generation;
    _queue.clear();
    _offsets.clear();
    _arrivals = 0;
    _playing = false;
    _behindTicks = 0;
    _concealedInARow = 0;
    _timer->stop();
}

void LivePlayoutBuffer::_noteArrival(qint64 index, qint64 nowMs) {
    _offsets.push_back(nowMs - index * kFrameMs);
    if (_offsets.size() > size_t(kJitterWindowFrames))
        _offsets.pop_front();
    const auto [low, high] = std::minmax_element(_offsets.begin(), _offsets.end());
    _floorMs = *low;
    _marginMs = int(std::clamp<qint64>(*high - *low + kMinMarginMs, kMinMarginMs, kMaxMarginMs));
}

void LivePlayoutBuffer::_scheduleTick() {
    _timer->start(int(std::max<qint64>(0, _nextTickMs - _clock.monotonicMs())));
}

void LivePlayoutBuffer::_tick() {
    if (!_playing)
        return;
    const qint64 now = _clock.monotonicMs();
    // A stalled event loop does not make up its ticks in a rush.
    if (now - _nextTickMs > 3 * kFrameMs)
        _nextTickMs = now;
    // Lateness is measured at the tick's place, not when the timer got to run.
    const qint64 tickMs = _nextTickMs;
    _nextTickMs += kFrameMs;
    const auto lateness = [this, tickMs] { return tickMs - _dueMs(_queue.front().index); };

    // Audio queued up behind a late frame: a quiet frame gives up what is
    // too much, a voiced one only when it lasts, one frame per tick at most.
    int cutMs = 0;
    if (_queue.size() >= 2 && lateness() > kShortenFromMs) {
        const qint64 late = lateness();
        _behindTicks = late > kBehindMs ? _behindTicks + 1 : 0;
        if (_queue.front().quiet && late < kFrameMs) {
            cutMs = int(late);
        } else if (late > kBehindMs && (_queue.front().quiet || _behindTicks >= kForcedCatchUpTicks)) {
            _queue.pop_front();
            ++_dropped;
            if (_queue.front().quiet && lateness() > kShortenFromMs)
                cutMs = int(std::min<qint64>(lateness(), kFrameMs - 1));
        }
    } else {
        _behindTicks = 0;
    }

    if (_queue.empty()) {
        if (++_concealedInARow > kMaxConcealedFrames) {
            // The talker stopped: wait for the next spurt.
            _playing = false;
            return;
        }
        _conceal();
    } else if (lateness() < -kFrameMs / 2) {
        // The margin grew: the next frame plays a tick later.
        _conceal();
    } else {
        _concealedInARow = 0;
        Queued entry = std::move(_queue.front());
        _queue.pop_front();
        if (cutMs > 0) {
            entry.frame.pcm.chop(qsizetype(cutMs) * kFrameBytes / kFrameMs);
            _nextTickMs -= cutMs;
        }
        _release(entry);
    }
    if (_playing)
        _scheduleTick();
}

void LivePlayoutBuffer::_release(Queued &entry) {
    _playedSlot = ++_slot;
    _lastSequence = entry.frame.sequence;
    _lastStation = entry.frame.station;
    ++_played;
    _output(entry.frame);
}

void LivePlayoutBuffer::_conceal() {
    const quint64 slot = ++_slot;
    ++_concealed;
    if (!_concealer)
        return;
    const int generation = _generation;
    _concealer([self = QPointer<LivePlayoutBuffer>(this), slot, generation](QByteArray pcm) {
        // A stand-in that comes after the next real frame would play out of order.
        if (!self || generation != self->_generation || self->_playedSlot > slot || pcm.isEmpty())
            return;
        self->_playedSlot = slot;
        self->_output(Frame{self->_lastSequence, pcm, self->_lastStation});
    });
}

bool LivePlayoutBuffer::_isQuiet(const QByteArray &pcm) {
    const auto *samples = reinterpret_cast<const qint16 *>(pcm.constData());
    const qsizetype count = pcm.size() / 2;
    if (count == 0)
        return true;
    double sum = 0;
    for (qsizetype i = 0; i < count; ++i)
        sum += double(samples[i]) * samples[i];
    return std::sqrt(sum / double(count)) < kQuietRms;
}

} // namespace ostrel
