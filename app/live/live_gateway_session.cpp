/*
 * Handles the server messages that begin, replace or end a signed-in session, and measures latency
 * from pong replies. The authenticated handler settles the audio codec, verifies the account,
 * publishes a connected snapshot and then sends the requests that had to wait for it. The handlers
 * share the connection object, the session token and _snapshot, and publish state through _update.
 * A mismatched account, an auth error or a sign-in on another device clears the token, while a
 * gateway error leaves it alone and schedules a reconnection.
 */
#include "app/live/live_gateway.h"

#include "app/core/json_read.h"
#include "app/core/logging.h"
#include "app/core/unhandled_error.h"
#include "app/live/live_gateway_records.h"

#include <QWebSocket>
#include <qcorofuture.h>

namespace ostrel {

namespace {
const QString kAccountMismatchText =
    QStringLiteral("Authenticated account identity could not be verified. Sign in again.");
} // namespace

QHash<QString, LiveGateway::MessageHandler> LiveGateway::_sessionMessageHandlers() {
    return {
        {QStringLiteral("authenticated"), &LiveGateway::_handleAuthenticated},
        {QStringLiteral("session_replaced"), &LiveGateway::_handleSessionReplaced},
        {QStringLiteral("auth_error"), &LiveGateway::_handleAuthError},
        {QStringLiteral("gateway_error"), &LiveGateway::_handleGatewayError},
        {QStringLiteral("pong"), &LiveGateway::_handlePong},
    };
}

// The first failure sets _opusFailed, ends any transmission and closes the channel, because the
// codec is settled during authentication and changing it takes a new connection. Later failures
// are logged and change nothing.
void LiveGateway::_opusError(const QString &reason) {
    if (_opusFailed) {
        qCWarning(lcAudio) << "Opus failure after fallback:" << reason;
        return;
    }
    // Set before stopPtt and close, so that a further failure raised by either of them takes the
    // early return above.
    _opusFailed = true;
    qCWarning(lcAudio) << "Opus unavailable; reconnecting with PCM fallback:" << reason;
    stopPtt();
    if (QWebSocket *channel = _connection->channel())
        channel->close();
}

QCoro::Task<> LiveGateway::_handleAuthenticated(QJsonObject message) {
    // The gateway can be destroyed or the connection replaced while this coroutine is suspended.
    // The weak pointer and the generation, both taken before the first co_await, let it detect
    // either case.
    QPointer<LiveGateway> self(this);
    const int generation = _connection->generation();
    const int bitrate = _transmitQuality.bitrate();

    _receiveQualityAvailable =
        json::isTrue(json::map(message, QLatin1String("audio_quality")), QLatin1String("available"));
    _receive->forgetReceiveBitrate();
    send(LiveMessage{{QStringLiteral("type"), QStringLiteral("audio_quality")},
                     {QStringLiteral("bitrate"), bitrate}});

    const QJsonValue transport = message.value(QLatin1String("audio_transport"));
    // Opus needs an object with version 1 and codec "opus". A value such as {"version": 2,
    // "codec": "opus"}, or no object at all, gives PCM.
    const bool opus = transport.isObject() &&
                      transport.toObject().value(QLatin1String("version")) == QJsonValue(1) &&
                      json::str(transport.toObject(), QLatin1String("codec")) == QLatin1String("opus");
    _audioCodec = opus ? QStringLiteral("opus") : QStringLiteral("pcm");
    if (opus && (!_opusWorker || !_opusWorker->isRunning() || _opusFailed)) {
        _opusError(QStringLiteral("Unrequested Opus transport"));
        co_return;
    }
    _transmit->restartStream();

    const std::optional<AuthenticatedAccount> verified = _session.verify(message);
    if (!verified) {
        qCWarning(lcGateway) << "Authenticated account did not match the session";
        _session.clearSessionToken();
        // Closing the stores begins before the disconnect but is awaited after it, so the
        // connection does not stay up while the stores finish.
        QFuture<void> stopping = stopAccountPersistence();
        co_await disconnect();
        if (!self)
            co_return;
        try {
            co_await stopping;
        } catch (...) {
            // The session ends either way; the stores report what they lost.
            reportUnhandledError(QStringLiteral("Closing the account's stores"), std::current_exception());
        }
        if (!self)
            co_return;
        _fail(kAccountMismatchText);
        if (_callbacks.onAuthenticationFailure)
            _callbacks.onAuthenticationFailure(
                QStringLiteral("The server account or session did not match."));
        co_return;
    }
    // The mismatch branch has returned by now, so the connection is marked authenticated for
    // verified accounts only. Adoption additionally depends on what accept returns.
    if (_session.accept(*verified))
        _adoptAccount(*verified);
    _connection->authenticated();

    const QJsonValue networkValue = message.value(QLatin1String("network"));
    const QJsonValue accountValue = message.value(QLatin1String("account"));
    const QJsonObject network = json::map(networkValue);
    const QJsonObject account = json::map(accountValue);
    // A network object wins even when its station is empty; the account's callsign is read only
    // when network is not an object. With {"station": ""} the account is therefore skipped and the
    // session's own callsign is used.
    QString station;
    if (networkValue.isObject())
        station = json::text(network, QLatin1String("station"));
    else if (accountValue.isObject())
        station = json::text(account, QLatin1String("callsign"));
    if (station.isEmpty())
        station = _session.stationCallsign();
    station = station.toUpper();
    const QString email = json::text(account, QLatin1String("email"));
    QJsonArray identities;
    QString country;
    for (const QJsonObject &identity : json::maps(account.value(QLatin1String("station_identities")))) {
        identities.append(identity);
        // The first matching identity with a country that is not empty wins. A match with an empty
        // country lets the search go on.
        if (country.isEmpty() &&
            json::text(identity, QLatin1String("callsign")).compare(station, Qt::CaseInsensitive) == 0)
            country = json::text(identity, QLatin1String("country"));
    }

    const QJsonObject preferences = json::map(network, QLatin1String("client_preferences"));
    const LiveStringMap lastChannelIds =
        records::upperKeyedStrings(json::map(preferences, QLatin1String("last_channel_ids")));
    // Stays unset when the server sends no settings object, which keeps "no settings sent"
    // distinct from a set of switches.
    std::optional<LiveSwitchMap> switches;
    if (preferences.value(QLatin1String("notification_settings")).isObject())
        switches =
            records::notificationSwitches(json::map(preferences, QLatin1String("notification_settings")));
    if (!lastChannelIds.value(station).isEmpty())
        _channelJoin->setSavedChannelId(lastChannelIds.value(station));

    _update(_snapshot.copyWith({
        .status = LiveStatus::connected,
        .preferencesLoaded = true,
        .dashboardChannelIds = json::strings(preferences.value(QLatin1String("dashboard_channel_ids"))),
        .favoriteChannelIds = json::strings(preferences.value(QLatin1String("favorite_channel_ids"))),
        .lastChannelIds = lastChannelIds,
        .notificationSettings = switches,
        .identities = identities,
        .activeStation = station,
        .activeCountry = country,
        .accountEmail = email,
        .error = QString(),
    }));

    try {
        co_await _platform->connectionLive();
    } catch (...) {
        reportUnhandledError(QStringLiteral("Announcing the live connection"), std::current_exception());
    }
    // The requests below belong to the connection that authenticated, so they are dropped if
    // another one took its place during the wait. The weak pointer must be tested first, because
    // _connection is a member.
    if (!self || !_connection->isCurrent(generation))
        co_return;

    // searchUsers records its query even while offline. Repeating it here answers a search that
    // was typed or left unanswered before this connection.
    if (const auto &query = _requests.pendingUserSearchQuery())
        send(LiveMessage{{QStringLiteral("type"), QStringLiteral("user_search")},
                         {QStringLiteral("query"), *query}});

    _requestAvatar(station);
    for (const auto &identity : std::as_const(identities)) {
        const QString callsign = json::text(identity.toObject(), QLatin1String("callsign"));
        if (callsign.trimmed().compare(station, Qt::CaseInsensitive) != 0)
            _requestAvatar(callsign);
    }
    send(LiveMessage{{QStringLiteral("type"), QStringLiteral("presence_update")},
                     {QStringLiteral("status"), _presence.presenceStatus()}});
    _connection->startPings();
}

QCoro::Task<> LiveGateway::_handlePong(QJsonObject message) {
    _floor->answerPttProbe(json::text(message, QLatin1String("id")));
    qint64 sentAt = 0;
    // The id has two uses: as text it answers the floor's probe above, and as an integer it is the
    // time the ping was sent. An id that is not an integer leaves the latency unchanged.
    if (json::parseInteger(message.value(QLatin1String("id")), &sentAt)) {
        const qint64 latency = _connection->latencyFor(sentAt);
        // Clamped before narrowing to int: -5 becomes 0, and 3000000000 becomes INT_MAX instead of
        // overflowing.
        _update(_snapshot.copyWith({.latencyMs = int(qBound<qint64>(0, latency, qint64(INT_MAX)))}));
    }
    co_return;
}

QCoro::Task<> LiveGateway::_handleSessionReplaced(QJsonObject message) {
    _vox->disable();
    const bool sameDevice = json::isTrue(message, QLatin1String("same_device"));
    QString text = json::text(message, QLatin1String("message"));
    if (text.isEmpty())
        text = QStringLiteral("This station identity signed in on another device.");
    // A session resumed on the same device still uses this token, so it is cleared only when
    // another device took over.
    if (!sameDevice)
        _session.clearSessionToken();
    // Marks the disconnect as intended and cancels a waiting reconnection, so that this client
    // does not take the session back from the one that replaced it.
    _connection->setManualDisconnect(true);
    _connection->cancelReconnect();
    _connection->stopPings();
    runDetached(_platform->stopCapture(), "Stopping capture for a replaced session");
    runDetached(_platform->resetPlaybackBuffer(), "Resetting playback for a replaced session");
    runDetached(_platform->stopPlayback(), "Stopping playback for a replaced session");
    qCInfo(lcGateway) << "Session replaced" << (sameDevice ? "on this device" : "on another device");
    if (sameDevice) {
        _update(
            _snapshot.copyWith({.status = LiveStatus::offline,
                                .error = QStringLiteral("Connection continued in the resumed Ostrel app.")}));
    } else {
        _update(_snapshot.copyWith({.status = LiveStatus::error, .error = text}));
        if (_callbacks.onSessionReplaced)
            _callbacks.onSessionReplaced(text);
    }
    co_return;
}

QCoro::Task<> LiveGateway::_handleAuthError(QJsonObject message) {
    _connection->endAttempt();
    _connection->stopAuthenticationTimer();
    QString text = json::text(message, QLatin1String("message"));
    if (text.isEmpty())
        text = QStringLiteral("Sign in failed.");
    _session.clearSessionToken();
    _connection->setManualDisconnect(true);
    _connection->cancelReconnect();
    // The callback below runs outside code that may destroy the gateway, so _fail is called only
    // if the object still exists.
    QPointer<LiveGateway> self(this);
    if (_callbacks.onAuthenticationFailure)
        _callbacks.onAuthenticationFailure(text);
    if (self)
        _fail(text);
    co_return;
}

// Differs from an auth error in that the token is kept and the manual disconnect flag is not set,
// since the same sign-in is tried again by the reconnection scheduled at the end.
QCoro::Task<> LiveGateway::_handleGatewayError(QJsonObject message) {
    _connection->endAttempt();
    _connection->stopAuthenticationTimer();
    _notifyConnectionLoss();
    QString text = json::text(message, QLatin1String("message"));
    if (text.isEmpty())
        text = QStringLiteral("Live connection failed.");
    _fail(text, true);
    _scheduleReconnect();
    co_return;
}

} // namespace ostrel
