/*
 * Takes one accepted socket from its first bytes to an answer or a handover. _readRequest parses
 * what has arrived at each readyRead: a complete request goes through the router to _answer, an
 * oversized one may pass through _discard first, and an upgrade goes to the _upgrade callback.
 * _answered marks the outcome as settled, so later data and further replies are ignored. A single
 * timer limits first the reading and then the sending, and _finish aborts the socket and schedules
 * deletion.
 */
#include "gateway/http_connection.h"

#include "gateway/gateway_logging.h"

namespace ostrel::gateway {

HttpConnection::HttpConnection(QTcpSocket *socket, const HttpRouter &router, UpgradeHandler upgrade,
                               QObject *parent)
    : QObject(parent), _socket(socket), _router(router), _upgrade(std::move(upgrade)) {
    socket->setParent(this);
    _deadline.setSingleShot(true);
    // A client that neither finishes its request nor reads the answer is dropped.
    connect(&_deadline, &QTimer::timeout, this, [this] {
        // The first expiry sends a 408, and _answer restarts the timer; if the client does not
        // take that answer either, the second expiry ends in _finish.
        if (_socket && !_answered) {
            _answer(HttpResponse::error(408, QStringLiteral("The request took too long.")));
            return;
        }
        _finish();
    });
    _deadline.start(requestTimeoutMs);
    connect(socket, &QTcpSocket::readyRead, this, &HttpConnection::_readRequest);
    connect(socket, &QTcpSocket::disconnected, this, &HttpConnection::_finish);
    connect(socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        if (error != QAbstractSocket::RemoteHostClosedError)
            qCDebug(lcServer) << "HTTP connection error:" << error;
        _finish();
    });
    // Bytes that arrived before readyRead was connected would otherwise wait for a signal that may
    // not come again.
    if (socket->bytesAvailable() > 0)
        _readRequest();
}

void HttpConnection::_readRequest() {
    if (!_socket || _answered)
        return;
    if (_discardRemaining > 0) {
        _discard();
        return;
    }
    // Peeking leaves the bytes in the socket, so the next call can parse from the start again and
    // an upgrade keeps its whole handshake.
    const auto result = HttpRequestParser::parse(_socket->peek(_socket->bytesAvailable()));
    if (result.status == HttpRequestParser::Status::Incomplete)
        return;
    if (result.status == HttpRequestParser::Status::Invalid) {
        qCInfo(lcServer) << "Refused HTTP request:" << result.errorStatus << result.error;
        const HttpResponse refusal = HttpResponse::error(result.errorStatus, result.error);
        if (result.errorStatus == 413 && result.length <= maxDiscardBytes) {
            _pendingRefusal = refusal;
            // The length includes the headers, since nothing has been consumed yet.
            _discardRemaining = result.length;
            _discard();
            return;
        }
        _answer(refusal);
        return;
    }
    const HttpRequest &request = result.request;
    if (request.path == webSocketPath) {
        if (!request.isWebSocketUpgrade()) {
            _answer(
                HttpResponse::error(426, QStringLiteral("This path only accepts WebSocket connections.")));
            return;
        }
        // The WebSocket server reads the handshake itself.
        _deadline.stop();
        _answered = true;
        QTcpSocket *socket = _socket.data();
        // Signals are cut before the handover, so this object no longer reacts to a socket it does
        // not own.
        disconnect(socket, nullptr, this, nullptr);
        socket->setParent(nullptr);
        _socket.clear();
        _upgrade(socket);
        deleteLater();
        return;
    }
    // Removes the request that was only peeked at. Otherwise bytes arriving while a handler is
    // still working would dispatch it a second time.
    _socket->read(result.length);
    qCDebug(lcServer) << "HTTP" << request.method << request.path;
    QPointer<HttpConnection> self(this);
    _router.dispatch(request, [self](const HttpResponse &response) {
        if (self)
            self->_answer(response);
    });
}

void HttpConnection::_discard() {
    const qint64 skipped = _socket->skip(qMin(_discardRemaining, _socket->bytesAvailable()));
    if (skipped < 0) {
        _finish();
        return;
    }
    _discardRemaining -= skipped;
    if (_discardRemaining <= 0)
        _answer(_pendingRefusal);
}

void HttpConnection::_answer(const HttpResponse &response) {
    if (!_socket || _answered)
        return;
    _answered = true;
    _deadline.start(requestTimeoutMs);
    _socket->write(response.serialize());
    // Closes only after the pending bytes are written; the disconnected signal then leads to
    // _finish.
    _socket->disconnectFromHost();
}

void HttpConnection::_finish() {
    _deadline.stop();
    if (_socket) {
        // Disconnecting first keeps abort from calling _finish again through the disconnected
        // signal.
        disconnect(_socket, nullptr, this, nullptr);
        _socket->abort();
    }
    deleteLater();
}

} // namespace ostrel::gateway
