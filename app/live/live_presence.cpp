/*
 * Holds presence, mutes, listen-only choices and alert kinds as plain state that notifies nobody;
 * callers act on the returned values. A new manual busy choice reaches the status once
 * applyManualBusy runs.
 */
#include "app/live/live_presence.h"

#include "app/core/callsign.h"

namespace ostrel {

LivePresence::LivePresence() {
    _notificationKinds = {QStringLiteral("chat"), QStringLiteral("ptt_start"), QStringLiteral("ptt_queue"),
                          QStringLiteral("error")};
    _notificationOutputs = _notificationKinds;
}

bool LivePresence::applyManualBusy() {
    const QString status = _manualBusy ? QStringLiteral("busy") : QStringLiteral("available");
    if (status == _presenceStatus)
        return false;
    _presenceStatus = status;
    return true;
}

// Compares the callsign exactly as given, unlike the listen-only set, which is upper-cased on both
// sides. Callers must use the same spelling here and in setMuted.
bool LivePresence::isMuted(const QString &callsign) const {
    return _mutedStations.contains(callsign);
}

void LivePresence::setMuted(const QString &baseCallsign, bool muted) {
    if (muted)
        _mutedStations.insert(baseCallsign);
    else
        _mutedStations.remove(baseCallsign);
}

bool LivePresence::isListenOnly(const QString &activeStation) const {
    return isLinkOrRepeaterCallsign(activeStation) && _listenOnlyStations.contains(activeStation.toUpper());
}

bool LivePresence::toggleListenOnly(const QString &station) {
    const QString upper = station.toUpper();
    // remove() reports whether the entry was there, so one call both tests and clears it.
    if (_listenOnlyStations.remove(upper))
        return false;
    _listenOnlyStations.insert(upper);
    return true;
}

} // namespace ostrel
