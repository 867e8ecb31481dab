/*
 * Runs one client WebSocket from the opened socket to its own deletion. Incoming text passes the
 * request limit and the JSON parser in _handleText and reaches _dispatch, which accepts nothing
 * but "authenticate" until _authenticate has succeeded; later types are answered here or emitted
 * as signals. Outgoing JSON goes through send and voice through sendVoice, and both feed the byte
 * count that decides when voice is dropped or the peer cut off. Once _closing is set, incoming
 * messages and further sends are ignored, so a last notice has to be sent before _close.
 * _authenticated also records that the station is attached to the registry and must be detached
 * once.
 */
#include "gateway/client_connection.h"

#include "gateway/gateway_logging.h"
#include "gateway/login_guard.h"
#include "gateway/password_hash.h"
#include "gateway/preference_store.h"
#include "gateway/seed_store.h"
#include "gateway/session_registry.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>

namespace ostrel::gateway {

namespace {

const QString typeKey = QStringLiteral("type");

// A string field of a request: absent reads as "", anything but a string of at
// most maxLength characters makes the request malformed.
bool readString(const QJsonObject &message, const char *key, qsizetype maxLength, QString *out) {
    const QJsonValue value = message.value(QLatin1String(key));
    // An explicit null counts as absent too, so callers need only test the result with isEmpty().
    if (value.isUndefined() || value.isNull()) {
        out->clear();
        return true;
    }
    if (!value.isString() || value.toString().size() > maxLength)
        return false;
    *out = value.toString();
    return true;
}

// Opus only when the client offers it on transport version 1.
QString chooseCodec(const QJsonObject &message) {
    const QJsonArray codecs = message.value(QLatin1String("audio_codecs")).toArray();
    // Missing or wrongly typed values turn into 0 and an empty array, which end in "pcm". Version
    // 1 with ["opus"] gives "opus"; the string "1" as version reads as 0 and gives "pcm".
    const bool versionOne = message.value(QLatin1String("audio_transport_version")).toDouble() == 1.0;
    return versionOne && codecs.contains(QStringLiteral("opus")) ? QStringLiteral("opus")
                                                                 : QStringLiteral("pcm");
}

} // namespace

ClientConnection::ClientConnection(QWebSocket *socket, const SeedStore &seed, SessionRegistry &sessions,
                                   LoginGuard &loginGuard, const GatewayClock &clock, QObject *parent)
    : QObject(parent), _socket(socket), _seed(seed), _sessions(sessions), _loginGuard(loginGuard),
      _clock(clock), _requests(clock, requestBurst, requestsPerSecond) {
    // The socket becomes a child and dies with this object; _socket is a QPointer, so it reads as
    // null if the socket goes first.
    socket->setParent(this);
    // This limit covers binary messages as well. One between 64 KiB and 1 MiB therefore still
    // reaches _handleBinary, which answers it with an error instead of losing the connection.
    socket->setMaxAllowedIncomingMessageSize(quint64(maxTextBytes));
    socket->setMaxAllowedIncomingFrameSize(quint64(maxTextBytes));
    // Kept as text from the start, because the socket no longer reports its peer after
    // disconnecting and the log lines still need it.
    _peer = socket->peerAddress().toString() + QLatin1Char(':') + QString::number(socket->peerPort());
    connect(socket, &QWebSocket::textMessageReceived, this, &ClientConnection::_handleText);
    connect(socket, &QWebSocket::binaryMessageReceived, this, &ClientConnection::_handleBinary);
    connect(socket, &QWebSocket::disconnected, this, &ClientConnection::_handleDisconnected);
    // QWebSocket tells no backlog of its own (behind TLS the plain socket holds
    // it): count what went in against what the socket reports written.
    connect(socket, &QWebSocket::bytesWritten, this, [this](qint64 written) { _noteBacklog(-written); });
    _authenticationDeadline.setSingleShot(true);
    connect(&_authenticationDeadline, &QTimer::timeout, this, [this] {
        qCInfo(lcServer).noquote() << "Closing" << _peer << "- no authentication in time";
        _close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("Authentication timed out"));
    });
    // The time runs from the opening of the socket. A successful sign-in and each way of closing
    // stop the timer.
    _authenticationDeadline.start(authenticationTimeoutMs);
    qCInfo(lcServer).noquote() << "WebSocket opened from" << _peer;
}

