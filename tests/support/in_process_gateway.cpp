/*
 * Builds a gateway server inside the test process from a seed, the shared test certificates and a
 * clock that the test controls. Each step of the constructor that fails leaves its reason in the
 * error text and no server, which is what isReady() reports.
 */
#include "tests/support/in_process_gateway.h"

#include "tests/support/gateway_process.h"
#include "tests/support/test_seed.h"

#include <QSslCertificate>

namespace ostrel::test {

using namespace ostrel::gateway;

InProcessGateway::InProcessGateway(FloorOptions floor, const QString &seedPath) {
    auto seed = SeedStore::load(seedPath.isEmpty() ? testSeedPath() : seedPath, &_error);
    if (!seed)
        return;
    const QString pki = testPkiDir();
    if (pki.isEmpty()) {
        _error = QStringLiteral("No test PKI: OSTREL_TEST_PKI is unset and openssl failed.");
        return;
    }
    auto server = std::make_unique<GatewayServer>(std::move(*seed), floor, _clock);
    // TLS is set up before listening, so no connection is accepted without it. Port 0 takes a free
    // port.
    if (!server->useTls(pki + QStringLiteral("/trusted/server.pem"),
                        pki + QStringLiteral("/trusted/server.key"), &_error) ||
        !server->listen(QHostAddress::LocalHost, 0, &_error))
        return;
    // Handed over only once it listens, so a half-built server is never exposed.
    _server = std::move(server);
}

InProcessGateway::~InProcessGateway() = default;

QString InProcessGateway::webSocketUrl() const {
    return QStringLiteral("wss://127.0.0.1:%1/web/ws").arg(_server ? _server->serverPort() : 0);
}

QSslConfiguration InProcessGateway::sslConfiguration() const {
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    auto roots = config.caCertificates();
    roots << QSslCertificate::fromPath(testPkiDir() + QStringLiteral("/trusted/ca.pem"));
    config.setCaCertificates(roots);
    config.setPeerVerifyMode(QSslSocket::VerifyPeer);
    return config;
}

} // namespace ostrel::test
