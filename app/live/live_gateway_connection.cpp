#include "app/live/live_gateway.h"

#include "app/core/logging.h"
#include "app/core/unhandled_error.h"

#include <QNetworkRequest>
#include <QWebSocket>
#include <qcorosignal.h>

namespace ostrel {

namespace {
constexpr qint64 kAttemptStaleMs = 25'000;
constexpr qint64 kSilenceLimitMs = 60'000;
constexpr int kAuthenticationTimeoutMs = 10'000;
constexpr int kPingIntervalMs = 5'000;
constexpr int kReconnectDelaysS[] = {1, 2, 5, 10, 30};

const QString kAccountMismatchText =
    QStringLiteral("Authenticated account identity could not be verified. Sign in again.");
const QString kInterruptedConnectionText = QStringLiteral("Connection interrupted. Reconnecting...");

struct OpenResult {
    bool ok = false;
    QString error;
};

// Resolves once the socket is open, or has failed, closed or gone away.
QCoro::Task<OpenResult> openSocket(QWebSocket *socket, QNetworkRequest request) {
    struct State {
        Latch signal;
        bool done = false;
        OpenResult result;
        void settle(bool ok, const QString &error) {
            if (done)
                return;
            done = true;
            result = {ok, error};
            signal.release();
        }
    };
    auto state = std::make_shared<State>();
    State *raw = state.get();
    QObject::connect(socket, &QWebSocket::connected, state->signal.context(),
                     [raw] { raw->settle(true, {}); });
    QObject::connect(
        socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), state->signal.context(),
        [raw, socket](QAbstractSocket::SocketError) { raw->settle(false, socket->errorString()); });
    QObject::connect(socket, &QWebSocket::disconnected, state->signal.context(),
                     [raw] { raw->settle(false, QStringLiteral("closed before it opened")); });
    QObject::connect(socket, &QObject::destroyed, state->signal.context(),
                     [raw] { raw->settle(false, QStringLiteral("abandoned")); });
    QPointer<QWebSocket> guard(socket);
    socket->open(request);
    if (!state->done)
        co_await state->signal.wait();
    if (guard)
        QObject::disconnect(guard.data(), nullptr, state->signal.context(), nullptr);
    co_return state->result;
}
} // namespace

QCoro::Task<> LiveGateway::connect(QString identifier, QString password, QString sessionToken,
                                   QString stationCallsign, ConnectOptions options) {
    QPointer<LiveGateway> self(this);
    if (_disposed || _accountClosed || (_account && _account->sessionToken() != sessionToken)) {
        _fail(kAccountMismatchText);
        co_return;
    }
    if (_connecting) {
        if (_clock.monotonicMs() - _connectStartedAt < kAttemptStaleMs)
            co_return;
        ++_connectionGeneration;
    }
    _connecting = true;
    const int generation = ++_connectionGeneration;
    _reconnectTimer->stop();

    co_await finishWithin(_clock, 3000, disconnect({.reconnecting = true}));
    if (!self || generation != _connectionGeneration)
        co_return;

    _connectStartedAt = _clock.monotonicMs();
    _manualDisconnect = false;
    _identifier = identifier;
    _password = password;
    _sessionToken = sessionToken;
    _stationCallsign = stationCallsign;

    const auto deviceId = _storage ? co_await valueWithin(_clock, 2000, _storage->getClientInstanceId())
                                   : std::optional<QString>();
    if (!self || generation != _connectionGeneration)
        co_return;

    _avatarRequested.clear();
    _avatarKnown.clear();
    _update(_freshSnapshot());

    co_await _openAndAuthenticate(generation, options.takeoverExistingSession, deviceId.value_or(QString()));
}

QCoro::Task<> LiveGateway::_ensureOpusWorker() {
    QPointer<LiveGateway> self(this);
    if (_opusWorker || _opusFailed)
        co_return;
    std::unique_ptr<LiveOpusCodec> worker;
    if (_services.opusWorker) {
        try {
            QCoro::Task<std::unique_ptr<LiveOpusCodec>> starting = _services.opusWorker();
            worker = co_await starting;
        } catch (...) {
            worker.reset();
        }
    }
    // An overlapping attempt may have settled it meanwhile.
    if (!self || _opusWorker || _opusFailed)
        co_return;
    if (!worker) {
        _opusFailed = true;
        qCInfo(lcAudio) << "Opus initialization unavailable; using PCM";
        co_return;
    }
    _opusWorker = std::move(worker);
}