ClientConnection::~ClientConnection() {
    // Still true only when the object is destroyed without a disconnect having been handled, for
    // example by its parent; _handleDisconnected and replace have cleared it otherwise.
    if (_authenticated)
        _sessions.detachStation(_station, this);
}

bool ClientConnection::isAllowedBitrate(qint64 bitrate) {
    // The same three rates are announced as "bitrates" in the "authenticated" message; change both
    // lists together.
    return bitrate == 12000 || bitrate == 16000 || bitrate == 24000;
}

void ClientConnection::send(const QJsonObject &message) {
    if (!_socket || _closing)
        return;
    // A burst above the limit is fine while the peer keeps taking it.
    if (_backlogBytes > hardBacklogBytes ||
        (_overLimitSince >= 0 && _clock.elapsedMs() - _overLimitSince >= stalledMs))
        return _closeTooSlow();
    const QJsonObject wire = _avatars.wrap(message);
    _noteBacklog(
        _socket->sendTextMessage(QString::fromUtf8(QJsonDocument(wire).toJson(QJsonDocument::Compact))));
}

bool ClientConnection::sendVoice(const QByteArray &message) {
    // The backlog includes JSON messages, so a large answer that is still unsent also makes voice
    // frames drop. Dropping suits voice, since late frames are of no use; JSON messages are queued
    // instead.
    if (!_socket || _closing || !_authenticated || _backlogBytes > maxVoiceBacklogBytes)
        return false;
    _noteBacklog(_socket->sendBinaryMessage(message));
    return true;
}

void ClientConnection::_noteBacklog(qint64 change) {
    // Bytes added and bytes reported written need not match exactly, so the sum is held at zero; a
    // negative rest would hide part of a later backlog.
    _backlogBytes = std::max<qint64>(0, _backlogBytes + change);
    if (_backlogBytes <= maxBacklogBytes)
        _overLimitSince = -1;
    else if (_overLimitSince < 0 || change < 0)
        _overLimitSince = _clock.elapsedMs();
}

void ClientConnection::_closeTooSlow() {
    qCWarning(lcServer).noquote() << "Closing" << (_station.isEmpty() ? _peer : _station) << "-"
                                  << _backlogBytes << "bytes unsent: the client reads too slowly";
    // Set at once, so that sends made before the queued abort runs do nothing. The station stays
    // attached until the abort leads to _handleDisconnected.
    _closing = true;
    _authenticationDeadline.stop();
    // A close frame would wait behind the backlog. Not from inside send():
    // the services may be walking their lists of connections.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (_socket)
                _socket->abort();
        },
        Qt::QueuedConnection);
}

// Called by the newer connection during its sign-in, before it attaches itself to the same
// station. Detaching here first leaves the registry entry free for it.
void ClientConnection::replace(bool sameDevice) {
    if (_authenticated)
        _sessions.detachStation(_station, this);
    qCInfo(lcServer).noquote() << "Station" << _station << "was taken over"
                               << (sameDevice ? "on the same device" : "");
    send({{typeKey, QStringLiteral("session_replaced")},
          {QStringLiteral("same_device"), sameDevice},
          {QStringLiteral("message"),
           sameDevice ? QStringLiteral("This station identity continued in a newer connection.")
                      : QStringLiteral("This station identity signed in on another device.")}});
    // Cleared so that neither _handleDisconnected nor the destructor detaches the station again,
    // when it already belongs to the newer connection. _station keeps its value for later readers.
    _authenticated = false;
    _close(QWebSocketProtocol::CloseCodeNormal, QStringLiteral("Session replaced"));
}

