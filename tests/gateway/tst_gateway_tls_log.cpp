#include "tests/support/gateway_process.h"

#include <QSslSocket>
#include <QTcpSocket>
#include <QTest>

using namespace ostrel::test;

// The gateway's log says what went wrong, not what is normal: a peer that
// connects and closes (the run script's probe, a client that gave up) is not
// a failed TLS connection.
class TestGatewayTlsLog : public QObject {
    Q_OBJECT

    std::unique_ptr<GatewayProcess> _server;

    bool logged(const QString &text) { return _server->log().contains(text); }

    // A full TLS handshake: once it is through, the gateway has also handled
    // the connections that closed before it began.
    bool handshake() {
        QSslSocket client;
        client.setSslConfiguration(_server->sslConfiguration());
        client.connectToHostEncrypted(QStringLiteral("127.0.0.1"), _server->port(),
                                      QStringLiteral("localhost"));
        const bool encrypted = client.waitForEncrypted(5000);
        client.disconnectFromHost();
        if (client.state() != QAbstractSocket::UnconnectedState)
            client.waitForDisconnected(5000);
        return encrypted;
    }

private Q_SLOTS:
    void initTestCase() {
        _server = std::make_unique<GatewayProcess>();
        QVERIFY2(_server->isReady(), qPrintable(_server->errorString()));
    }
    void cleanupTestCase() { _server.reset(); }

    void aClosedProbeIsNotAFailure() {
        QTcpSocket probe;
        probe.connectToHost(QStringLiteral("127.0.0.1"), _server->port());
        QVERIFY(probe.waitForConnected(5000));
        probe.disconnectFromHost();
        // A TLS client that closes normally is no failure either; a second one
        // shows the gateway has handled the first.
        QVERIFY(handshake());
        QVERIFY(handshake());
        QVERIFY2(!logged(QStringLiteral("TLS connection failed")), qPrintable(_server->log()));
    }
};

QTEST_MAIN(TestGatewayTlsLog)
#include "tst_gateway_tls_log.moc"
