#include "app/live/live_receive_trigger.h"

namespace ostrel {

LiveReceiveTrigger::LiveReceiveTrigger(Clock &clock, QObject *parent)
    : QObject(parent), _clock(clock), _voxAttackTimer(clock.createSingleShot(this)),
      _voxReleaseTimer(clock.createSingleShot(this)) {}

bool LiveReceiveTrigger::setReceiveTrigger(const QString &trigger) {
    if (trigger != QLatin1String("manual") && trigger != QLatin1String("vox") &&
        trigger != QLatin1String("cos"))
        return false;
    if (trigger != _receiveTrigger)
        cancelVoxTimers();
    _receiveTrigger = trigger;
    return true;
}

void LiveReceiveTrigger::setVoxAntiTripMs(int ms) {
    _voxAntiTripMs = qBound(0, ms, kMaxAntiTripMs);
}

void LiveReceiveTrigger::holdOffAfterFailure() {
    _voxHoldOffUntil = qMax(_voxHoldOffUntil, _clock.monotonicMs() + qMax(_voxAntiTripMs, kFailureHoldOffMs));
}

void LiveReceiveTrigger::followReception(bool wasReceiving, bool receiving) {
    if (!isVox())
        return;
    if (wasReceiving && !receiving)
        _voxAntiTripUntil = _clock.monotonicMs() + _voxAntiTripMs;
    if (receiving)
        cancelVoxTimers();
}

void LiveReceiveTrigger::cancelVoxTimers() {
    _voxAttackTimer->stop();
    _voxReleaseTimer->stop();
}

bool LiveReceiveTrigger::voxTimersActive() const {
    return _voxAttackTimer->isActive() || _voxReleaseTimer->isActive();
}

std::optional<bool> LiveReceiveTrigger::radioKeyFor(bool wasReceiving, bool receiving,
                                                    bool identificationOnAir) const {
    if (!_radioKeyedOnReceive || wasReceiving == receiving || identificationOnAir)
        return std::nullopt;
    return receiving;
}

} // namespace ostrel