bool ClientConnection::_withinRequestLimit(qsizetype characters) {
    // The integer division adds one for each full 16384 characters: 100 characters cost 1, 20000
    // cost 2, and 1048576 cost 65.
    if (_requests.take(1.0 + double(characters / requestCostChars))) {
        if (_ignoredRequests > 0)
            qCInfo(lcServer).noquote() << "Request limit: ignored" << _ignoredRequests << "requests from"
                                       << (_station.isEmpty() ? _peer : _station);
        _ignoredRequests = 0;
        return true;
    }
    // Only the first ignored request of a row is logged and answered, so a flood does not cause a
    // flood of replies. The next accepted request logs the total and starts a new row.
    if (_ignoredRequests++ == 0) {
        qCWarning(lcServer).noquote()
            << "Request limit: ignoring requests from" << (_station.isEmpty() ? _peer : _station);
        send({{typeKey, QStringLiteral("error")},
              {QStringLiteral("message"),
               QStringLiteral("Too many requests. Some were ignored; please slow down.")}});
    }
    return false;
}

void ClientConnection::_handleText(const QString &text) {
    // The limit comes before parsing, so ignored requests cost no JSON work. A closing connection
    // spends nothing from its allowance.
    if (_closing || !_withinRequestLimit(text.size()))
        return;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    // Valid JSON that is not an object, such as [], gets the second text. After sign-in a
    // malformed message is only reported; before it, the connection is closed as well.
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        _sendGatewayError(error.error != QJsonParseError::NoError
                              ? QStringLiteral("Malformed message: not valid JSON.")
                              : QStringLiteral("Malformed message: expected a JSON object."));
        if (!_authenticated)
            _close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("Malformed message"));
        return;
    }
    _dispatch(document.object());
}

void ClientConnection::_handleBinary(const QByteArray &data) {
    if (_closing)
        return;
    if (!_authenticated) {
        _sendGatewayError(QStringLiteral("Authenticate before sending other messages."));
        _close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("Not authenticated"));
        return;
    }
    if (data.size() > maxBinaryBytes) {
        _sendGatewayError(QStringLiteral("Binary message is larger than 64 KiB."));
        return;
    }
    Q_EMIT binaryReceived(data);
}

void ClientConnection::_dispatch(const QJsonObject &message) {
    const QJsonValue typeValue = message.value(typeKey);
    const QString type = typeValue.toString();
    // A type that is not a string, such as 5, reads as an empty string and is refused like a
    // missing one.
    if (!typeValue.isString() || type.isEmpty()) {
        _sendGatewayError(QStringLiteral("Malformed message: \"type\" is missing."));
        if (!_authenticated)
            _close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("Malformed message"));
        return;
    }
    // Handled before the gate below. A repeated one is ignored, so the account and station of a
    // connection stay fixed once it has signed in.
    if (type == QLatin1String("authenticate")) {
        if (_authenticated)
            qCDebug(lcServer).noquote() << "Ignored a second authenticate from" << _station;
        else
            _authenticate(message);
        return;
    }
    if (!_authenticated) {
        qCInfo(lcServer) << "Refused" << type << "before authentication from" << _peer;
        _sendGatewayError(QStringLiteral("Authenticate before sending other messages."));
        _close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("Not authenticated"));
        return;
    }
    if (type == QLatin1String("ping")) {
        _answerPing(message);
    } else if (type == QLatin1String("avatar_request")) {
        _answerAvatarRequest(message);
    } else if (type == QLatin1String("audio_quality")) {
        const double bitrate = message.value(QLatin1String("bitrate")).toDouble();
        // The comparison refuses fractions: 16000.5 is cut to 16000, which is allowed, but differs
        // from the value sent. A refused or missing rate leaves the current one in place without
        // an answer.
        if (isAllowedBitrate(qint64(bitrate)) && bitrate == double(qint64(bitrate)))
            _receiveBitrate = int(bitrate);
    } else {
        Q_EMIT requestReceived(message);
    }
}

