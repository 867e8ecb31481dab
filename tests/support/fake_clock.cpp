/*
 * Implements a clock whose time moves only when a test calls advance(). Timers hold an absolute
 * deadline on the monotonic time, and the clock keeps weak pointers to them, picks the earliest
 * due one, moves to its instant and fires it.
 */
#include "tests/support/fake_clock.h"

#include <limits>

namespace ostrel {

class FakeTimer final : public ClockTimer {
public:
    FakeTimer(FakeClock *clock, QObject *parent) : ClockTimer(parent), _clock(clock) {}
    void start(int intervalMs) override {
        _interval = qMax(0, intervalMs);
        _deadline = _clock->_monotonic + _interval;
        _active = true;
    }
    void stop() override { _active = false; }
    bool isActive() const override { return _active; }
    int interval() const override { return _interval; }
    int remainingTime() const override {
        return _active ? int(qMax<qint64>(0, _deadline - _clock->_monotonic)) : -1;
    }

    FakeClock *_clock;
    qint64 _deadline = 0;
    int _interval = 0;
    bool _active = false;

    // Updates the state before emitting, so a handler that calls start() or stop() has the last
    // word. A repeating timer moves on by at least 1 ms; with interval 0 it would otherwise stay
    // due and advance() would never end.
    void fire() {
        if (_singleShot)
            _active = false;
        else
            _deadline += qMax(1, _interval);
        Q_EMIT timeout();
    }
};

FakeClock::~FakeClock() = default;

ClockTimer *FakeClock::createTimer(QObject *parent) {
    auto *timer = new FakeTimer(this, parent);
    _timers.append(timer);
    return timer;
}

void FakeClock::advance(qint64 ms) {
    const qint64 target = _monotonic + qMax<qint64>(0, ms);
    // The wall time moves along with the time that passes.
    const auto moveTo = [this](qint64 monotonic) {
        const qint64 passed = qMax<qint64>(0, monotonic - _monotonic);
        _monotonic += passed;
        _now += passed;
    };
    // Searches anew after each timeout, because a handler may start, stop, create or delete
    // timers. With advance(200), a repeating 90 ms timer fires at 90 and 180. Equal deadlines fire
    // in order of creation.
    for (;;) {
        FakeTimer *due = nullptr;
        for (const auto &t : std::as_const(_timers)) {
            if (t && t->_active && t->_deadline <= target && (!due || t->_deadline < due->_deadline))
                due = t;
        }
        if (!due)
            break;
        moveTo(due->_deadline);
        due->fire();
    }
    moveTo(target);
    // Timers deleted by their owners leave null entries, dropped here.
    _timers.removeIf([](const QPointer<FakeTimer> &t) { return t.isNull(); });
}

int FakeClock::activeTimerCount() const {
    int count = 0;
    for (const auto &t : _timers)
        count += (t && t->_active) ? 1 : 0;
    return count;
}

qint64 FakeClock::nextDeadlineIn() const {
    qint64 best = std::numeric_limits<qint64>::max();
    for (const auto &t : _timers)
        if (t && t->_active)
            best = qMin(best, t->_deadline - _monotonic);
    return best == std::numeric_limits<qint64>::max() ? -1 : best;
}

} // namespace ostrel
