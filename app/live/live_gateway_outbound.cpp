/*
 * Two guarded state changes: each returns at once when its condition is not met, and otherwise
 * finishes its side effects before calling _update.
 */
#include "app/live/live_gateway.h"

namespace ostrel {

void LiveGateway::toggleListenOnly() {
    if (!_snapshot.listenOnlyAvailable())
        return;
    if (_presence.toggleListenOnly(_snapshot.activeStation()))
        stopPtt();
    _update(_snapshot);
}

void LiveGateway::_clearPendingChannelJoin() {
    if (_snapshot.pendingChannelId().isEmpty())
        return;
    _channelJoin->stopJoinTimer();
    _update(_snapshot.copyWith({.pendingChannelId = QString()}));
}

} // namespace ostrel
