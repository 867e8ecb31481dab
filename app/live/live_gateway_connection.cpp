/*
 * Opens, authenticates, watches and tears down the WebSocket connection, and retries after a loss.
 * connect() first tears down the old connection, then opens a socket and sends the authentication
 * message. Errors, closed streams and timeouts lead to _scheduleReconnect(), whose timer signal
 * comes back through reconnect() to connect(). Attempts are numbered by generation: code that
 * resumes after a wait compares its number with the current one and stops if a newer attempt or a
 * disconnect has taken over.
 */
#include "app/live/live_gateway.h"

#include "app/core/logging.h"
#include "app/core/unhandled_error.h"

#include <QNetworkRequest>
#include <QWebSocket>

namespace ostrel {

namespace {
const QString kAccountMismatchText =
    QStringLiteral("Authenticated account identity could not be verified. Sign in again.");
const QString kInterruptedConnectionText = QStringLiteral("Connection interrupted. Reconnecting...");
} // namespace

// The gateway is the context object of each connection, so Qt drops them when it is destroyed.
// Coroutines are started through runDetached() because a signal cannot wait for them.
void LiveGateway::_connectParts() {
    LiveConnection *connection = _connection;
    QObject::connect(connection, &LiveConnection::reconnectDue, this, &LiveGateway::reconnect);
    QObject::connect(connection, &LiveConnection::watchdogTick, this, &LiveGateway::_onWatchdogTick);
    QObject::connect(connection, &LiveConnection::pingDue, this, &LiveGateway::_sendPing);
    QObject::connect(connection, &LiveConnection::silenceDetected, this,
                     [this] { runDetached(resumeConnection(), "Restoring a silent connection"); });
    QObject::connect(connection, &LiveConnection::authenticationTimedOut, this,
                     &LiveGateway::_onAuthenticationTimeout);
    QObject::connect(connection, &LiveConnection::textReceived, this, [this](const QString &text) {
        runDetached(_handleMessage(text), "Handling a gateway message");
    });
    QObject::connect(connection, &LiveConnection::binaryReceived, this, &LiveGateway::_handleBinaryMessage);
    QObject::connect(connection, &LiveConnection::streamFailed, this, &LiveGateway::_onStreamError);
    QObject::connect(connection, &LiveConnection::streamEnded, this, &LiveGateway::_onStreamEnd);
    QObject::connect(_channelJoin, &LiveChannelJoin::joinTimedOut, this,
                     &LiveGateway::_clearPendingChannelJoin);
}

QCoro::Task<> LiveGateway::connect(QString identifier, QString password, QString sessionToken,
                                   QString stationCallsign, ConnectOptions options) {
    QPointer<LiveGateway> self(this);
    if (!_session.isOpen() || !_session.acceptsSession(sessionToken)) {
        _fail(kAccountMismatchText);
        co_return;
    }
    if (_connection->connecting()) {
        // A recent attempt is left to finish. An older one is made outdated by the new generation,
        // so it stops at its next check.
        if (_connection->attemptIsFresh())
            co_return;
        _connection->nextGeneration();
    }
    _connection->beginAttempt();
    // Taken before the first wait, so that a later connect() or a manual disconnect makes this
    // attempt recognizable as outdated.
    const int generation = _connection->nextGeneration();
    _connection->cancelReconnect();

    // The reconnecting form keeps the generation unchanged; a manual disconnect would advance it
    // and the check below would end this very attempt.
    co_await finishWithin(_clock, 3000, disconnect({.reconnecting = true}));
    if (!self || !_connection->isCurrent(generation))
        co_return;

    _connection->markAttemptStarted();
    _connection->setManualDisconnect(false);
    _session.storeCredentials(identifier, password, sessionToken, stationCallsign);

    // The lookup is limited to two seconds, so slow storage cannot hold up the connection. Without
    // an id, an empty string is sent.
    LiveAccountStorage *storage = _session.storage();
    const auto deviceId = storage ? co_await valueWithin(_clock, 2000, storage->getClientInstanceId())
                                  : std::optional<QString>();
    if (!self || !_connection->isCurrent(generation))
        co_return;

    _images->forgetAvatarRequests();
    _update(_freshSnapshot());

    co_await _openAndAuthenticate(generation, options.takeoverExistingSession, deviceId.value_or(QString()));
}

// Settles once whether Opus can be used: either a worker exists or the failure flag is set, and
// later calls return at once. A missing factory counts as a failure, and a failed start is not
// tried again here.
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
            // Opus is given up below; why goes to the log.
            reportUnhandledError(QStringLiteral("Starting the Opus worker"), std::current_exception());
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
    // Each attempt starts with PCM, whatever the previous connection used.
    _audioCodec = QStringLiteral("pcm");
    co_await _ensureOpusWorker();
    if (!self || !_connection->isCurrent(generation) || _connection->manualDisconnect() ||
        _session.disposed())
        co_return;

