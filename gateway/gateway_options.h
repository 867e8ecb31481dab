#pragma once

#include <QHostAddress>
#include <QString>
#include <QStringList>

#include <optional>

namespace ostrel::gateway {

// Command line of ostrel-gateway:
//   --listen HOST:PORT [--tls-cert PEM --tls-key PEM] --seed FILE [--ptt-lease-ms MS] [--ptt-limit-ms MS]
//   [--voice-jitter-ms MS [--voice-jitter-for-ms MS]] [--voice-synthesis-limit N]
//   --hash-password   (reads a password from stdin, prints its seed record)
struct GatewayOptions {
    QHostAddress address;
    quint16 port = 0;
    QString tlsCertPath;
    QString tlsKeyPath;
    QString seedPath;
    // Floor lease without keepalives and longest transmission (tests shorten them).
    int pttLeaseMs = 5000;
    int pttLimitMs = 10 * 60 * 1000;
    // Test option: relayed voice frames wait a random 0..MS each (0: off).
    int voiceJitterMs = 0;
    // Only the first this many ms of each stream are jittered; 0: all of it.
    qint64 voiceJitterForMs = 0;
    static constexpr int maxVoiceJitterMs = 1000;
    // Identification voices synthesised at once; more are answered "busy".
    int voiceSynthesisLimit = 2;
    bool hashPassword = false;
    bool help = false;

    bool tls() const { return !tlsCertPath.isEmpty(); }

    // Parses the arguments (program name first). On failure returns nothing and
    // sets `error` to a one-line explanation.
    static std::optional<GatewayOptions> parse(const QStringList &arguments, QString *error);
    static QString usage();
};

} // namespace ostrel::gateway
