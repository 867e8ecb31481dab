/*
 * Listens on one port, plain or TLS, and gives each accepted socket to an HttpConnection, which
 * answers an API request or passes the socket back for a WebSocket upgrade. Upgraded sockets go to
 * _webSockets for the handshake; _acceptWebSocket then wraps each in a ClientConnection and
 * announces it through clientConnected, to which the live services are connected. These objects
 * share the seed, session registry and router by reference, so construction and teardown follow a
 * fixed order. useTls has to run before listen, which picks the server type from _tls.
 */
#include "gateway/gateway_server.h"

#include "gateway/client_connection.h"
#include "gateway/gateway_logging.h"
#include "gateway/http_connection.h"
#include "gateway/live_services.h"

#include <QFile>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>

namespace ostrel::gateway {

namespace {
constexpr int tlsHandshakeTimeoutMs = 10000;
}

// Fields are initialised in the order the header declares them, so _seed, _loginGuard and
// _sessions exist before the APIs that take them; moving a field can break this. The WebSocket
// server stays in NonSecureMode even under TLS, because the sockets it is handed have already been
// through the TLS handshake of QSslServer.
GatewayServer::GatewayServer(SeedStore seed, FloorOptions floor, GatewayClock &clock, QObject *parent)
    : QObject(parent), _seed(std::move(seed)), _clock(clock), _loginGuard(clock),
      _sessions(new SessionRegistry(this)), _authApi(_seed, *_sessions, _loginGuard),
      _identificationVoice(new IdentificationVoiceApi(_seed, *_sessions, this)),
      _live(new LiveServices(_seed, floor, clock, this)),
      _webSockets(
          new QWebSocketServer(QStringLiteral("ostrel-gateway"), QWebSocketServer::NonSecureMode, this)) {
    _authApi.install(_router);
    _identificationVoice->install(_router);
    connect(this, &GatewayServer::clientConnected, _live, &LiveServices::attach);
    connect(_webSockets, &QWebSocketServer::newConnection, this, &GatewayServer::_acceptWebSocket);
}

GatewayServer::~GatewayServer() {
    // The services keep connections; connections refer to the registry and seed.
    delete _live;
    // QObject would delete these children only after the fields were destroyed, when the
    // references they hold would dangle.
    qDeleteAll(findChildren<HttpConnection *>(Qt::FindDirectChildrenOnly));
    qDeleteAll(findChildren<ClientConnection *>(Qt::FindDirectChildrenOnly));
}

bool GatewayServer::useTls(const QString &certPath, const QString &keyPath, QString *error) {
    const QList<QSslCertificate> chain = QSslCertificate::fromPath(certPath, QSsl::Pem);
    if (chain.isEmpty()) {
        *error = QStringLiteral("No PEM certificate could be read from %1.").arg(certPath);
        return false;
    }
    QFile keyFile(keyPath);
    if (!keyFile.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("Cannot read the private key %1: %2").arg(keyPath, keyFile.errorString());
        return false;
    }
    const QByteArray pem = keyFile.readAll();
    // The key type is not known in advance, and QSslKey is null when the PEM does not fit the
    // algorithm, so RSA is tried first and then EC.
    QSslKey key(pem, QSsl::Rsa, QSsl::Pem);
    if (key.isNull())
        key = QSslKey(pem, QSsl::Ec, QSsl::Pem);
    if (key.isNull()) {
        *error = QStringLiteral("%1 holds no unencrypted RSA or EC private key in PEM form.").arg(keyPath);
        return false;
    }
    _sslConfiguration = QSslConfiguration::defaultConfiguration();
    _sslConfiguration.setLocalCertificateChain(chain);
    _sslConfiguration.setPrivateKey(key);
    _sslConfiguration.setPeerVerifyMode(QSslSocket::VerifyNone);
    _sslConfiguration.setProtocol(QSsl::TlsV1_2OrLater);
    // Set only once certificate and key have both loaded; a failed call leaves the earlier
    // configuration as it was.
    _tls = true;
    return true;
}

bool GatewayServer::listen(const QHostAddress &address, quint16 port, QString *error) {
    if (_tls) {
        auto server = std::make_unique<QSslServer>();
        server->setSslConfiguration(_sslConfiguration);
        server->setHandshakeTimeout(tlsHandshakeTimeoutMs);
        connect(server.get(), &QSslServer::errorOccurred, this,
                [](QSslSocket *, QAbstractSocket::SocketError socketError) {
                    // A peer that closes before the handshake (a port probe, a
                    // client that gave up) ends a connection; it did not fail.
                    if (socketError != QAbstractSocket::RemoteHostClosedError)
                        qCDebug(lcServer) << "TLS connection failed:" << socketError;
                });
        _server = std::move(server);
    } else {
        _server = std::make_unique<QTcpServer>();
    }
    // This signal comes when a socket is queued, which for QSslServer is after the handshake;
    // newConnection would come too early there.
    connect(_server.get(), &QTcpServer::pendingConnectionAvailable, this, &GatewayServer::_acceptPending);
    if (!_server->listen(address, port)) {
        *error = QStringLiteral("Cannot listen on %1:%2: %3")
                     .arg(address.toString())
                     .arg(port)
                     .arg(_server->errorString());
        return false;
    }
    return true;
}

// Returns 0 until listening succeeds. After listen with port 0 it gives the port the system chose.
quint16 GatewayServer::serverPort() const {
    return _server ? _server->serverPort() : 0;
}

void GatewayServer::_acceptPending() {
    // Several sockets may be queued by the time the slot runs, so the queue is drained.
    while (QTcpSocket *socket = _server->nextPendingConnection()) {
        // Voice frames are small and must not wait for a delayed acknowledgement.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        new HttpConnection(
            socket, _router, [this](QTcpSocket *upgraded) { _webSockets->handleConnection(upgraded); }, this);
    }
}

void GatewayServer::_acceptWebSocket() {
    while (QWebSocket *socket = _webSockets->nextPendingConnection()) {
        auto *connection = new ClientConnection(socket, _seed, *_sessions, _loginGuard, _clock, this);
        Q_EMIT clientConnected(connection);
    }
}

} // namespace ostrel::gateway
