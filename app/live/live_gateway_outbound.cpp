#include "app/live/live_gateway.h"

namespace ostrel {

void LiveGateway::toggleListenOnly() {
    if (!_snapshot.listenOnlyAvailable())
        return;
    const QString station = _snapshot.activeStation().toUpper();
    if (_listenOnlyStations.contains(station)) {
        _listenOnlyStations.remove(station);
    } else {
        _listenOnlyStations.insert(station);
        stopPtt();
    }
    _update(_snapshot);
}

void LiveGateway::_completePendingPasswordRequests() {
    const auto pending = std::exchange(_pendingPasswordRequests, {});
    for (auto request : pending)
        request.complete(std::nullopt);
}

void LiveGateway::_failPendingLinkRequests(const QString &message) {
    const auto pending = std::exchange(_pendingLinkRequests, {});
    for (auto request : pending)
        request.complete(LinkRequestOutcome{QString(), message});
}

void LiveGateway::_clearPendingChannelJoin() {
    if (_snapshot.pendingChannelId().isEmpty())
        return;
    _channelJoinTimer->stop();
    _update(_snapshot.copyWith({.pendingChannelId = QString()}));
}

} // namespace ostrel
