/*
 * Opens, watches and closes the WebSocket and decides when to retry. open() yields a connected
 * socket, adopt() makes it the connection and forwards its messages as signals, and release() or
 * detach() lets go of it. The generation number ties these steps together: work begun under an
 * older number finds a mismatch after its wait and gives up its result. Four timers drive the
 * retry, the watchdog, the pings and the authentication limit. Time spans are measured on the
 * monotonic clock, so a change of the wall clock does not disturb them.
 */
#include "app/live/live_connection.h"

#include "app/core/async.h"
#include "app/core/latch.h"
#include "app/core/logging.h"
#include "app/core/unhandled_error.h"

#include <QNetworkRequest>
#include <QWebSocket>
#include <qcorosignal.h>

namespace ostrel {

namespace {
// Seconds before each retry; later retries repeat the last value.
constexpr int kReconnectDelaysS[] = {1, 2, 5, 10, 30};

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
            // The first outcome wins. A failed socket can report an error and then a disconnect,
            // and the error text must not be replaced by the general one.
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
    // open() may already have settled the result through a direct signal, in which case there is
    // nothing to wait for.
    if (!state->done)
        co_await state->signal.wait();
    // The handlers point into the state that ends with this coroutine, so they are unhooked first.
    // The socket itself may be gone, as its destruction is one of the outcomes.
    if (guard)
        QObject::disconnect(guard.data(), nullptr, state->signal.context(), nullptr);
    co_return state->result;
}
} // namespace

// The retry and authentication timers fire once per start; the watchdog and ping timers repeat
// until stopped.
LiveConnection::LiveConnection(Clock &clock, QUrl gatewayUrl, QSslConfiguration sslConfiguration,
                               QObject *parent)
    : QObject(parent), _clock(clock), _gatewayUrl(std::move(gatewayUrl)),
      _sslConfiguration(std::move(sslConfiguration)) {
    _reconnectTimer = _clock.createSingleShot(this);
    _watchdogTimer = _clock.createTimer(this);
    _pingTimer = _clock.createTimer(this);
    _authenticationTimer = _clock.createSingleShot(this);
    QObject::connect(_reconnectTimer, &ClockTimer::timeout, this, &LiveConnection::reconnectDue);
    QObject::connect(_watchdogTimer, &ClockTimer::timeout, this, &LiveConnection::watchdogTick);
    QObject::connect(_pingTimer, &ClockTimer::timeout, this, &LiveConnection::_onPingTick);
    QObject::connect(_authenticationTimer, &ClockTimer::timeout, this,
                     &LiveConnection::_onAuthenticationTimeout);
}

LiveConnection::~LiveConnection() {
    // Late socket events must not reach a half-destroyed owner.
    for (const auto &link : std::as_const(_subscription))
        QObject::disconnect(link);
}

// beginAttempt() does not set the start time. markAttemptStarted() must follow for the age to
// count from this attempt.
bool LiveConnection::attemptIsFresh() const {
    return _connecting && _clock.monotonicMs() - _connectStartedAt < kAttemptStaleMs;
}

void LiveConnection::endAttempt() {
    _connecting = false;
    _connectStartedAt = 0;
}

// Zero means disconnected and is never lively; a message exactly 60,000 ms old still counts.
bool LiveConnection::isLively() const {
    return _lastInboundAt > 0 && _clock.monotonicMs() - _lastInboundAt <= kSilenceLimitMs;
}

QCoro::Task<QWebSocket *> LiveConnection::open(int generation, QString *failure) {
    QPointer<LiveConnection> self(this);
    auto *socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    socket->setSslConfiguration(_sslConfiguration);
    // Remembered so that detach() can abort a socket that is not yet the connection.
    _openingChannel = socket;
    const OpenResult opened = co_await openSocket(socket, QNetworkRequest(_gatewayUrl));
    // The connection object may have been destroyed during the wait, so no member may be touched
    // before this test.
    if (!self)
        co_return nullptr;
    if (_openingChannel == socket)
        _openingChannel = nullptr;

    // The attempt was overtaken: a socket that opened late is closed again. `failure` stays
    // untouched, which lets the caller tell this case from a real failure.
    if (generation != _connectionGeneration) {
        if (opened.ok)
            co_await closeSocket(socket, 1000);
        else
            socket->deleteLater();
        co_return nullptr;
    }
    if (!opened.ok) {
        socket->deleteLater();
        qCWarning(lcGateway) << "WebSocket connection failed" << opened.error;
        if (failure)
            *failure = opened.error.isEmpty() ? QStringLiteral("failed") : opened.error;
        co_return nullptr;
    }
    co_return socket;
}

