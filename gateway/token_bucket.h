#pragma once

#include "gateway/gateway_clock.h"

namespace ostrel::gateway {

// A rate limit: up to `capacity` tokens at once, refilled at `perSecond`.
class TokenBucket {
public:
    TokenBucket(const GatewayClock &clock, double capacity, double perSecond);

    // Takes the tokens when that many are left; otherwise takes nothing.
    bool take(double tokens = 1.0);
    double available() const;

private:
    const GatewayClock &_clock;
    double _capacity;
    double _perMs;
    mutable double _tokens;
    mutable qint64 _filledAt;
};

} // namespace ostrel::gateway
