/*
 * Provides a real clock built on Qt's elapsed timer and event loop timers, and a manual one that
 * moves only when advance() is called. Callers own the timers they create. The manual clock keeps
 * weak pointers to its own, which is how advance() finds the ones that are due.
 */
#include "gateway/gateway_clock.h"

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <limits>

namespace ostrel::gateway {

namespace {

class SteadyTimer final : public GatewayTimer {
public:
    SteadyTimer() {
        _timer.setSingleShot(true);
        connect(&_timer, &QTimer::timeout, this, &GatewayTimer::timeout);
    }
    void start(qint64 intervalMs) override {
        // QTimer takes an int, so a negative interval becomes 0 and one beyond the int range is
        // cut to its maximum.
        _timer.start(int(std::clamp<qint64>(intervalMs, 0, std::numeric_limits<int>::max())));
    }
    void stop() override { _timer.stop(); }
    bool isActive() const override { return _timer.isActive(); }

private:
    QTimer _timer;
};

class SteadyClock final : public GatewayClock {
public:
    SteadyClock() { _started.start(); }
    qint64 elapsedMs() const override { return _started.elapsed(); }
    std::unique_ptr<GatewayTimer> createTimer() override { return std::make_unique<SteadyTimer>(); }

private:
    QElapsedTimer _started;
};

} // namespace

class ManualGatewayTimer final : public GatewayTimer {
public:
    explicit ManualGatewayTimer(ManualGatewayClock &clock) : _clock(clock) {}
    void start(qint64 intervalMs) override {
        _deadline = _clock._now + qMax<qint64>(0, intervalMs);
        _active = true;
    }
    void stop() override { _active = false; }
    bool isActive() const override { return _active; }

    ManualGatewayClock &_clock;
    qint64 _deadline = 0;
    bool _active = false;
};

GatewayClock &GatewayClock::steady() {
    static SteadyClock clock;
    return clock;
}

std::unique_ptr<GatewayTimer> ManualGatewayClock::createTimer() {
    auto timer = std::make_unique<ManualGatewayTimer>(*this);
    _timers.removeIf([](const QPointer<ManualGatewayTimer> &t) { return t.isNull(); });
    _timers.append(timer.get());
    return timer;
}

void ManualGatewayClock::advance(qint64 ms) {
    const qint64 target = _now + qMax<qint64>(0, ms);
    for (;;) {
        ManualGatewayTimer *due = nullptr;
        // Searched afresh after each timeout, because a slot may start, stop or destroy timers.
        // From 1000, advance(50) fires a deadline of 1020 before one of 1040, then ends at 1050.
        for (const auto &t : std::as_const(_timers)) {
            if (t && t->_active && t->_deadline <= target && (!due || t->_deadline < due->_deadline))
                due = t;
        }
        if (!due)
            break;
        _now = qMax(_now, due->_deadline);
        // Cleared before the signal, so that a slot which restarts the timer is not undone.
        due->_active = false;
        Q_EMIT due->timeout();
    }
    _now = target;
}

} // namespace ostrel::gateway
