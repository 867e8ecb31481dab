/*
 * Starts the gateway from its command line, or prints the usage text or a password hash and ends.
 * Startup runs through options, seed, server, TLS and listening before it enters the event loop,
 * and the first step that fails writes its reason to stderr and ends the process. Exit code 2
 * stands for unusable arguments or input, 1 for a failed startup.
 */
#include "gateway/gateway_logging.h"
#include "gateway/gateway_options.h"
#include "gateway/gateway_server.h"
#include "gateway/live_services.h"
#include "gateway/password_hash.h"
#include "gateway/voice_relay.h"

#include <QCoreApplication>
#include <QTextStream>

using namespace ostrel::gateway;

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ostrel-gateway"));
    QTextStream out(stdout);
    QTextStream err(stderr);

    QString error;
    const auto options = GatewayOptions::parse(app.arguments(), &error);
    if (!options) {
        err << "ostrel-gateway: " << error << "\n" << GatewayOptions::usage() << Qt::endl;
        return 2;
    }
    if (options->help) {
        out << GatewayOptions::usage() << Qt::endl;
        return 0;
    }
    if (options->hashPassword) {
        // The password comes on stdin so that it never shows in a process list.
        const QString password = QTextStream(stdin).readLine();
        // Only the first line is read, without its line ending. End of input also gives an empty
        // string and is refused here.
        if (password.isEmpty()) {
            err << "ostrel-gateway: no password on standard input" << Qt::endl;
            return 2;
        }
        out << PasswordHash::create(password) << Qt::endl;
        return 0;
    }

    auto seed = SeedStore::load(options->seedPath, &error);
    if (!seed) {
        err << "ostrel-gateway: " << error << Qt::endl;
        return 1;
    }
    // The seed is moved into the server, so later code must read it through server.seed().
    GatewayServer server(std::move(*seed), FloorOptions{options->pttLeaseMs, options->pttLimitMs});
    server.identificationVoice().setMaxSyntheses(options->voiceSynthesisLimit);
    if (options->voiceJitterMs > 0) {
        server.live().voice().setJitterMs(options->voiceJitterMs, options->voiceJitterForMs);
        qCInfo(lcServer).noquote() << "Test option: relayed voice waits a random 0 to"
                                   << options->voiceJitterMs << "ms per frame";
    }
    // TLS is set up before listening, so a bad certificate or key ends the process before the port
    // opens.
    if (options->tls() && !server.useTls(options->tlsCertPath, options->tlsKeyPath, &error)) {
        err << "ostrel-gateway: " << error << Qt::endl;
        return 1;
    }
    if (!server.listen(options->address, options->port, &error)) {
        err << "ostrel-gateway: " << error << Qt::endl;
        return 1;
    }
    // An IPv6 address contains colons itself, so brackets separate it from the port: ::1 with port
    // 8080 prints as [::1]:8080.
    const QString host = options->address.protocol() == QAbstractSocket::IPv6Protocol
                             ? QLatin1Char('[') + options->address.toString() + QLatin1Char(']')
                             : options->address.toString();
    qCInfo(lcServer).noquote() << "Serving" << (server.isTls() ? "HTTPS and WSS" : "plain HTTP and WS")
                               << "with" << server.seed().accounts().size() << "accounts";
    // Prints the port the server reports, not the requested one. Qt::endl flushes, so a process
    // reading this through a pipe sees the line before the event loop starts.
    out << "ostrel-gateway listening on " << host << ':' << server.serverPort() << Qt::endl;
    return app.exec();
}