    QString failure;
    QWebSocket *socket = co_await _connection->open(generation, &failure);
    // No socket and no failure text ends the attempt quietly, with no retry from here. Only a
    // failure with a text is reported and retried below.
    if (!self || (!socket && failure.isEmpty()))
        co_return;
    if (!socket) {
        _fail(QStringLiteral("Unable to reach the Ostrel live gateway. Reconnecting..."));
        // The attempt has to end before the retry is due, because reconnect() returns early while
        // one is still connecting.
        _connection->endAttempt();
        _scheduleReconnect();
        co_return;
    }
    // The user may have disconnected while the socket was opening. It has not been adopted yet, so
    // it must be closed here.
    if (_connection->manualDisconnect() || _session.disposed()) {
        co_await _connection->closeSocket(socket, 1000);
        co_return;
    }

    _connection->adopt(socket, generation);
    const int bitrate = _loadTransmitBitrateNow();
    // Opus is offered only while its worker is running, and then ahead of PCM. PCM is in the list
    // either way.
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
        {QStringLiteral("identifier"), _session.identifier()},
        {QStringLiteral("password"), _session.password()},
        {QStringLiteral("station_callsign"), _session.stationCallsign()},
        {QStringLiteral("session_token"), _session.sessionToken()},
        {QStringLiteral("device_id"), deviceId},
        {QStringLiteral("takeover_existing_session"), takeover},
    };
    // Sending does not mean being connected: the timer started next ends the attempt through
    // _onAuthenticationTimeout() if no answer comes.
    send(authenticate);
    _connection->startAuthenticationTimer(generation);
}

// Returns false when the connection does not release this socket and generation, and the caller
// then stops. This keeps a late event from a replaced socket from disturbing the current
// connection. After a release, waiting authorizations and password requests are ended, as their
// answers can no longer arrive.
bool LiveGateway::_releaseStream(QWebSocket *socket, int generation) {
    if (!_connection->release(socket, generation))
        return false;
    _channelJoin->forgetAuthorization();
    _requests.completePendingPasswordRequests();
    return true;
}

void LiveGateway::_onStreamError(QWebSocket *socket, int generation) {
    if (!_releaseStream(socket, generation))
        return;
    qCWarning(lcGateway) << "WebSocket stream error" << socket->errorString();
    // The socket is still emitting the signal that led here, so its deletion is left to the event
    // loop.
    socket->deleteLater();
    if (_connection->manualDisconnect())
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
    // After a manual disconnect the socket is still cleaned up, but no loss is announced and no
    // retry is planned.
    if (_connection->manualDisconnect())
        return;
    _notifyConnectionLoss();
    _update(_snapshot.copyWith({.status = LiveStatus::offline, .error = kInterruptedConnectionText}));
    _scheduleReconnect();
}

void LiveGateway::_onAuthenticationTimeout() {
    // The timer may fire after a successful login; the connection is then left alone.
    if (_snapshot.status() == LiveStatus::connected)
        return;
    // Released before closing, so that its close does not schedule a second retry.
    QWebSocket *socket = _connection->channel();
    if (socket && _releaseStream(socket, _connection->authenticationGeneration()))
        runDetached(_connection->closeSocket(socket, 1000), "Closing an unanswered connection");
    _connection->endAttempt();
    qCWarning(lcGateway) << "Authentication response timed out";
    _fail(QStringLiteral("The server did not answer. Trying again..."));
    _scheduleReconnect();
}

