/*
 * Provides loopback endpoints for three connection outcomes: one that talks, one that accepts and
 * stays silent, and one that refuses. ScriptedGateway numbers connections from 0 in order of
 * arrival, logs each text message both raw and decoded, and then calls the test's handler, which
 * can answer through send(). The servers rely on the Qt event loop, so a test must keep it running
 * for anything to arrive.
 */
#pragma once

#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>
#include <QWebSocketServer>

#include <functional>
#include <memory>

namespace ostrel::test {

// A plain WebSocket server on 127.0.0.1 whose replies the test writes.
class ScriptedGateway {
public:
    ScriptedGateway()
        : _server(std::make_unique<QWebSocketServer>(QStringLiteral("scripted"),
                                                     QWebSocketServer::NonSecureMode)) {
        QObject::connect(_server.get(), &QWebSocketServer::newConnection, _server.get(), [this] {
            while (_server->hasPendingConnections()) {
                QWebSocket *socket = _server->nextPendingConnection();
                // Taken before the append, so it is the new socket's position. Both lists grow
                // together and never shrink, which keeps an index valid after its connection has
                // closed.
                const int index = int(_sockets.size());
                _sockets.append(socket);
                _received.append(QList<QJsonObject>());
                QObject::connect(
                    socket, &QWebSocket::textMessageReceived, socket, [this, index](const QString &text) {
                        const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
                        // Logged before the handler runs, so the handler can already find the
                        // message in the logs. Text that isn't a JSON object is decoded as an
                        // empty object, but its raw form is kept.
                        _raw.append(text);
                        _received[index].append(message);
                        if (onMessage)
                            onMessage(index, message);
                    });
            }
        });
        // Port 0 lets the system pick a free port, which url() then reports.
        _server->listen(QHostAddress::LocalHost, 0);
    }

    // Called for every text message: connection index, decoded message.
    std::function<void(int, const QJsonObject &)> onMessage;

    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(_server->serverPort()); }
    int connectionCount() const { return int(_sockets.size()); }
    QWebSocket *socket(int index) const { return _sockets.value(index); }
    // Needs an index that has connected, unlike ofType(), which returns an empty list for an
    // unknown one.
    const QList<QJsonObject> &messages(int index) const { return _received[index]; }
    // Raw text of every message received on any connection, in order.
    const QStringList &raw() const { return _raw; }
    QList<QJsonObject> ofType(int index, const QString &type) const {
        QList<QJsonObject> out;
        for (const auto &message : _received.value(index))
            if (message.value(QLatin1String("type")).toString() == type)
                out.append(message);
        return out;
    }
    void send(int index, const QJsonObject &message) {
        // Nothing is sent when the index is unknown or the socket has been deleted, since QPointer
        // then reads as null.
        if (QWebSocket *socket = _sockets.value(index))
            socket->sendTextMessage(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
    }

private:
    std::unique_ptr<QWebSocketServer> _server;
    QList<QPointer<QWebSocket>> _sockets;
    QList<QList<QJsonObject>> _received;
    QStringList _raw;
};

// Accepts TCP connections and never answers, so a WebSocket handshake hangs.
class SilentServer {
public:
    SilentServer() {
        QObject::connect(&_server, &QTcpServer::newConnection, &_server, [this] {
            // The sockets are accepted but never read or written, so a client's TCP connect
            // succeeds and its upgrade request stays unanswered.
            while (QTcpSocket *socket = _server.nextPendingConnection())
                _sockets.append(socket);
        });
        _server.listen(QHostAddress::LocalHost, 0);
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(_server.serverPort()); }
    int connectionCount() const { return int(_sockets.size()); }

private:
    QTcpServer _server;
    QList<QPointer<QTcpSocket>> _sockets;
};

// A loopback port nothing listens on.
inline QString refusingUrl() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    // Read before close(), because a server that is no longer listening reports port 0.
    const quint16 port = probe.serverPort();
    probe.close();
    return QStringLiteral("http://127.0.0.1:%1").arg(port);
}

} // namespace ostrel::test
