/*
 * Reports an unconfirmed join by wiring a single-shot timer straight to joinTimedOut(), and clears
 * the channel being authorised when its request could not be sent.
 */
#include "app/live/live_channel_join.h"

namespace ostrel {

LiveChannelJoin::LiveChannelJoin(Clock &clock, QObject *parent) : QObject(parent) {
    _channelJoinTimer = clock.createSingleShot(this);
    QObject::connect(_channelJoinTimer, &ClockTimer::timeout, this, &LiveChannelJoin::joinTimedOut);
}

void LiveChannelJoin::authorizationWritten(bool sent) {
    _authorizationSent = sent;
    if (!sent)
        _authorizingChannelId.clear();
}

void LiveChannelJoin::forgetAuthorization() {
    _authorizingChannelId.clear();
    _authorizationSent = false;
}

} // namespace ostrel
