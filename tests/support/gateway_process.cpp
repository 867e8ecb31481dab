/*
 * Runs the gateway as a child process and makes the certificates that it and its clients use. The
 * constructor starts it and blocks until a line on its standard output names the port; a port
 * other than 0 is the sign of success, and otherwise the error text says what failed. The URLs and
 * client TLS settings are derived from that port and the certificate folder. Standard error is
 * collected into one buffer whenever the process is polled or ended, so the log outlives the
 * process and continues across restarts.
 */
#include "tests/support/gateway_process.h"
#include "tests/support/test_paths.h"
#include "tests/support/test_seed.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QTemporaryDir>

namespace ostrel::test {

namespace {

// Runs one openssl command in `dir`, which lets the arguments use bare file names. A program that
// cannot start or takes over 60 s fails in waitForFinished; a crash is caught by the exit status
// and a refused command by the exit code.
bool runOpenssl(const QString &dir, const QStringList &args) {
    QProcess openssl;
    openssl.setWorkingDirectory(dir);
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral("openssl"), args);
    return openssl.waitForFinished(60000) && openssl.exitStatus() == QProcess::NormalExit &&
           openssl.exitCode() == 0;
}

// Same layout and extensions as the test script's PKI.
bool makePki(const QString &dir, const QString &name) {
    if (!QDir().mkpath(dir))
        return false;
    QFile ext(dir + QStringLiteral("/ext.cnf"));
    if (!ext.open(QIODevice::WriteOnly))
        return false;
    ext.write("subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
              "extendedKeyUsage=serverAuth\n");
    // Closing flushes the text to disk before openssl reads it.
    ext.close();
    // Three steps that build on each other: a self-signed CA, a server key with its request, and
    // the server certificate signed by that CA. The first failure skips the rest.
    const bool ok =
        runOpenssl(dir, {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "3650", "-subj",
                         QStringLiteral("/CN=%1 CA").arg(name), "-keyout", "ca.key", "-out", "ca.pem",
                         "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                         "keyUsage=critical,keyCertSign,cRLSign"}) &&
        runOpenssl(dir, {"req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost", "-keyout",
                         "server.key", "-out", "server.csr"}) &&
        runOpenssl(dir, {"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                         "-CAcreateserial", "-days", "3650", "-extfile", "ext.cnf", "-out", "server.pem"});
    QFile::remove(dir + QStringLiteral("/server.csr"));
    QFile::remove(dir + QStringLiteral("/ext.cnf"));
    return ok;
}

} // namespace

QString testPkiDir() {
    const QString fromEnv = qEnvironmentVariable("OSTREL_TEST_PKI");
    if (!fromEnv.isEmpty())
        return fromEnv;
    // One throw-away PKI per test process, removed when the process ends.
    static const std::unique_ptr<QTemporaryDir> generated = [] {
        // Runs once per process. A failure is remembered too: the pointer stays null and later
        // calls return an empty path without trying openssl again.
        auto dir = std::make_unique<QTemporaryDir>();
        if (!dir->isValid() ||
            !makePki(dir->filePath(QStringLiteral("trusted")), QStringLiteral("Ostrel Test")) ||
            !makePki(dir->filePath(QStringLiteral("untrusted")), QStringLiteral("Ostrel Unknown")))
            dir.reset();
        return dir;
    }();
    return generated ? generated->path() : QString();
}

GatewayProcess::GatewayProcess() : GatewayProcess(Options{}) {}

GatewayProcess::GatewayProcess(Options options) : _options(std::move(options)) {
    start();
}

GatewayProcess::~GatewayProcess() {
    stop();
}

void GatewayProcess::start(quint16 port) {
    // Looked up for plain gateways as well, but an empty result is an error only when TLS is
    // wanted.
    _pkiDir = testPkiDir();
    const QString seed = _options.seedPath.isEmpty() ? testSeedPath() : _options.seedPath;
    if (seed.isEmpty()) {
        _error = QStringLiteral("The test seed could not be written.");
        return;
    }
    // Port 0 lets the system choose a free port, which is then read from the listening line;
    // restart() passes the earlier port instead.
    QStringList args{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:%1").arg(port),
                     QStringLiteral("--seed"), seed};
    if (!_options.plain) {
        if (_pkiDir.isEmpty()) {
            _error = QStringLiteral("No test PKI: OSTREL_TEST_PKI is unset and openssl failed.");
            return;
        }
        args << QStringLiteral("--tls-cert") << _pkiDir + QStringLiteral("/trusted/server.pem")
             << QStringLiteral("--tls-key") << _pkiDir + QStringLiteral("/trusted/server.key");
    }
    args << _options.extraArguments;

    _process = std::make_unique<QProcess>();
    _process->start(ostrel::test::gatewayBinary(), args);
    if (!_process->waitForStarted(10000)) {
        _error = QStringLiteral("ostrel-gateway did not start: ") + _process->errorString();
        return;
    }
    static const QRegularExpression listening(QStringLiteral("^ostrel-gateway listening on (.+):(\\d+)$"));
    QDeadlineTimer deadline(_options.startTimeoutMs);
    while (!deadline.hasExpired()) {
        // Lines already buffered are checked first, since waiting would only notice new data. The
        // wait is cut into slices of at most 200 ms so that an early exit is noticed long before
        // the start timeout.
        if (!_process->canReadLine() &&
            !_process->waitForReadyRead(int(qMin<qint64>(deadline.remainingTime(), 200)))) {
            _stderr += _process->readAllStandardError();
            if (_process->state() == QProcess::NotRunning)
                break;
            continue;
        }
        while (_process->canReadLine()) {
            const QString line = QString::fromUtf8(_process->readLine()).trimmed();
            const auto match = listening.match(line);
            if (match.hasMatch()) {
                // The second group is the port. Returning here is the only way out of this method
                // that leaves it set.
                _port = quint16(match.captured(2).toUInt());
                return;
            }
        }
    }
    // Reached when time ran out or the process ended early; the log goes into the error text so
    // that a failing test shows the cause.
    _stderr += _process->readAllStandardError();
    _error = QStringLiteral("ostrel-gateway did not report a listening port. Its log:\n") +
             QString::fromUtf8(_stderr);
    stop();
}

bool GatewayProcess::isRunning() const {
    return _process && _process->state() == QProcess::Running;
}

QString GatewayProcess::httpsUrl() const {
    return QStringLiteral("%1://127.0.0.1:%2").arg(_options.plain ? "http" : "https").arg(_port);
}

QString GatewayProcess::webSocketUrl() const {
    return QStringLiteral("%1://127.0.0.1:%2/web/ws").arg(_options.plain ? "ws" : "wss").arg(_port);
}

QString GatewayProcess::apiUrl() const {
    return httpsUrl() + QStringLiteral("/api/v1");
}

QString GatewayProcess::caFile() const {
    return _pkiDir + QStringLiteral("/trusted/ca.pem");
}

QString GatewayProcess::untrustedCaFile() const {
    return _pkiDir + QStringLiteral("/untrusted/ca.pem");
}

ServiceHost GatewayProcess::trustedHost() const {
    ServiceHost host = ServiceHost::parse(httpsUrl());
    host.addCaFile(caFile());
    return host;
}

QSslConfiguration GatewayProcess::sslConfiguration() const {
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    // The test CA is added to the default roots rather than replacing them.
    auto roots = config.caCertificates();
    roots << QSslCertificate::fromPath(caFile());
    config.setCaCertificates(roots);
    config.setPeerVerifyMode(QSslSocket::VerifyPeer);
    return config;
}

QString GatewayProcess::log() {
    if (_process)
        _stderr += _process->readAllStandardError();
    return QString::fromUtf8(_stderr);
}

void GatewayProcess::kill() {
    if (!_process)
        return;
    // No terminate() first, so the gateway gets no chance to shut down in order. The port is kept
    // for restart().
    _process->kill();
    _process->waitForFinished(5000);
    _stderr += _process->readAllStandardError();
    _process.reset();
}

bool GatewayProcess::restart() {
    // Saved first because _port is cleared, so that isReady() reflects only the new start.
    const quint16 port = _port;
    stop();
    _port = 0;
    _error.clear();
    start(port);
    return isReady();
}

void GatewayProcess::stop() {
    if (!_process)
        return;
    if (_process->state() != QProcess::NotRunning) {
        // Asks politely and waits 5 s before killing, so a stuck gateway cannot hang the test run.
        _process->terminate();
        if (!_process->waitForFinished(5000)) {
            _process->kill();
            _process->waitForFinished(2000);
        }
    }
    // What is left in the pipe must be read before reset(), which destroys the process object and
    // its buffers.
    _stderr += _process->readAllStandardError();
    _process.reset();
}

} // namespace ostrel::test