QCoro::Task<> LiveGateway::_openAndAuthenticate(int generation, bool takeover, QString deviceId) {
    QPointer<LiveGateway> self(this);
    _audioCodec = QStringLiteral("pcm");
    co_await _ensureOpusWorker();
    if (!self || generation != _connectionGeneration || _manualDisconnect || _disposed)
        co_return;

    auto *socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    socket->setSslConfiguration(_sslConfiguration);
    _openingChannel = socket;
    const OpenResult opened = co_await openSocket(socket, QNetworkRequest(_gatewayUrl));
    if (!self)
        co_return;
    if (_openingChannel == socket)
        _openingChannel = nullptr;

    if (generation != _connectionGeneration) {
        if (opened.ok)
            co_await _closeSocket(socket, 1000);
        else
            socket->deleteLater();
        co_return;
    }
    if (!opened.ok) {
        socket->deleteLater();
        qCWarning(lcGateway) << "WebSocket connection failed" << opened.error;
        _fail(QStringLiteral("Unable to reach the Ostrel live gateway. Reconnecting..."));
        _connecting = false;
        _connectStartedAt = 0;
        _scheduleReconnect();
        co_return;
    }
    if (_manualDisconnect || _disposed) {
        co_await _closeSocket(socket, 1000);
        co_return;
    }

    _lastInboundAt = _clock.monotonicMs();
    _channel = socket;
    _subscribe(socket, generation);
    const int bitrate = _loadTransmitBitrateNow();
    const bool offerOpus = _opusWorker && _opusWorker->isRunning() && !_opusFailed;
    const QJsonArray codecs = offerOpus ? QJsonArray{QStringLiteral("opus"), QStringLiteral("pcm")}
                                        : QJsonArray{QStringLiteral("pcm")};
    // Peers read these keys in this order.
    const LiveMessage authenticate{
        {QStringLiteral("type"), QStringLiteral("authenticate")},
        {QStringLiteral("avatar_cache_v1"), true},
        {QStringLiteral("avatar_thumbnails_v1"), true},
        {QStringLiteral("avatar_cache_known"), QJsonArray::fromStringList(_avatarCache->reconnectHashes())},
        {QStringLiteral("voice_bitrate"), bitrate},
        {QStringLiteral("receive_bitrate"), bitrate},
        {QStringLiteral("audio_transport_version"), 1},
        {QStringLiteral("audio_codecs"), codecs},
        {QStringLiteral("identifier"), _identifier},
        {QStringLiteral("password"), _password},
        {QStringLiteral("station_callsign"), _stationCallsign},
        {QStringLiteral("session_token"), _sessionToken},
        {QStringLiteral("device_id"), deviceId},
        {QStringLiteral("takeover_existing_session"), takeover},
    };
    send(authenticate);
    _authenticationGeneration = generation;
    _authenticationTimer->start(kAuthenticationTimeoutMs);
}

void LiveGateway::_subscribe(QWebSocket *socket, int generation) {
    const auto current = [this, socket, generation] {
        return generation == _connectionGeneration && _channel == socket && !_manualDisconnect;
    };
    _subscription = {
        QObject::connect(socket, &QWebSocket::textMessageReceived, this,
                         [this, current](const QString &text) {
                             if (current())
                                 runDetached(_handleMessage(text), "Handling a gateway message");
                         }),
        QObject::connect(socket, &QWebSocket::binaryMessageReceived, this,
                         [this, current](const QByteArray &frame) {
                             if (current())
                                 _handleBinaryMessage(frame);
                         }),
        QObject::connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
                         [this, socket, generation](QAbstractSocket::SocketError error) {
                             // A peer gone without a close frame (crash, restart, dropped link)
                             // ended the stream; it did not fail.
                             if (error == QAbstractSocket::RemoteHostClosedError)
                                 _onStreamEnd(socket, generation);
                             else
                                 _onStreamError(socket, generation);
                         }),
        QObject::connect(socket, &QWebSocket::disconnected, this,
                         [this, socket, generation] { _onStreamEnd(socket, generation); }),
    };
}

bool LiveGateway::_releaseStream(QWebSocket *socket, int generation) {
    // An error is usually followed by the close: only the first of them acts.
    if (generation != _connectionGeneration || _channel != socket)
        return false;
    for (const auto &link : std::as_const(_subscription))
        QObject::disconnect(link);
    _subscription.clear();
    _channel = nullptr;
    _connecting = false;
    _connectStartedAt = 0;
    _authenticationTimer->stop();
    _authorizingChannelId.clear();
    _authorizationSent = false;
    _completePendingPasswordRequests();
    return true;
}