void LiveConnection::adopt(QWebSocket *socket, int generation) {
    // Voice frames are small: Nagle's algorithm would hold one back until the
    // previous segment (often a ping) is acknowledged, 40 ms on Linux.
    // QWebSocket keeps its TCP (and TLS) socket as a child.
    for (QAbstractSocket *transport : socket->findChildren<QAbstractSocket *>())
        transport->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // The opening counts as a sign of life; otherwise the first ping tick could report silence
    // before the server has said anything.
    _lastInboundAt = _clock.monotonicMs();
    _channel = socket;
    // Messages pass only while this socket is still the connection. Errors and endings are
    // forwarded with their socket and generation instead, for release() to judge.
    const auto current = [this, socket, generation] {
        return generation == _connectionGeneration && _channel == socket && !_manualDisconnect;
    };
    _subscription = {
        QObject::connect(socket, &QWebSocket::textMessageReceived, this,
                         [this, current](const QString &text) {
                             if (current())
                                 Q_EMIT textReceived(text);
                         }),
        QObject::connect(socket, &QWebSocket::binaryMessageReceived, this,
                         [this, current](const QByteArray &frame) {
                             if (current())
                                 Q_EMIT binaryReceived(frame);
                         }),
        QObject::connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
                         [this, socket, generation](QAbstractSocket::SocketError error) {
                             // A peer gone without a close frame (crash, restart, dropped link)
                             // ended the stream; it did not fail.
                             if (error == QAbstractSocket::RemoteHostClosedError)
                                 Q_EMIT streamEnded(socket, generation);
                             else
                                 Q_EMIT streamFailed(socket, generation);
                         }),
        QObject::connect(socket, &QWebSocket::disconnected, this,
                         [this, socket, generation] { Q_EMIT streamEnded(socket, generation); }),
    };
}

// On success it clears _channel, so the disconnect that follows an error gets false here. The
// socket is neither closed nor freed; that is left to the caller.
bool LiveConnection::release(QWebSocket *socket, int generation) {
    // An error is usually followed by the close: only the first of them acts.
    if (generation != _connectionGeneration || _channel != socket)
        return false;
    for (const auto &link : std::as_const(_subscription))
        QObject::disconnect(link);
    _subscription.clear();
    _channel = nullptr;
    endAttempt();
    _authenticationTimer->stop();
    return true;
}

QPointer<QWebSocket> LiveConnection::detach() {
    // The members are emptied before abort() below, so anything it triggers already finds no
    // connection here.
    QPointer<QWebSocket> channel = std::exchange(_channel, nullptr);
    for (const auto &link : std::exchange(_subscription, {}))
        QObject::disconnect(link);
    if (QPointer<QWebSocket> opening = std::exchange(_openingChannel, nullptr)) {
        opening->abort();
        opening->deleteLater();
    }
    return channel;
}

QCoro::Task<> LiveConnection::closeSocket(QWebSocket *socket, int timeoutMs) {
    QPointer<QWebSocket> guard(socket);
    if (socket->state() != QAbstractSocket::UnconnectedState) {
        // The state is tested again because close() runs before this coroutine starts; if the
        // socket is already down, the signal would not come and the wait would last the full time
        // limit.
        const auto closed = [](QPointer<QWebSocket> socket) -> QCoro::Task<> {
            if (socket && socket->state() != QAbstractSocket::UnconnectedState)
                co_await qCoro(socket.data(), &QWebSocket::disconnected);
        };
        socket->close();
        co_await finishWithin(_clock, timeoutMs, closed(guard));
    }
    // Reached after a clean close as well as after the time limit; abort() drops a link whose peer
    // did not answer in time.
    if (guard) {
        guard->abort();
        guard->deleteLater();
    }
}

