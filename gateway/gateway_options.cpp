/*
 * Turns the command line into a GatewayOptions value, or into an error text and no value. Help and
 * password hashing return early, as they need no other option. Otherwise the address, the TLS
 * pair, the number ranges and the seed path are checked in turn, and the first failure ends the
 * parse. No file is opened here, so a wrong path goes unnoticed at this stage.
 */
#include "gateway/gateway_options.h"

#include <QCommandLineParser>

namespace ostrel::gateway {

namespace {

// "HOST:PORT" or "[IPv6]:PORT"; "localhost" means 127.0.0.1.
bool parseListen(const QString &value, QHostAddress *address, quint16 *port, QString *error) {
    // Splitting at the last colon keeps IPv6 whole: "[::1]:8080" gives "[::1]" and "8080". Testing
    // for 0 as well as -1 also refuses an empty host, as in ":8080".
    const qsizetype colon = value.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0) {
        *error = QStringLiteral("--listen expects HOST:PORT, got \"%1\".").arg(value);
        return false;
    }
    QString host = value.left(colon);
    const QString portText = value.mid(colon + 1);
    // QHostAddress parses IPv6 without the brackets.
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    bool ok = false;
    const uint portValue = portText.toUInt(&ok);
    // The range has to be checked before the cast to 16 bits, where 65536 would turn into 0. Port
    // 0 itself is accepted.
    if (!ok || portValue > 65535) {
        *error = QStringLiteral("--listen port must be a number from 0 to 65535, got \"%1\".").arg(portText);
        return false;
    }
    // setAddress() parses literal addresses and resolves no names, so localhost needs a case of
    // its own.
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) {
        *address = QHostAddress(QHostAddress::LocalHost);
    } else if (!address->setAddress(host)) {
        *error = QStringLiteral("--listen host must be an IP address or localhost, got \"%1\".").arg(host);
        return false;
    }
    *port = quint16(portValue);
    return true;
}

// Milliseconds from 100 ms to one hour; the default stays when not given.
bool parseDuration(const QCommandLineParser &parser, const QCommandLineOption &option, int *ms,
                   QString *error) {
    // Leaves the caller's value untouched, which is how the default survives.
    if (!parser.isSet(option))
        return true;
    bool ok = false;
    const int value = parser.value(option).toInt(&ok);
    // Both ends are included: 100 and 3600000 pass, 99 does not. Text that is no number, or too
    // large for an int, fails through ok.
    if (!ok || value < 100 || value > 3600000) {
        *error = QStringLiteral("--%1 must be a number of milliseconds from 100 to 3600000, got \"%2\".")
                     .arg(option.names().constFirst(), parser.value(option));
        return false;
    }
    *ms = value;
    return true;
}

} // namespace

// Written by hand and not generated from the parser, so a new option in parse() has to be added
// here too.
QString GatewayOptions::usage() {
    return QStringLiteral(
        "usage: ostrel-gateway --listen HOST:PORT [--tls-cert PEM --tls-key PEM] --seed FILE\n"
        "                      [--ptt-lease-ms MS] [--ptt-limit-ms MS] [--voice-jitter-ms MS]\n"
        "                      [--voice-synthesis-limit N]\n"
        "                      [--voice-jitter-for-ms MS]\n"
        "       ostrel-gateway --hash-password < password");
}

