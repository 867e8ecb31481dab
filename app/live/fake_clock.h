#pragma once

#include "app/live/clock.h"

#include <QList>
#include <QPointer>

namespace ostrel {

// A manual clock: time moves only through advance(), which fires due timers in
// deadline order, each at its own instant.
class FakeClock final : public Clock {
public:
    explicit FakeClock(qint64 startMs = 1'700'000'000'000LL) : _now(startMs) {}
    ~FakeClock() override;

    qint64 nowMs() const override { return _now; }
    ClockTimer *createTimer(QObject *parent) override;

    // Moves time forward by `ms`, firing every timer that falls due on the way.
    void advance(qint64 ms);
    // Timers currently running (for assertions about what is scheduled).
    int activeTimerCount() const;
    // Shortest remaining time among running timers; -1 when none.
    qint64 nextDeadlineIn() const;

private:
    friend class FakeTimer;
    qint64 _now;
    QList<QPointer<class FakeTimer>> _timers;
};

} // namespace ostrel
