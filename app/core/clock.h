#pragma once

#include <QObject>
#include <QtGlobal>
#include <qcorotask.h>

#include <memory>

namespace ostrel {

// A timer whose clock can be real or simulated; tests advance a FakeClock
// instead of sleeping through product time-outs.
class ClockTimer : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~ClockTimer() override = default;

    // (Re)starts with the given interval; a running timer is restarted.
    virtual void start(int intervalMs) = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
    virtual int interval() const = 0;
    virtual int remainingTime() const = 0;

    void setSingleShot(bool singleShot) { _singleShot = singleShot; }
    bool isSingleShot() const { return _singleShot; }

Q_SIGNALS:
    void timeout();

protected:
    bool _singleShot = false;
};

class Clock {
public:
    virtual ~Clock() = default;
    // Milliseconds since the Unix epoch: for stamping records only, as a
    // time sync may step it either way.
    virtual qint64 nowMs() const = 0;
    // Milliseconds on a clock that only runs forward at a steady rate; only
    // differences mean anything. Elapsed time (leases, watchdogs, positions)
    // is measured on it. It counts from boot, so zero can stand for "never".
    virtual qint64 monotonicMs() const = 0;
    virtual ClockTimer *createTimer(QObject *parent) = 0;

    ClockTimer *createSingleShot(QObject *parent) {
        auto *timer = createTimer(parent);
        timer->setSingleShot(true);
        return timer;
    }

    // The process-wide system clock.
    static Clock &system();
};

// Completes after `ms` on the given clock. The timer dies with the coroutine frame.
QCoro::Task<> delay(Clock &clock, int ms);

class FakeClock;

} // namespace ostrel
