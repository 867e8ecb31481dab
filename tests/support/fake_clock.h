#pragma once

#include "app/core/clock.h"

#include <QList>
#include <QPointer>

namespace ostrel {

// A manual clock: time moves only through advance(), which fires due timers in
// deadline order, each at its own instant. Timers run on the monotonic time,
// as real ones do; the wall time can also be stepped alone, as a time sync does.
class FakeClock final : public Clock {
public:
    static constexpr qint64 kMonotonicStartMs = 3'600'000;

    explicit FakeClock(qint64 startMs = 1'700'000'000'000LL) : _now(startMs) {}
    ~FakeClock() override;

    qint64 nowMs() const override { return _now; }
    qint64 monotonicMs() const override { return _monotonic; }
    ClockTimer *createTimer(QObject *parent) override;

    // Moves time forward by `ms`, firing every timer that falls due on the way.
    void advance(qint64 ms);
    // Sets the wall time forward (or back, when negative) without time passing.
    void stepWallClock(qint64 ms) { _now += ms; }
    // Timers currently running (for assertions about what is scheduled).
    int activeTimerCount() const;
    // Shortest remaining time among running timers; -1 when none.
    qint64 nextDeadlineIn() const;

private:
    friend class FakeTimer;
    qint64 _now;
    qint64 _monotonic = kMonotonicStartMs;
    QList<QPointer<class FakeTimer>> _timers;
};

} // namespace ostrel