void LiveGateway::_onStreamError(QWebSocket *socket, int generation) {
    if (!_releaseStream(socket, generation))
        return;
    qCWarning(lcGateway) << "WebSocket stream error" << socket->errorString();
    socket->deleteLater();
    if (_manualDisconnect)
        return;
    _fail(QStringLiteral("Live connection failed. Reconnecting..."));
    _scheduleReconnect();
}

void LiveGateway::_onStreamEnd(QWebSocket *socket, int generation) {
    if (!_releaseStream(socket, generation))
        return;
    qCInfo(lcGateway).noquote() << QStringLiteral("WebSocket closed code=%1 reason=%2")
                                       .arg(int(socket->closeCode()))
                                       .arg(socket->closeReason());
    socket->deleteLater();
    if (_manualDisconnect)
        return;
    _notifyConnectionLoss();
    _update(_snapshot.copyWith({.status = LiveStatus::offline, .error = kInterruptedConnectionText}));
    _scheduleReconnect();
}

void LiveGateway::_onAuthenticationTimeout() {
    if (_authenticationGeneration != _connectionGeneration || _snapshot.status() == LiveStatus::connected ||
        _manualDisconnect)
        return;
    // Released before closing, so that its close does not schedule a second retry.
    QWebSocket *socket = _channel;
    if (socket && _releaseStream(socket, _authenticationGeneration))
        runDetached(_closeSocket(socket, 1000), "Closing an unanswered connection");
    _connecting = false;
    _connectStartedAt = 0;
    qCWarning(lcGateway) << "Authentication response timed out";
    _fail(QStringLiteral("The server did not answer. Trying again..."));
    _scheduleReconnect();
}

QCoro::Task<> LiveGateway::_closeSocket(QWebSocket *socket, int timeoutMs) {
    QPointer<QWebSocket> guard(socket);
    if (socket->state() != QAbstractSocket::UnconnectedState) {
        const auto closed = [](QPointer<QWebSocket> socket) -> QCoro::Task<> {
            if (socket && socket->state() != QAbstractSocket::UnconnectedState)
                co_await qCoro(socket.data(), &QWebSocket::disconnected);
        };
        socket->close();
        co_await finishWithin(_clock, timeoutMs, closed(guard));
    }
    if (guard) {
        guard->abort();
        guard->deleteLater();
    }
}

void LiveGateway::_scheduleReconnect() {
    if (_manualDisconnect || !_hasCredentials() || _connecting)
        return;
    _reconnectTimer->stop();
    const int index = qBound(0, _reconnectAttempt, 4);
    const int delayS = kReconnectDelaysS[index];
    ++_reconnectAttempt;
    _update(_snapshot.copyWith(
        {.status = LiveStatus::connecting,
         .error = QStringLiteral("Connecting to Ostrel - attempt %1...").arg(_reconnectAttempt)}));
    _reconnectTimer->start(delayS * 1000);
}

void LiveGateway::reconnect() {
    if (_manualDisconnect || _connecting || _snapshot.status() == LiveStatus::connected)
        return;
    connect(_identifier, _password, _sessionToken, _stationCallsign);
}

QCoro::Task<> LiveGateway::resumeConnection(ResumeOptions options) {
    QPointer<LiveGateway> self(this);
    if (_manualDisconnect || !_hasCredentials())
        co_return;
    const qint64 now = _clock.monotonicMs();
    const qint64 pingId = _clock.nowMs();
    if (_connecting) {
        if (now - _connectStartedAt < kAttemptStaleMs)
            co_return;
        _connecting = false;
        _connectStartedAt = 0;
        ++_connectionGeneration;
        co_await finishWithin(_clock, 3000, disconnect({.reconnecting = true}));
        if (!self)
            co_return;
    }
    if (_snapshot.status() != LiveStatus::connected) {
        co_await connect(_identifier, _password, _sessionToken, _stationCallsign);
    } else if (options.force || _lastInboundAt == 0 || now - _lastInboundAt > kSilenceLimitMs) {
        _update(_snapshot.copyWith(
            {.status = LiveStatus::offline, .error = QStringLiteral("Restoring the live connection...")}));
        co_await connect(_identifier, _password, _sessionToken, _stationCallsign);
    } else {
        _sendPing(pingId);
    }
}

QCoro::Task<> LiveGateway::maintainBackgroundConnection() {
    QPointer<LiveGateway> self(this);
    if (_manualDisconnect || !_hasCredentials())
        co_return;
    try {
        co_await _platform->keepAppAlive();
    } catch (...) {
    }
    if (!self)
        co_return;
    if (_snapshot.status() == LiveStatus::connected)
        _sendPing(_clock.nowMs());
    else
        co_await resumeConnection();
}

