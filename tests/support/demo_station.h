#pragma once

#include <QString>

namespace ostrel {
class LiveGateway;
}

namespace ostrel::test {

// A demo station of the reference gateway's seed signs in (its password is
// "ostrel-" and the callsign in lower case), taking over any session it had;
// true once connected with the channel list in.
bool signInDemoStation(LiveGateway &gateway, const QString &callsign, int timeoutMs);

// Joins a channel; true once it is the current one with no change pending.
bool joinAndWait(LiveGateway &gateway, const QString &channelId, int timeoutMs);

} // namespace ostrel::test
