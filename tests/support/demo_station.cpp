/*
 * Starts a sign-in or a channel change on a live gateway, then runs the event loop until a fresh
 * snapshot shows the result or the timeout makes it return false.
 */
#include "tests/support/demo_station.h"

#include "app/live/live_gateway.h"

#include <QTest>

namespace ostrel::test {

bool signInDemoStation(LiveGateway &gateway, const QString &callsign, int timeoutMs) {
    const QString password = QStringLiteral("ostrel-") + callsign.toLower();
    gateway.connect(callsign, password, QString(), callsign, {.takeoverExistingSession = true});
    return QTest::qWaitFor(
        [&] {
            // Connected alone is not enough: callers may pick a channel straight away, so the list
            // must not be empty.
            return gateway.snapshot().status() == LiveStatus::connected &&
                   !gateway.snapshot().channels().isEmpty();
        },
        timeoutMs);
}

bool joinAndWait(LiveGateway &gateway, const QString &channelId, int timeoutMs) {
    gateway.joinChannel(channelId);
    return QTest::qWaitFor(
        [&] {
            return gateway.snapshot().channelId() == channelId &&
                   gateway.snapshot().pendingChannelId().isEmpty();
        },
        timeoutMs);
}

} // namespace ostrel::test
