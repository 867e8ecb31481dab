/*
 * Implements the real clock on top of QTimer and the standard clocks, and a coroutine delay that
 * works on whichever clock it is given. Timers come from createTimer(), and a SystemTimer passes
 * each QTimer time-out on as its own timeout() signal. delay() waits for that signal on a
 * single-shot timer.
 */
#include "app/core/clock.h"

#include <QDateTime>
#include <QTimer>
#include <qcorosignal.h>

#include <chrono>

namespace ostrel {
namespace {

class SystemTimer final : public ClockTimer {
public:
    explicit SystemTimer(QObject *parent) : ClockTimer(parent) {
        _timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&_timer, &QTimer::timeout, this, [this] {
            // Stopped before the signal goes out, so a handler sees an inactive timer and may
            // start it again without that start being undone here.
            if (_singleShot)
                _timer.stop();
            Q_EMIT timeout();
        });
    }
    // A negative interval counts as 0, which fires as soon as the event loop gets to it.
    void start(int intervalMs) override { _timer.start(qMax(0, intervalMs)); }
    void stop() override { _timer.stop(); }
    bool isActive() const override { return _timer.isActive(); }
    int interval() const override { return _timer.interval(); }
    int remainingTime() const override { return _timer.remainingTime(); }

private:
    QTimer _timer;
};

class SystemClock final : public Clock {
public:
    qint64 nowMs() const override { return QDateTime::currentMSecsSinceEpoch(); }
    qint64 monotonicMs() const override {
        // Time since boot, which never steps.
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    ClockTimer *createTimer(QObject *parent) override { return new SystemTimer(parent); }
};

} // namespace

Clock &Clock::system() {
    static SystemClock clock;
    return clock;
}

QCoro::Task<> delay(Clock &clock, int ms) {
    // deleteLater: the timer is still inside its own timeout emission when we resume.
    struct DeleteLater {
        void operator()(QObject *o) const { o->deleteLater(); }
    };
    // No parent owns this timer; the unique_ptr alone disposes of it.
    std::unique_ptr<ClockTimer, DeleteLater> timer(clock.createSingleShot(nullptr));
    timer->start(ms);
    co_await qCoro(timer.get(), &ClockTimer::timeout);
}

} // namespace ostrel
