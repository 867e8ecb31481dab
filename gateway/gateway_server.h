#pragma once

#include "gateway/auth_api.h"
#include "gateway/floor_control.h"
#include "gateway/gateway_clock.h"
#include "gateway/http_router.h"
#include "gateway/identification_voice.h"
#include "gateway/login_guard.h"
#include "gateway/seed_store.h"
#include "gateway/session_registry.h"

#include <QHostAddress>
#include <QObject>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QWebSocketServer>

#include <memory>

namespace ostrel::gateway {

class ClientConnection;
class LiveServices;

// One port for everything: the HTTP API and the WebSocket upgrade at /web/ws,
// TLS when a certificate is configured.
class GatewayServer : public QObject {
    Q_OBJECT
public:
    // `clock` paces the sign-in guard, the request limits of live connections and
    // the floor's lease and transmission limit.
    explicit GatewayServer(SeedStore seed, FloorOptions floor = {},
                           GatewayClock &clock = GatewayClock::steady(), QObject *parent = nullptr);
    ~GatewayServer() override;

    // Loads the certificate (with its chain) and private key; call before listen.
    bool useTls(const QString &certPath, const QString &keyPath, QString *error);
    bool listen(const QHostAddress &address, quint16 port, QString *error);
    quint16 serverPort() const;
    bool isTls() const { return _tls; }

    const SeedStore &seed() const { return _seed; }
    SessionRegistry &sessions() { return *_sessions; }
    HttpRouter &router() { return _router; }
    LiveServices &live() { return *_live; }
    IdentificationVoiceApi &identificationVoice() { return *_identificationVoice; }

Q_SIGNALS:
    // A new live connection (not yet authenticated); services hook in here.
    void clientConnected(ClientConnection *connection);

private:
    void _acceptPending();
    void _acceptWebSocket();

    SeedStore _seed;
    GatewayClock &_clock;
    LoginGuard _loginGuard;
    SessionRegistry *_sessions;
    HttpRouter _router;
    AuthApi _authApi;
    IdentificationVoiceApi *_identificationVoice;
    LiveServices *_live;
    QSslConfiguration _sslConfiguration;
    bool _tls = false;
    std::unique_ptr<QTcpServer> _server;
    QWebSocketServer *_webSockets;
};

} // namespace ostrel::gateway
