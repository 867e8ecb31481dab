#pragma once

#include "gateway/avatar_envelope.h"
#include "gateway/token_bucket.h"

#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWebSocket>

namespace ostrel::gateway {

class GatewayClock;
class LoginGuard;
class SeedStore;
class SessionRegistry;

// The server side of one live WebSocket: "authenticate" first, then the
// session's requests. Requests it does not serve itself are offered through
// requestReceived (services added later subscribe there); nobody answering
// means the type is ignored.
class ClientConnection : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 maxTextBytes = 1024 * 1024;
    static constexpr qint64 maxBinaryBytes = 64 * 1024;
    static constexpr int authenticationTimeoutMs = 30000;
    static constexpr int closeGraceMs = 5000;
    // About a second of PCM voice: a peer further behind loses frames instead.
    static constexpr qint64 maxVoiceBacklogBytes = 128 * 1024;
    // A peer this far behind with its reading that took nothing for
    // stalledMs, or hardBacklogBytes behind at all, is cut off as too slow.
    static constexpr qint64 maxBacklogBytes = 4 * 1024 * 1024;
    static constexpr qint64 hardBacklogBytes = 16 * 1024 * 1024;
    static constexpr qint64 stalledMs = 10000;
    // Text requests: a burst of this many, refilled at this rate; every started
    // 16 KiB of a request counts as one more.
    static constexpr double requestBurst = 500;
    static constexpr double requestsPerSecond = 50;
    static constexpr qsizetype requestCostChars = 16 * 1024;

    // Takes ownership of the socket; deletes itself once the socket closed.
    ClientConnection(QWebSocket *socket, const SeedStore &seed, SessionRegistry &sessions,
                     LoginGuard &loginGuard, const GatewayClock &clock, QObject *parent);
    ~ClientConnection() override;

    bool isAuthenticated() const { return _authenticated; }
    const QString &accountId() const { return _accountId; }
    // Upper-case callsign of the identity this connection acts as.
    const QString &station() const { return _station; }
    const QString &deviceId() const { return _deviceId; }
    const QString &sessionToken() const { return _sessionToken; }
    // "opus" or "pcm", as told in "authenticated".
    const QString &audioCodec() const { return _audioCodec; }
    int receiveBitrate() const { return _receiveBitrate; }

    // Writes one JSON message, inside an avatar envelope when it carries images.
    // A peer too far behind (see maxBacklogBytes) is closed instead.
    void send(const QJsonObject &message);
    // Bytes written but not yet taken by the network.
    qint64 backlogBytes() const { return _backlogBytes; }
    // Writes one binary voice message; false when dropped because the peer is
    // too far behind (or gone).
    bool sendVoice(const QByteArray &message);
    // Another connection took this station over: tell the client and close.
    void replace(bool sameDevice);

    static bool isAllowedBitrate(qint64 bitrate);

Q_SIGNALS:
    void authenticated();
    // A message of an authenticated client that this class does not serve.
    void requestReceived(const QJsonObject &message);
    // A binary (voice) message of an authenticated client.
    void binaryReceived(const QByteArray &data);
    void closed();

private:
    void _handleText(const QString &text);
    // False when the request limit is spent (the first one ignored is answered).
    bool _withinRequestLimit(qsizetype characters);
    void _closeTooSlow();
    void _noteBacklog(qint64 change);
    void _handleBinary(const QByteArray &data);
    void _dispatch(const QJsonObject &message);
    void _authenticate(const QJsonObject &message);
    void _refuseAuthentication(const QString &message);
    void _sendGatewayError(const QString &message);
    void _answerPing(const QJsonObject &message);
    void _answerAvatarRequest(const QJsonObject &message);
    void _close(QWebSocketProtocol::CloseCode code, const QString &reason);
    void _handleDisconnected();

    QPointer<QWebSocket> _socket;
    const SeedStore &_seed;
    SessionRegistry &_sessions;
    LoginGuard &_loginGuard;
    const GatewayClock &_clock;
    TokenBucket _requests;
    qint64 _ignoredRequests = 0;
    qint64 _backlogBytes = 0;
    // Since when the backlog is above maxBacklogBytes without the peer taking
    // anything; -1 while below.
    qint64 _overLimitSince = -1;
    QTimer _authenticationDeadline;
    AvatarEnvelope _avatars;
    // Callsign to the hash of the picture this connection was given for it.
    QHash<QString, QString> _avatarsAnswered;
    QString _peer;
    bool _authenticated = false;
    bool _closing = false;
    QString _accountId;
    QString _station;
    QString _deviceId;
    QString _sessionToken;
    QString _audioCodec = QStringLiteral("pcm");
    int _receiveBitrate = 12000;
};

} // namespace ostrel::gateway