// A socket that is present but not open counts as failed, as does a send that reports no bytes
// written.
LiveConnection::Write LiveConnection::write(const QByteArray &json) {
    if (!_channel)
        return Write::noConnection;
    const bool open = _channel->state() == QAbstractSocket::ConnectedState && _channel->isValid();
    const qint64 written = open ? _channel->sendTextMessage(QString::fromUtf8(json)) : -1;
    return written > 0 ? Write::written : Write::failed;
}

// A running attempt blocks the retry, so endAttempt() or release() has to come first. The first
// call waits 1 s and returns 1; the sixth finds the count at 5, is held to index 4, waits 30 s and
// returns 6.
int LiveConnection::scheduleReconnect(bool hasCredentials) {
    if (_manualDisconnect || !hasCredentials || _connecting)
        return 0;
    _reconnectTimer->stop();
    const int index = qBound(0, _reconnectAttempt, 4);
    ++_reconnectAttempt;
    _reconnectTimer->start(kReconnectDelaysS[index] * 1000);
    return _reconnectAttempt;
}

void LiveConnection::resetReconnect() {
    _reconnectAttempt = 0;
    _reconnectTimer->stop();
}

// The back-off count starts over here and not when the socket opens, so a server that accepts
// connections but never the authentication is still retried at growing intervals.
void LiveConnection::authenticated() {
    _authenticationTimer->stop();
    endAttempt();
    _reconnectAttempt = 0;
    _outageNotified = false;
}

void LiveConnection::startAuthenticationTimer(int generation) {
    _authenticationGeneration = generation;
    _authenticationTimer->start(kAuthenticationTimeoutMs);
}

void LiveConnection::_onAuthenticationTimeout() {
    // A timeout started for an earlier generation must not end the present connection.
    if (_authenticationGeneration != _connectionGeneration || _manualDisconnect)
        return;
    Q_EMIT authenticationTimedOut();
}

// authenticated() clears the flag, so failed retries within one outage give no further notice.
bool LiveConnection::takeOutageNotice() {
    if (_outageNotified || _manualDisconnect)
        return false;
    _outageNotified = true;
    return true;
}

void LiveConnection::notePingSent(qint64 id) {
    _pingSentId = id;
    _pingSentAt = _clock.monotonicMs();
}

// A ping sent at monotonic time 5,000 and answered at 5,040 gives 40 ms, even if the wall clock
// was set in between.
qint64 LiveConnection::latencyFor(qint64 id) const {
    // Our own last ping is timed on the monotonic clock; any other id only by the wall clock.
    return id == _pingSentId && _pingSentAt > 0 ? _clock.monotonicMs() - _pingSentAt : _clock.nowMs() - id;
}

void LiveConnection::_onPingTick() {
    if (isLively()) {
        Q_EMIT pingDue(_clock.nowMs());
        return;
    }
    // Pings stop before the signal, so silence is reported once until startPings() is called
    // again.
    _pingTimer->stop();
    Q_EMIT silenceDetected();
}

// A fresh attempt is left alone: one begun at a tick is 15 s old at the next and spared, but 30 s
// old at the one after and past the 25 s limit. Otherwise a missing or silent connection is
// resumed.
bool LiveConnection::watchdogWantsResume(bool hasCredentials, bool connected) const {
    if (_manualDisconnect || !hasCredentials || attemptIsFresh())
        return false;
    return !(connected && isLively());
}

void LiveConnection::stopConnectionTimers() {
    _pingTimer->stop();
    _authenticationTimer->stop();
    // With this at zero isLively() is false at once, however recent the last message was.
    // _connecting is not changed here; endAttempt() does that.
    _lastInboundAt = 0;
    _connectStartedAt = 0;
}

} // namespace ostrel