void LiveGateway::_sendPing(qint64 id) {
    // The id is a wall time on the wire; the round trip is timed on the monotonic clock.
    _pingSentId = id;
    _pingSentAt = _clock.monotonicMs();
    send(LiveMessage{{QStringLiteral("type"), QStringLiteral("ping")}, {QStringLiteral("id"), double(id)}});
}

void LiveGateway::_onPingTick() {
    const qint64 now = _clock.monotonicMs();
    if (_lastInboundAt > 0 && now - _lastInboundAt <= kSilenceLimitMs) {
        _sendPing(_clock.nowMs());
        return;
    }
    _pingTimer->stop();
    resumeConnection();
}

void LiveGateway::_onWatchdogTick() {
    if (_manualDisconnect || !_hasCredentials())
        return;
    const qint64 now = _clock.monotonicMs();
    if (_connecting && now - _connectStartedAt < kAttemptStaleMs)
        return;
    if (_snapshot.status() == LiveStatus::connected && _lastInboundAt > 0 &&
        now - _lastInboundAt <= kSilenceLimitMs)
        return;
    resumeConnection();
}

bool LiveGateway::send(const LiveMessage &message, SendOptions options) {
    if (!_channel)
        return false;
    const QByteArray json = message.toJson();
    const bool open = _channel->state() == QAbstractSocket::ConnectedState && _channel->isValid();
    const qint64 written = open ? _channel->sendTextMessage(QString::fromUtf8(json)) : -1;
    if (written > 0)
        return true;
    if (options.reconnectOnFailure && !_manualDisconnect) {
        _update(_snapshot.copyWith({.status = LiveStatus::offline, .error = kInterruptedConnectionText}));
        _scheduleReconnect();
    }
    return false;
}

QCoro::Task<> LiveGateway::disconnect(DisconnectOptions options) {
    QPointer<LiveGateway> self(this);
    _vox->disable();
    _failPendingLinkRequests(QStringLiteral("The connection changed before the request was confirmed."));

    QPointer<QWebSocket> channel = std::exchange(_channel, nullptr);
    const QList<QMetaObject::Connection> subscription = std::exchange(_subscription, {});
    if (QPointer<QWebSocket> opening = std::exchange(_openingChannel, nullptr)) {
        opening->abort();
        opening->deleteLater();
    }
    std::optional<QCoro::Task<>> flushing;
    if (_voiceHistory) {
        _voiceHistory->pause();
        flushing = _voiceHistory->flush();
    }

    if (options.reconnecting) {
        _pttRequestSent = false;
    } else {
        stopPtt();
        _manualDisconnect = true;
        ++_connectionGeneration;
        _reconnectAttempt = 0;
        _reconnectTimer->stop();
    }

    for (ClockTimer *timer :
         {_pingTimer, _pttCountdownTimer, _pttTimeoutTimer, _pttKeepaliveTimer, _authenticationTimer,
          _receiveTimer, _txLevelTimer, _rxLevelTimer, _channelJoinTimer})
        timer->stop();
    _lastInboundAt = 0;
    _connectStartedAt = 0;
    _snapshot._pendingChannelId.clear();
    _voxAttackTimer->stop();
    _voxReleaseTimer->stop();
    _completePendingPasswordRequests();
    // The replaced connection's handlers are unhooked: nothing else would clear it.
    _authorizingChannelId.clear();
    _authorizationSent = false;

    const int generation = _connectionGeneration;
    for (const auto &link : subscription)
        QObject::disconnect(link);
    if (channel)
        co_await _closeSocket(channel, 2000);
    if (flushing) {
        try {
            co_await *flushing;
        } catch (...) {
        }
    }
    if (!self || generation != _connectionGeneration)
        co_return;

    co_await finishWithin(_clock, 2000, _platform->hideSystemOverlay());
    if (!self || generation != _connectionGeneration)
        co_return;
    if (!options.reconnecting)
        co_await finishWithin(_clock, 2000, _platform->connectionEnded());
    if (!self || generation != _connectionGeneration)
        co_return;
    co_await finishWithin(_clock, 2000, _platform->stopCapture());
    if (!self || generation != _connectionGeneration)
        co_return;

    co_await finishWithin(_clock, 2000, _platform->resetPlaybackBuffer());
    if (!self || generation != _connectionGeneration)
        co_return;

    if (_radioKeyedOnReceive) {
        co_await valueWithin(_clock, 1000, _platform->setRadioRts(false));
        if (!self || generation != _connectionGeneration)
            co_return;
    }
    co_await finishWithin(_clock, 2000, _platform->stopPlayback());
}

} // namespace ostrel