// The list must begin with the program name, which QCommandLineParser skips. The error pointer is
// written without a null test, so it has to be valid.
std::optional<GatewayOptions> GatewayOptions::parse(const QStringList &arguments, QString *error) {
    QCommandLineParser parser;
    const QCommandLineOption listen(QStringLiteral("listen"), QStringLiteral("Address and port."),
                                    QStringLiteral("HOST:PORT"));
    const QCommandLineOption cert(QStringLiteral("tls-cert"), QStringLiteral("Certificate (PEM)."),
                                  QStringLiteral("PEM"));
    const QCommandLineOption key(QStringLiteral("tls-key"), QStringLiteral("Private key (PEM)."),
                                 QStringLiteral("PEM"));
    const QCommandLineOption seed(QStringLiteral("seed"), QStringLiteral("Seed file (JSON)."),
                                  QStringLiteral("FILE"));
    const QCommandLineOption hash(QStringLiteral("hash-password"),
                                  QStringLiteral("Print the seed record of a password read from stdin."));
    const QCommandLineOption help(QStringList{QStringLiteral("help"), QStringLiteral("h")},
                                  QStringLiteral("Show usage."));
    const QCommandLineOption lease(QStringLiteral("ptt-lease-ms"),
                                   QStringLiteral("Floor lease without keepalives, in milliseconds."),
                                   QStringLiteral("MS"));
    const QCommandLineOption limit(QStringLiteral("ptt-limit-ms"),
                                   QStringLiteral("Longest transmission, in milliseconds."),
                                   QStringLiteral("MS"));
    const QCommandLineOption jitter(
        QStringLiteral("voice-jitter-ms"),
        QStringLiteral("Test option: delay each relayed voice frame by a random 0 to MS milliseconds."),
        QStringLiteral("MS"));
    const QCommandLineOption jitterFor(
        QStringLiteral("voice-jitter-for-ms"),
        QStringLiteral("Test option: jitter only the first MS milliseconds of each stream of voice."),
        QStringLiteral("MS"));
    const QCommandLineOption syntheses(QStringLiteral("voice-synthesis-limit"),
                                       QStringLiteral("Identification voices synthesised at once (1 to 16)."),
                                       QStringLiteral("N"));
    parser.addOptions({listen, cert, key, seed, lease, limit, jitter, jitterFor, syntheses, hash, help});
    // parse() reports a bad option through its result, where process() would print a message and
    // end the program.
    if (!parser.parse(arguments)) {
        *error = parser.errorText();
        return std::nullopt;
    }
    if (!parser.positionalArguments().isEmpty()) {
        *error = QStringLiteral("Unexpected argument \"%1\".").arg(parser.positionalArguments().constFirst());
        return std::nullopt;
    }

    GatewayOptions options;
    // Help wins over all other options, but unknown options and stray arguments have already been
    // refused above.
    if (parser.isSet(help)) {
        options.help = true;
        return options;
    }
    if (parser.isSet(hash)) {
        options.hashPassword = true;
        return options;
    }
    if (!parser.isSet(listen)) {
        *error = QStringLiteral("--listen HOST:PORT is required.");
        return std::nullopt;
    }
    if (!parseListen(parser.value(listen), &options.address, &options.port, error))
        return std::nullopt;
    options.tlsCertPath = parser.value(cert);
    options.tlsKeyPath = parser.value(key);
    // True when exactly one of the two paths is given. Both or neither pass, and an empty value
    // counts as not given.
    if (options.tlsCertPath.isEmpty() != options.tlsKeyPath.isEmpty()) {
        *error = QStringLiteral("--tls-cert and --tls-key must be given together.");
        return std::nullopt;
    }
    if (!options.tls() && !options.address.isLoopback()) {
        *error =
            QStringLiteral("Refusing to listen on %1 without TLS: plain HTTP is allowed only on a loopback "
                           "address. Give --tls-cert and --tls-key.")
                .arg(options.address.toString());
        return std::nullopt;
    }
    // The || stops at the first failure, so the error text of the lease is not overwritten by that
    // of the limit.
    if (!parseDuration(parser, lease, &options.pttLeaseMs, error) ||
        !parseDuration(parser, limit, &options.pttLimitMs, error))
        return std::nullopt;
    if (parser.isSet(jitter)) {
        bool ok = false;
        options.voiceJitterMs = parser.value(jitter).toInt(&ok);
        // toInt() gives 0 on failure, and 0 is also a valid setting, so only ok tells the two
        // apart.
        if (!ok || options.voiceJitterMs < 0 || options.voiceJitterMs > maxVoiceJitterMs) {
            *error =
                QStringLiteral("--voice-jitter-ms must be a number of milliseconds from 0 to %1, got \"%2\".")
                    .arg(maxVoiceJitterMs)
                    .arg(parser.value(jitter));
            return std::nullopt;
        }
    }
    if (parser.isSet(syntheses)) {
        bool ok = false;
        options.voiceSynthesisLimit = parser.value(syntheses).toInt(&ok);
        if (!ok || options.voiceSynthesisLimit < 1 || options.voiceSynthesisLimit > 16) {
            *error = QStringLiteral("--voice-synthesis-limit must be a number from 1 to 16, got \"%1\".")
                         .arg(parser.value(syntheses));
            return std::nullopt;
        }
    }
    if (parser.isSet(jitterFor)) {
        bool ok = false;
        // Read as 64 bits with no upper bound except the type's. Unlike the jitter itself, 0 is
        // refused here. The option is accepted without --voice-jitter-ms.
        options.voiceJitterForMs = parser.value(jitterFor).toLongLong(&ok);
        if (!ok || options.voiceJitterForMs < 1) {
            *error =
                QStringLiteral("--voice-jitter-for-ms must be a positive number of milliseconds, got \"%1\".")
                    .arg(parser.value(jitterFor));
            return std::nullopt;
        }
    }
    options.seedPath = parser.value(seed);
    // Covers both a missing option and one given with an empty value. Being last, it is reported
    // only when all other options are in order.
    if (options.seedPath.isEmpty()) {
        *error = QStringLiteral("--seed FILE is required.");
        return std::nullopt;
    }
    return options;
}

} // namespace ostrel::gateway
