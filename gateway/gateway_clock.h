#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QtGlobal>

#include <memory>

namespace ostrel::gateway {

// A one-shot timer on a GatewayClock; starting a running timer restarts it.
class GatewayTimer : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual void start(qint64 intervalMs) = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;

Q_SIGNALS:
    void timeout();
};

// Monotonic time for the gateway's own limits (sign-in guard, request rates,
// floor leases and the transmission limit): it never steps with the wall
// clock, and tests move a ManualGatewayClock instead of waiting.
class GatewayClock {
public:
    virtual ~GatewayClock() = default;
    virtual qint64 elapsedMs() const = 0;
    virtual std::unique_ptr<GatewayTimer> createTimer() = 0;

    // The process-wide steady clock.
    static GatewayClock &steady();
};

// Time moves only through advance(), which fires due timers in deadline order,
// each at its own instant.
class ManualGatewayClock final : public GatewayClock {
public:
    qint64 elapsedMs() const override { return _now; }
    std::unique_ptr<GatewayTimer> createTimer() override;
    void advance(qint64 ms);

private:
    friend class ManualGatewayTimer;
    qint64 _now = 1'000'000;
    QList<QPointer<class ManualGatewayTimer>> _timers;
};

} // namespace ostrel::gateway
