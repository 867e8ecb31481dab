/*
 * Checks a trigger name before storing it, and turns a change in reception into a key state for
 * the radio.
 */
#include "app/live/live_receive_trigger.h"

namespace ostrel {

bool LiveReceiveTrigger::setReceiveTrigger(const QString &trigger) {
    if (trigger != QLatin1String("manual") && trigger != QLatin1String("vox") &&
        trigger != QLatin1String("cos"))
        return false;
    _receiveTrigger = trigger;
    return true;
}

std::optional<bool> LiveReceiveTrigger::radioKeyFor(bool wasReceiving, bool receiving,
                                                    bool identificationOnAir) const {
    // Only a change yields a state: false to true gives true, true to true gives nullopt.
    if (!_radioKeyedOnReceive || wasReceiving == receiving || identificationOnAir)
        return std::nullopt;
    return receiving;
}

} // namespace ostrel