// An attempt number of zero means that no retry was planned, and the status and error text stay as
// they are. Otherwise the progress text replaces the error set just before by the caller.
void LiveGateway::_scheduleReconnect() {
    const int attempt = _connection->scheduleReconnect(_session.hasCredentials());
    if (attempt == 0)
        return;
    _update(
        _snapshot.copyWith({.status = LiveStatus::connecting,
                            .error = QStringLiteral("Connecting to Ostrel - attempt %1...").arg(attempt)}));
}

void LiveGateway::reconnect() {
    if (_connection->manualDisconnect() || _connection->connecting() ||
        _snapshot.status() == LiveStatus::connected)
        return;
    runDetached(connect(_session.identifier(), _session.password(), _session.sessionToken(),
                        _session.stationCallsign()),
                "Reconnecting");
}

// Picks the mildest step that helps: a fresh attempt is left alone, a missing connection is
// opened, a silent one is replaced, and a live one only gets a ping. With "force", a connected
// session is replaced even if it is not silent.
QCoro::Task<> LiveGateway::resumeConnection(ResumeOptions options) {
    QPointer<LiveGateway> self(this);
    if (_connection->manualDisconnect() || !_session.hasCredentials())
        co_return;
    // Silence is measured with the monotonic clock, which does not jump when the system time is
    // changed; the wall clock only supplies the ping id.
    const qint64 now = _clock.monotonicMs();
    const qint64 pingId = _clock.nowMs();
    if (_connection->connecting()) {
        if (_connection->attemptIsFresh())
            co_return;
        // The old attempt is both ended and outdated before the teardown, so its pending waits
        // cannot go on and adopt a socket.
        _connection->endAttempt();
        _connection->nextGeneration();
        co_await finishWithin(_clock, 3000, disconnect({.reconnecting = true}));
        if (!self)
            co_return;
    }
    const qint64 lastInboundAt = _connection->lastInboundAt();
    if (_snapshot.status() != LiveStatus::connected) {
        co_await connect(_session.identifier(), _session.password(), _session.sessionToken(),
                         _session.stationCallsign());
    } else if (options.force || lastInboundAt == 0 || now - lastInboundAt > LiveConnection::kSilenceLimitMs) {
        // Shows the session as offline before the new attempt starts. A last inbound time of zero
        // also leads here, as silence does.
        _update(_snapshot.copyWith(
            {.status = LiveStatus::offline, .error = QStringLiteral("Restoring the live connection...")}));
        co_await connect(_session.identifier(), _session.password(), _session.sessionToken(),
                         _session.stationCallsign());
    } else {
        _sendPing(pingId);
    }
}

QCoro::Task<> LiveGateway::maintainBackgroundConnection() {
    QPointer<LiveGateway> self(this);
    if (_connection->manualDisconnect() || !_session.hasCredentials())
        co_return;
    // A failure to keep the app alive is logged and does not stop the connection check below.
    try {
        co_await _platform->keepAppAlive();
    } catch (...) {
        // The desktop keeps running anyway; the connection is still looked after.
        reportUnhandledError(QStringLiteral("Keeping the app alive"), std::current_exception());
    }
    if (!self)
        co_return;
    if (_snapshot.status() == LiveStatus::connected)
        _sendPing(_clock.nowMs());
    else
        co_await resumeConnection();
}

void LiveGateway::_sendPing(qint64 id) {
    // The id is noted before the message is written, so it is already in place when an answer
    // arrives. As a double it stays exact, since millisecond times lie far below 2^53.
    _connection->notePingSent(id);
    send(LiveMessage{{QStringLiteral("type"), QStringLiteral("ping")}, {QStringLiteral("id"), double(id)}});
}

void LiveGateway::_onWatchdogTick() {
    if (_connection->watchdogWantsResume(_session.hasCredentials(),
                                         _snapshot.status() == LiveStatus::connected))
        runDetached(resumeConnection(), "Resuming the connection for the watchdog");
}

