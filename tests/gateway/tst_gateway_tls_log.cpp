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

private Q_SLOTS:
    void init() {
        _server = std::make_unique<GatewayProcess>();
        QVERIFY2(_server->isReady(), qPrintable(_server->errorString()));
    }
    void cleanup() { _server.reset(); }

    void aClosedProbeIsNotAFailure() {
        QTcpSocket probe;
        probe.connectToHost(QStringLiteral("127.0.0.1"), _server->port());
        QVERIFY(probe.waitForConnected(5000));
        probe.disconnectFromHost();
        // A TLS client afterwards shows the gateway has handled the probe.
        QSslSocket client;
        client.setSslConfiguration(_server->sslConfiguration());
        client.connectToHostEncrypted(QStringLiteral("127.0.0.1"), _server->port(),
                                      QStringLiteral("localhost"));
        QVERIFY2(client.waitForEncrypted(5000), qPrintable(client.errorString()));
        client.disconnectFromHost();
        QTest::qWait(300);
        QVERIFY2(!logged(QStringLiteral("TLS connection failed")), qPrintable(_server->log()));
    }
};

QTEST_MAIN(TestGatewayTlsLog)
#include "tst_gateway_tls_log.moc"
