#pragma once

#include "app/core/clock.h"

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>
#include <qcorotask.h>

#include <QWebSocket>

namespace ostrel {

// The live gateway's connection: the WebSocket, the attempt under way and its
// generation, back-off, keepalive pings, the watchdog and the authentication
// time-out. It knows nothing of the protocol; the gateway reacts to its signals.
class LiveConnection : public QObject {
    Q_OBJECT

public:
    static constexpr qint64 kAttemptStaleMs = 25'000;
    static constexpr qint64 kSilenceLimitMs = 60'000;
    static constexpr int kAuthenticationTimeoutMs = 10'000;
    static constexpr int kPingIntervalMs = 5'000;
    static constexpr int kWatchdogIntervalMs = 15'000;

    LiveConnection(Clock &clock, QUrl gatewayUrl, QSslConfiguration sslConfiguration,
                   QObject *parent = nullptr);
    ~LiveConnection() override;

    // The open connection, if any.
    QWebSocket *channel() const { return _channel.data(); }
    int generation() const { return _connectionGeneration; }
    bool isCurrent(int generation) const { return generation == _connectionGeneration; }
    // Abandons whatever waits on the current generation; answers the new one.
    int nextGeneration() { return ++_connectionGeneration; }

    // An attempt runs from beginAttempt() until the server answers or it fails.
    bool connecting() const { return _connecting; }
    // An attempt is under way and younger than 25 s.
    bool attemptIsFresh() const;
    void beginAttempt() { _connecting = true; }
    void markAttemptStarted() { _connectStartedAt = _clock.monotonicMs(); }
    void endAttempt();

    bool manualDisconnect() const { return _manualDisconnect; }
    void setManualDisconnect(bool manual) { _manualDisconnect = manual; }

    // Monotonic time of the opening or of the last inbound message; 0 when disconnected.
    qint64 lastInboundAt() const { return _lastInboundAt; }
    void markInbound() { _lastInboundAt = _clock.monotonicMs(); }
    // The last message is at most 60 s old.
    bool isLively() const;

    // Opens a socket for `generation`; null when it failed (logged, error in `failure`)
    // or the generation moved on meanwhile (then the socket is already closed).
    QCoro::Task<QWebSocket *> open(int generation, QString *failure);
    // Makes an opened socket the connection and listens to it for `generation`.
    void adopt(QWebSocket *socket, int generation);
    // Forgets the connection of `generation` after an error or its end; false when
    // it is no longer the connection (only the first report acts).
    bool release(QWebSocket *socket, int generation);
    // Unhooks the connection and any socket still opening; the caller closes the one returned.
    QPointer<QWebSocket> detach();
    // Closes, waiting at most `timeoutMs`, then frees the socket.
    QCoro::Task<> closeSocket(QWebSocket *socket, int timeoutMs);

    enum class Write { noConnection, written, failed };
    Write write(const QByteArray &json);

    // Back-off: 1, 2, 5, 10, then 30 s. Nothing after a manual disconnect, without
    // credentials or while an attempt runs; otherwise the attempt number scheduled.
    int scheduleReconnect(bool hasCredentials);
    int reconnectAttempt() const { return _reconnectAttempt; }
    const ClockTimer &reconnectTimer() const { return *_reconnectTimer; }
    void cancelReconnect() { _reconnectTimer->stop(); }
    // A manual disconnect: no retry pending, the count starts over.
    void resetReconnect();

    // The server accepted the authentication: the attempt and the outage are over.
    void authenticated();
    void startAuthenticationTimer(int generation);
    void stopAuthenticationTimer() { _authenticationTimer->stop(); }
    int authenticationGeneration() const { return _authenticationGeneration; }

    // True once per outage and never after a manual disconnect.
    bool takeOutageNotice();

    void startPings() { _pingTimer->start(kPingIntervalMs); }
    void stopPings() { _pingTimer->stop(); }
    const ClockTimer &pingTimer() const { return *_pingTimer; }
    // The id of a ping just sent is a wall time; its round trip is timed monotonically.
    void notePingSent(qint64 id);
    // Milliseconds since the ping that carried `id`.
    qint64 latencyFor(qint64 id) const;

    void startWatchdog() { _watchdogTimer->start(kWatchdogIntervalMs); }
    void stopWatchdog() { _watchdogTimer->stop(); }
    // Whether a watchdog tick should resume the connection.
    bool watchdogWantsResume(bool hasCredentials, bool connected) const;

    // Stops the timers that belong to one connection (not the retry, not the watchdog).
    void stopConnectionTimers();

Q_SIGNALS:
    void textReceived(const QString &text);
    void binaryReceived(const QByteArray &frame);
    void streamFailed(QWebSocket *socket, int generation);
    void streamEnded(QWebSocket *socket, int generation);
    void reconnectDue();
    void watchdogTick();
    // A ping tick on a lively connection; `id` is the wall time the ping carries.
    void pingDue(qint64 id);
    // A ping tick found the connection silent for more than 60 s.
    void silenceDetected();
    void authenticationTimedOut();

private:
    void _onPingTick();
    void _onAuthenticationTimeout();

    Clock &_clock;
    QUrl _gatewayUrl;
    QSslConfiguration _sslConfiguration;
    QPointer<QWebSocket> _channel;
    QList<QMetaObject::Connection> _subscription;
    QPointer<QWebSocket> _openingChannel;
    int _connectionGeneration = 0;
    int _authenticationGeneration = -1;
    bool _connecting = false;
    // Monotonic clock readings; 0: never.
    qint64 _connectStartedAt = 0;
    qint64 _lastInboundAt = 0;
    qint64 _pingSentAt = 0;
    qint64 _pingSentId = 0; // the wall time the last ping carried
    bool _manualDisconnect = false;
    int _reconnectAttempt = 0;
    bool _outageNotified = false;
    ClockTimer *_reconnectTimer = nullptr;
    ClockTimer *_watchdogTimer = nullptr;
    ClockTimer *_pingTimer = nullptr;
    ClockTimer *_authenticationTimer = nullptr;
};

} // namespace ostrel