// Returns true only when the message was written. A message that was neither written nor failed
// returns false without further effect, while a failed write also marks the session offline and
// plans a retry, unless the caller turned that off or the user disconnected.
bool LiveGateway::send(const LiveMessage &message, SendOptions options) {
    const LiveConnection::Write written = _connection->write(message.toJson());
    if (written != LiveConnection::Write::failed)
        return written == LiveConnection::Write::written;
    if (options.reconnectOnFailure && !_connection->manualDisconnect()) {
        _update(_snapshot.copyWith({.status = LiveStatus::offline, .error = kInterruptedConnectionText}));
        _scheduleReconnect();
    }
    return false;
}

// Serves two cases. When reconnecting, the generation and the retry state are kept for the attempt
// that called it; a manual disconnect stops the transmission, advances the generation and resets
// the retries. Local timers, reception and pending requests are stopped before the first wait, so
// they end even if a newer attempt overtakes the rest.
QCoro::Task<> LiveGateway::disconnect(DisconnectOptions options) {
    QPointer<LiveGateway> self(this);
    _vox->disable();
    _requests.failPendingLinkRequests(
        QStringLiteral("The connection changed before the request was confirmed."));

    QPointer<QWebSocket> channel = _connection->detach();
    // QCoro tasks start running when they are created, so the flush proceeds while the socket
    // closes and is only awaited afterwards.
    std::optional<QCoro::Task<>> flushing;
    if (LiveVoiceHistory *history = _session.voiceHistory()) {
        history->pause();
        flushing = history->flush();
    }

    if (options.reconnecting) {
        _floor->requestLostWithConnection();
    } else {
        stopPtt();
        _connection->setManualDisconnect(true);
        // Attempts still waiting in connect() or _openAndAuthenticate() see the new number and
        // stop.
        _connection->nextGeneration();
        _connection->resetReconnect();
    }

    _connection->stopConnectionTimers();
    _floor->stopTransmitTimers();
    _receive->stopReception();
    _transmit->stopLevel();
    _channelJoin->stopJoinTimer();
    // Cleared directly in the snapshot, without publishing an update.
    _snapshot._pendingChannelId.clear();
    _voxDetector->cancelTimers();
    _requests.completePendingPasswordRequests();
    // The replaced connection's handlers are unhooked: nothing else would clear it.
    _channelJoin->forgetAuthorization();

    // Read after the possible advance above, so it identifies this teardown. Once a newer attempt
    // begins, the checks below end it, or it would stop the playback and capture of the new
    // connection.
    const int generation = _connection->generation();
    if (channel)
        co_await _connection->closeSocket(channel, 2000);
    // Awaited before the generation check, so the history is written out even when a newer attempt
    // has taken over.
    if (flushing) {
        try {
            co_await *flushing;
        } catch (...) {
            // The teardown goes on without it.
            reportUnhandledError(QStringLiteral("Flushing the voice history"), std::current_exception());
        }
    }
    if (!self || !_connection->isCurrent(generation))
        co_return;

    // Each platform call has its own time limit, so one that hangs delays the teardown but cannot
    // block it.
    co_await finishWithin(_clock, 2000, _platform->hideSystemOverlay());
    if (!self || !_connection->isCurrent(generation))
        co_return;
    // The platform is told that the connection ended only on a real disconnect, not between two
    // attempts.
    if (!options.reconnecting)
        co_await finishWithin(_clock, 2000, _platform->connectionEnded());
    if (!self || !_connection->isCurrent(generation))
        co_return;
    co_await finishWithin(_clock, 2000, _platform->stopCapture());
    if (!self || !_connection->isCurrent(generation))
        co_return;

    co_await finishWithin(_clock, 2000, _platform->resetPlaybackBuffer());
    if (!self || !_connection->isCurrent(generation))
        co_return;

    // The radio is unkeyed before playback stops, and only if received audio keys it.
    if (_trigger->radioKeyedOnReceive()) {
        // Named first: GCC 12 mishandles temporaries inside co_await expressions.
        QCoro::Task<QVariantMap> unkeying = _platform->setRadioRts(false);
        co_await valueWithin(_clock, 1000, std::move(unkeying));
        if (!self || !_connection->isCurrent(generation))
            co_return;
    }
    co_await finishWithin(_clock, 2000, _platform->stopPlayback());
}

} // namespace ostrel
