#pragma once

#include <QtGlobal>

namespace ostrel::gateway {

// Monotonic time for the gateway's own limits (sign-in guard, request rates):
// it never steps with the wall clock, and tests move a ManualGatewayClock
// instead of waiting.
class GatewayClock {
public:
    virtual ~GatewayClock() = default;
    virtual qint64 elapsedMs() const = 0;

    // The process-wide steady clock.
    static GatewayClock &steady();
};

class ManualGatewayClock final : public GatewayClock {
public:
    qint64 elapsedMs() const override { return _now; }
    void advance(qint64 ms) { _now += ms; }

private:
    qint64 _now = 1'000'000;
};

} // namespace ostrel::gateway
