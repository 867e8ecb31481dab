#pragma once

#include "app/live/service_host.h"

#include <QProcess>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>

#include <memory>

namespace ostrel::test {

// Runs the reference gateway (ostrel-gateway) on 127.0.0.1 with a free port for
// the length of a test. TLS uses the trusted test certificate from
// $OSTREL_TEST_PKI/trusted; without OSTREL_TEST_PKI a throw-away PKI with the
// same layout is made once per test process with openssl.
class GatewayProcess {
public:
    struct Options {
        // Plain HTTP/WebSocket instead of TLS (loopback only).
        bool plain = false;
        // Seed file; empty means the demo seed with low-cost password records (test_seed.h).
        QString seedPath;
        QStringList extraArguments;
        // How long to wait for the listening line.
        int startTimeoutMs = 20000;
    };

    GatewayProcess();
    explicit GatewayProcess(Options options);
    ~GatewayProcess();
    GatewayProcess(const GatewayProcess &) = delete;
    GatewayProcess &operator=(const GatewayProcess &) = delete;

    // True once the gateway printed its listening line; errorString() says why not.
    bool isReady() const { return _port != 0; }
    QString errorString() const { return _error; }
    bool isRunning() const;

    quint16 port() const { return _port; }
    // "https://127.0.0.1:PORT" ("http://..." when plain).
    QString httpsUrl() const;
    // "wss://127.0.0.1:PORT/web/ws" ("ws://..." when plain).
    QString webSocketUrl() const;
    // "https://127.0.0.1:PORT/api/v1".
    QString apiUrl() const;

    // PEM of the CA that signed the gateway's certificate.
    QString caFile() const;
    // PEM of an unrelated CA: trusting only it must make the handshake fail.
    QString untrustedCaFile() const;
    QString pkiDir() const { return _pkiDir; }
    // Client TLS configuration that trusts caFile() (and the system roots).
    QSslConfiguration sslConfiguration() const;
    // The gateway as a client's service host, trusting caFile().
    ServiceHost trustedHost() const;

    // Everything the gateway wrote to stderr so far (its log).
    QString log();

    // Stops the gateway (also done by the destructor).
    void stop();
    // Kills the gateway at once, as a crash does: its connections end without close frames.
    void kill();
    // Starts a stopped or killed gateway again on the same port; false when it did not come up.
    bool restart();

private:
    void start(quint16 port = 0);

    Options _options;
    std::unique_ptr<QProcess> _process;
    QString _pkiDir;
    QString _error;
    QByteArray _stderr;
    quint16 _port = 0;
};

// The test PKI folder (with trusted/ and untrusted/ sub-folders), made on first use
// when OSTREL_TEST_PKI is not set. Empty when openssl failed.
QString testPkiDir();

} // namespace ostrel::test
