#include "app/live/live_gateway.h"

#include "app/core/json_read.h"
#include "app/core/logging.h"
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

void LiveGateway::_opusError(const QString &reason) {
    if (_opusFailed) {
        qCWarning(lcAudio) << "Opus failure after fallback:" << reason;
        return;
    }
    _opusFailed = true;
    qCWarning(lcAudio) << "Opus unavailable; reconnecting with PCM fallback:" << reason;
    stopPtt();
    if (_channel)
        _channel->close();
}

QCoro::Task<> LiveGateway::_handleAuthenticated(QJsonObject message) {
    QPointer<LiveGateway> self(this);
    const int generation = _connectionGeneration;
    const int bitrate = _transmitQuality.bitrate();

    _receiveQualityAvailable =
        json::isTrue(json::map(message, QLatin1String("audio_quality")), QLatin1String("available"));
    _announcedReceiveBitrate.reset();
    send(LiveMessage{{QStringLiteral("type"), QStringLiteral("audio_quality")},
                     {QStringLiteral("bitrate"), bitrate}});

    const QJsonValue transport = message.value(QLatin1String("audio_transport"));
    const bool opus = transport.isObject() &&
                      transport.toObject().value(QLatin1String("version")) == QJsonValue(1) &&
                      json::str(transport.toObject(), QLatin1String("codec")) == QLatin1String("opus");
    _audioCodec = opus ? QStringLiteral("opus") : QStringLiteral("pcm");
    if (opus && (!_opusWorker || !_opusWorker->isRunning() || _opusFailed)) {
        _opusError(QStringLiteral("Unrequested Opus transport"));
        co_return;
    }
    _opusTxRequest.clear();
    _activeTransmitRequest.clear();

    QJsonValue token = message.value(QLatin1String("session_token"));
    if (token.isUndefined() || token.isNull())
        token = _sessionToken;
    const QJsonObject answer{
        {QStringLiteral("ok"), true},
        {QStringLiteral("account"), message.value(QLatin1String("account"))},
        {QStringLiteral("session_token"), token},
    };
    AuthenticatedAccount::Expectations expect;
    if (_account) {
        expect.expectedId = _account->accountId();
        expect.expectedSession = _account->sessionToken();
    } else if (!_sessionToken.isEmpty()) {
        expect.expectedSession = _sessionToken;
    }
    const std::optional<AuthenticatedAccount> verified =
        AuthenticatedAccount::tryFromResponse(answer, expect);
    if (!verified) {
        qCWarning(lcGateway) << "Authenticated account did not match the session";
        _sessionToken.clear();
        QFuture<void> stopping = stopAccountPersistence();
        co_await disconnect();
        if (!self)
            co_return;
        try {
            co_await stopping;
        } catch (...) {
        }
        if (!self)
            co_return;
        _fail(kAccountMismatchText);
        if (_callbacks.onAuthenticationFailure)
            _callbacks.onAuthenticationFailure(
                QStringLiteral("The server account or session did not match."));
        co_return;
    }
    _sessionToken = verified->sessionToken();
    if (!_account) {
        _account = *verified;
        _adoptAccount(*verified);
    }

    _authenticationTimer->stop();
    _connecting = false;
    _connectStartedAt = 0;
    _reconnectAttempt = 0;
    _outageNotified = false;

    const QJsonValue networkValue = message.value(QLatin1String("network"));
    const QJsonValue accountValue = message.value(QLatin1String("account"));
    const QJsonObject network = json::map(networkValue);
    const QJsonObject account = json::map(accountValue);
    QString station;
    if (networkValue.isObject())
        station = json::text(network, QLatin1String("station"));
    else if (accountValue.isObject())
        station = json::text(account, QLatin1String("callsign"));
    if (station.isEmpty())
        station = _stationCallsign;
    station = station.toUpper();
    const QString email = json::text(account, QLatin1String("email"));
    QJsonArray identities;
    QString country;
    for (const QJsonObject &identity : json::maps(account.value(QLatin1String("station_identities")))) {
        identities.append(identity);
        if (country.isEmpty() &&
            json::text(identity, QLatin1String("callsign")).compare(station, Qt::CaseInsensitive) == 0)
            country = json::text(identity, QLatin1String("country"));
    }

    const QJsonObject preferences = json::map(network, QLatin1String("client_preferences"));
    const LiveStringMap lastChannelIds =
        records::upperKeyedStrings(json::map(preferences, QLatin1String("last_channel_ids")));
    std::optional<LiveSwitchMap> switches;
    if (preferences.value(QLatin1String("notification_settings")).isObject())
        switches =
            records::notificationSwitches(json::map(preferences, QLatin1String("notification_settings")));
    if (!lastChannelIds.value(station).isEmpty())
        _savedChannelId = lastChannelIds.value(station);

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
    }
    if (!self || generation != _connectionGeneration)
        co_return;

    if (_pendingUserSearchQuery)
        send(LiveMessage{{QStringLiteral("type"), QStringLiteral("user_search")},
                         {QStringLiteral("query"), *_pendingUserSearchQuery}});

    _requestAvatar(station);
    for (const auto &identity : std::as_const(identities)) {
        const QString callsign = json::text(identity.toObject(), QLatin1String("callsign"));
        if (callsign.trimmed().compare(station, Qt::CaseInsensitive) != 0)
            _requestAvatar(callsign);
    }
    send(LiveMessage{{QStringLiteral("type"), QStringLiteral("presence_update")},
                     {QStringLiteral("status"), _presenceStatus}});
    _pingTimer->start(5000);
}

QCoro::Task<> LiveGateway::_handlePong(QJsonObject message) {
    _answerPttProbe(json::text(message, QLatin1String("id")));
    qint64 sentAt = 0;
    if (json::parseInteger(message.value(QLatin1String("id")), &sentAt)) {
        // Our own last ping is timed on the monotonic clock; any other id only by the wall clock.
        const qint64 latency = sentAt == _pingSentId && _pingSentAt > 0 ? _clock.monotonicMs() - _pingSentAt
                                                                        : _clock.nowMs() - sentAt;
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
    if (!sameDevice)
        _sessionToken.clear();
    _manualDisconnect = true;
    _reconnectTimer->stop();
    _pingTimer->stop();
    _platform->stopCapture();
    _platform->resetPlaybackBuffer();
    _platform->stopPlayback();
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
    _connecting = false;
    _connectStartedAt = 0;
    _authenticationTimer->stop();
    QString text = json::text(message, QLatin1String("message"));
    if (text.isEmpty())
        text = QStringLiteral("Sign in failed.");
    _sessionToken.clear();
    _manualDisconnect = true;
    _reconnectTimer->stop();
    QPointer<LiveGateway> self(this);
    if (_callbacks.onAuthenticationFailure)
        _callbacks.onAuthenticationFailure(text);
    if (self)
        _fail(text);
    co_return;
}

QCoro::Task<> LiveGateway::_handleGatewayError(QJsonObject message) {
    _connecting = false;
    _connectStartedAt = 0;
    _authenticationTimer->stop();
    _notifyConnectionLoss();
    QString text = json::text(message, QLatin1String("message"));
    if (text.isEmpty())
        text = QStringLiteral("Live connection failed.");
    _fail(text, true);
    _scheduleReconnect();
    co_return;
}

} // namespace ostrel
