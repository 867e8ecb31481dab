#include "gateway/gateway_clock.h"

#include <QElapsedTimer>

namespace ostrel::gateway {

namespace {

class SteadyClock final : public GatewayClock {
public:
    SteadyClock() { _started.start(); }
    qint64 elapsedMs() const override { return _started.elapsed(); }

private:
    QElapsedTimer _started;
};

} // namespace

GatewayClock &GatewayClock::steady() {
    static SteadyClock clock;
    return clock;
}

} // namespace ostrel::gateway
