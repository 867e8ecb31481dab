/*
 * Refills lazily: no timer runs, and each query first credits the time passed since the last one.
 */
#include "gateway/token_bucket.h"

#include <algorithm>

namespace ostrel::gateway {

TokenBucket::TokenBucket(const GatewayClock &clock, double capacity, double perSecond)
    : _clock(clock), _capacity(capacity), _perMs(perSecond / 1000.0), _tokens(capacity),
      _filledAt(clock.elapsedMs()) {}

double TokenBucket::available() const {
    const qint64 now = _clock.elapsedMs();
    if (now > _filledAt) {
        // At 5 tokens per second, 400 ms add 2 tokens, never beyond the capacity.
        _tokens = std::min(_capacity, _tokens + double(now - _filledAt) * _perMs);
        _filledAt = now;
    }
    return _tokens;
}

bool TokenBucket::take(double tokens) {
    if (available() < tokens)
        return false;
    _tokens -= tokens;
    return true;
}

} // namespace ostrel::gateway