// Reads the fields, finds the account by password or token, picks the station, settles with a
// connection already using it, and only then changes this object's state. Each refusal closes the
// connection, so a client has to reconnect for another try.
void ClientConnection::_authenticate(const QJsonObject &message) {
    QString identifier, password, token, requestedStation, deviceId;
    if (!readString(message, "identifier", 254, &identifier) ||
        !readString(message, "password", 1024, &password) ||
        !readString(message, "session_token", 256, &token) ||
        !readString(message, "station_callsign", 32, &requestedStation) ||
        !readString(message, "device_id", 128, &deviceId)) {
        _refuseAuthentication(QStringLiteral("The sign-in request was malformed."));
        return;
    }

    const SeedAccount *account = nullptr;
    // A password takes precedence over a token sent with it. The pause is checked before hashing,
    // so a paused sign-in costs no password verification.
    if (!password.isEmpty()) {
        account = _seed.accountByIdentifier(identifier);
        const QString guardKey = LoginGuard::keyFor(account, identifier);
        if (const qint64 paused = _loginGuard.pausedForMs(guardKey); paused > 0) {
            _refuseAuthentication(LoginGuard::refusal(paused));
            return;
        }
        // Without the dummy verification an unknown identifier would be refused sooner than a
        // wrong password, and the delay would tell the two apart; the reply text is the same for
        // both.
        if (!account)
            PasswordHash::verifyDummy(password, _seed.passwordIterations());
        if (!account || !PasswordHash::verify(account->passwordHash, password)) {
            _loginGuard.failed(guardKey);
            _refuseAuthentication(QStringLiteral("Incorrect callsign, e-mail or password."));
            return;
        }
        _loginGuard.succeeded(guardKey);
        // The client expects its own session back when it sent one of this account.
        if (_sessions.accountForToken(token) != account->accountId)
            token = _sessions.issueToken(account->accountId);
    } else if (!token.isEmpty()) {
        // A token sign-in keeps its token and does not touch the login guard. A token whose
        // account cannot be found ends as an expired session.
        account = _seed.accountById(_sessions.accountForToken(token));
        if (!account) {
            _refuseAuthentication(QStringLiteral("Your session expired. Please sign in again."));
            return;
        }
    } else {
        _refuseAuthentication(QStringLiteral("Sign in with your callsign or e-mail and password."));
        return;
    }

    // The account is set from here on. Without a requested station the account's own callsign is
    // used; a requested one must be an identity of this account.
    QString station = SeedStore::normalizeCallsign(requestedStation);
    if (station.isEmpty())
        station = account->callsign;
    if (!account->identity(station)) {
        _refuseAuthentication(QStringLiteral("This account has no station identity %1.").arg(station));
        return;
    }

    const bool takeover = message.value(QLatin1String("takeover_existing_session")).toBool();
    if (ClientConnection *existing = _sessions.station(station); existing && existing != this) {
        // Empty device ids never count as equal, or two clients that send none would pass for the
        // same device.
        const bool sameDevice = !deviceId.isEmpty() && deviceId == existing->deviceId();
        const bool sameSession = existing->sessionToken() == token;
        // One of three things lets the newer connection in: the takeover flag, the same device, or
        // the same session token. With none of them the older connection stays and this one is
        // refused.
        if (!takeover && !sameDevice && !sameSession) {
            _refuseAuthentication(
                QStringLiteral("This station identity is already connected on another device. "
                               "Sign in with your password to take over."));
            return;
        }
        // The replaced device forgets its session; make sure it cannot come back with it.
        if (!sameDevice && !sameSession)
            _sessions.revokeToken(existing->sessionToken());
        // A shared token is not revoked above, since this connection goes on using it. The old
        // connection detaches here, before attachStation below.
        existing->replace(sameDevice);
    }

    _authenticationDeadline.stop();
    _authenticated = true;
    _accountId = account->accountId;
    _station = station;
    _deviceId = deviceId;
    _sessionToken = token;
    _audioCodec = chooseCodec(message);
    const qint64 receiveBitrate = qint64(message.value(QLatin1String("receive_bitrate")).toDouble());
    if (isAllowedBitrate(receiveBitrate))
        _receiveBitrate = int(receiveBitrate);
    // Must precede the first send after sign-in, because send wraps messages by these settings and
    // the answer below already carries the account.
    _avatars.configure(message.value(QLatin1String("avatar_cache_v1")).toBool(),
                       message.value(QLatin1String("avatar_cache_known")).toArray());
    _sessions.attachStation(_station, this);
    qCInfo(lcServer).noquote() << "Station" << _station << "authenticated from" << _peer << "account"
                               << _accountId << "codec" << _audioCodec;

    send({{typeKey, QStringLiteral("authenticated")},
          {QStringLiteral("session_token"), _sessionToken},
          {QStringLiteral("account"), account->toJson()},
          {QStringLiteral("network"), QJsonObject{{QStringLiteral("station"), _station},
                                                  {QStringLiteral("client_preferences"),
                                                   PreferenceStore::normalized(account->clientPreferences)}}},
          {QStringLiteral("audio_transport"),
           QJsonObject{{QStringLiteral("version"), 1}, {QStringLiteral("codec"), _audioCodec}}},
          {QStringLiteral("audio_quality"),
           QJsonObject{{QStringLiteral("available"), true},
                       {QStringLiteral("bitrates"), QJsonArray{12000, 16000, 24000}},
                       {QStringLiteral("receive_bitrate"), _receiveBitrate}}}});
    // Emitted after the answer is written, so that messages sent by directly connected slots
    // follow "authenticated".
    Q_EMIT authenticated();
}

