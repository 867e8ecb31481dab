/*
 * Opens the gateway's private state to tests through static functions that hold no state of their
 * own. Most just read a field; update, handle and scheduleReconnect run the gateway's private
 * methods, so a test can set a situation up without a server. Friendship is bound to this class's
 * name and namespace, so renaming or moving it breaks the access.
 */
#pragma once

#include "app/live/live_gateway.h"

#include <QWebSocket>

namespace ostrel {

// Test access to the gateway's private state (a friend of LiveGateway).
class LiveGatewayProbe {
public:
    static void update(LiveGateway &gateway, const LiveSnapshot &next) { gateway._update(next); }
    static int reconnectAttempt(const LiveGateway &gateway) { return gateway._reconnectAttempt; }
    // Returns the live timer, not a copy, so a kept reference follows later changes but must not
    // outlive the gateway. The other timers work alike.
    static const ClockTimer &reconnectTimer(const LiveGateway &gateway) { return *gateway._reconnectTimer; }
    static const ClockTimer &pingTimer(const LiveGateway &gateway) { return *gateway._pingTimer; }
    static bool connecting(const LiveGateway &gateway) { return gateway._connecting; }
    static bool manualDisconnect(const LiveGateway &gateway) { return gateway._manualDisconnect; }
    static int generation(const LiveGateway &gateway) { return gateway._connectionGeneration; }
    static bool hasChannel(const LiveGateway &gateway) { return !gateway._channel.isNull(); }
    // Null while there is no channel, so check hasChannel first. The caller gets no ownership.
    static QWebSocket *channel(const LiveGateway &gateway) { return gateway._channel.data(); }
    static std::optional<AuthenticatedAccount> account(const LiveGateway &gateway) {
        return gateway._account;
    }
    static QString sessionToken(const LiveGateway &gateway) { return gateway._sessionToken; }
    static QString savedChannelId(const LiveGateway &gateway) { return gateway._savedChannelId; }
    static QString audioCodec(const LiveGateway &gateway) { return gateway._audioCodec; }
    static bool accountClosed(const LiveGateway &gateway) { return gateway._accountClosed; }
    static void scheduleReconnect(LiveGateway &gateway) { gateway._scheduleReconnect(); }

    // Protocol bookkeeping.
    static QCoro::Task<> handle(LiveGateway &gateway, const QString &text) {
        // Feeds a message in as if it had been received. The work is a coroutine, so wait for the
        // task before checking its effects.
        return gateway._handleMessage(text);
    }
    static QString authorizingChannelId(const LiveGateway &gateway) { return gateway._authorizingChannelId; }
    static int chatSequence(const LiveGateway &gateway) { return gateway._chatSequence; }
    static QString presenceStatus(const LiveGateway &gateway) { return gateway._presenceStatus; }
    static QSet<QString> mutedStations(const LiveGateway &gateway) { return gateway._mutedStations; }
    // Keeps no pending search apart from a pending search for an empty text.
    static std::optional<QString> pendingUserSearchQuery(const LiveGateway &gateway) {
        return gateway._pendingUserSearchQuery;
    }
    static int pendingPasswordRequests(const LiveGateway &gateway) {
        // Cast to int because QCOMPARE wants both sides of one type, and plain number literals are
        // int.
        return int(gateway._pendingPasswordRequests.size());
    }
    static int pendingLinkRequests(const LiveGateway &gateway) {
        return int(gateway._pendingLinkRequests.size());
    }
    static const ClockTimer &channelJoinTimer(const LiveGateway &gateway) {
        return *gateway._channelJoinTimer;
    }
    static bool announcingChannel(const LiveGateway &gateway) { return gateway._announcingChannel; }
    // A reference to the live cache, whereas the sets of stations and avatars are returned as
    // copies taken at the call.
    static const LiveImageCacheEntries &imageCache(const LiveGateway &gateway) { return gateway._imageCache; }
    static QSet<QString> avatarRequested(const LiveGateway &gateway) { return gateway._avatarRequested; }
};

} // namespace ostrel