void ClientConnection::_refuseAuthentication(const QString &message) {
    qCInfo(lcServer) << "Sign-in refused from" << _peer << "-" << message;
    send({{typeKey, QStringLiteral("auth_error")}, {QStringLiteral("message"), message}});
    _close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("Authentication failed"));
}

// Leaves the connection open. Callers close it themselves when the client has not signed in yet.
void ClientConnection::_sendGatewayError(const QString &message) {
    qCInfo(lcServer).noquote() << "gateway_error to" << (_station.isEmpty() ? _peer : _station) << "-"
                               << message;
    send({{typeKey, QStringLiteral("gateway_error")}, {QStringLiteral("message"), message}});
}

void ClientConnection::_answerPing(const QJsonObject &message) {
    QJsonObject pong{{typeKey, QStringLiteral("pong")}};
    const QJsonValue id = message.value(QLatin1String("id"));
    // Echo scalar ids only; anything else is not an id a client could match.
    if (id.isDouble() || (id.isString() && id.toString().size() <= 256))
        pong.insert(QStringLiteral("id"), id);
    send(pong);
}

void ClientConnection::_answerAvatarRequest(const QJsonObject &message) {
    const QString callsign =
        SeedStore::normalizeCallsign(message.value(QLatin1String("callsign")).toString());
    if (callsign.isEmpty() || callsign.size() > 32)
        return;
    const QString avatar = _seed.avatar(callsign);
    // A picture goes to a connection once: asking again for the same one gets no answer.
    if (avatar.isEmpty()) {
        // Forgetting the hash lets a picture that appears later be sent. The empty answer itself
        // is not remembered, so it is repeated on each request.
        _avatarsAnswered.remove(callsign);
    } else {
        const QString hash = AvatarEnvelope::hashOf(avatar);
        // The hash is compared, not just the callsign, so a changed picture is sent again.
        if (_avatarsAnswered.value(callsign) == hash) {
            qCDebug(lcServer).noquote() << "Avatar of" << callsign << "already sent to" << _station;
            return;
        }
        _avatarsAnswered.insert(callsign, hash);
    }
    send({{typeKey, QStringLiteral("profile_avatar")},
          {QStringLiteral("callsign"), callsign},
          {QStringLiteral("data_url"), avatar}});
}

void ClientConnection::_close(QWebSocketProtocol::CloseCode code, const QString &reason) {
    if (_closing || !_socket)
        return;
    // Set before the socket is told, so the first code and reason stand and a second call does
    // nothing.
    _closing = true;
    _authenticationDeadline.stop();
    _socket->close(code, reason);
    // A peer that never answers the close handshake is cut off.
    QTimer::singleShot(closeGraceMs, this, [this] {
        if (_socket && _socket->state() != QAbstractSocket::UnconnectedState)
            _socket->abort();
    });
}

void ClientConnection::_handleDisconnected() {
    _authenticationDeadline.stop();
    if (_authenticated) {
        _sessions.detachStation(_station, this);
        qCInfo(lcServer).noquote() << "Station" << _station << "disconnected";
    }
    _authenticated = false;
    _closing = true;
    // Emitted after detaching, so slots find the station already released. Deletion is deferred
    // because this runs inside a signal of the socket, which is a child of this object.
    Q_EMIT closed();
    deleteLater();
}

} // namespace ostrel::gateway
