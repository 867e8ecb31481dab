/*
 * Feeds command lines to GatewayOptions::parse and checks either the parsed values or the text of
 * the refusal. The two _data methods fill tables, and Qt Test runs the method of the matching name
 * once per row, which fetches the columns by name and puts the program name before the row's
 * arguments. A row describes one outcome: its value columns count when parsing succeeds, its error
 * column when it fails. The last test has no table, as it covers a single command line.
 */
#include "gateway/gateway_options.h"

#include <QTest>

using namespace ostrel::gateway;

class TestGatewayOptions : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void parse_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("error");
        // Shared tails for the rows, so that a row differs from its neighbours in the one thing it
        // tests. Both files are given by name only.
        const QStringList seed{"--seed", "s.json"};
        const QStringList tls{"--tls-cert", "c.pem", "--tls-key", "k.pem"};
        QTest::newRow("plain loopback")
            << QStringList{"--listen", "127.0.0.1:0"} + seed << true << "127.0.0.1" << 0 << "";
        // The name localhost comes back as the numeric address 127.0.0.1. The "host name" row
        // below is refused even with a certificate, so this name is an exception.
        QTest::newRow("localhost") << QStringList{"--listen", "localhost:8443"} + seed << true << "127.0.0.1"
                                   << 8443 << "";
        QTest::newRow("ipv6 loopback")
            << QStringList{"--listen", "[::1]:9000"} + seed << true << "::1" << 9000 << "";
        QTest::newRow("tls anywhere")
            << QStringList{"--listen", "0.0.0.0:443"} + tls + seed << true << "0.0.0.0" << 443 << "";
        QTest::newRow("plain refused off loopback")
            << QStringList{"--listen", "0.0.0.0:80"} + seed << false << "" << 0 << "without TLS";
        QTest::newRow("plain refused on lan")
            << QStringList{"--listen", "192.168.1.2:80"} + seed << false << "" << 0 << "without TLS";
        // The address is loopback, where plain listening is allowed, so the half-given TLS pair is
        // the only reason left to refuse.
        QTest::newRow("cert without key")
            << QStringList{"--listen", "127.0.0.1:1", "--tls-cert", "c.pem"} + seed << false << "" << 0
            << "together";
        QTest::newRow("host name") << QStringList{"--listen", "example.org:80"} + tls + seed << false << ""
                                   << 0 << "IP address";
        // 70000 does not fit a 16-bit port, whose largest value is 65535.
        QTest::newRow("port too big")
            << QStringList{"--listen", "127.0.0.1:70000"} + seed << false << "" << 0 << "port";
        QTest::newRow("no port") << QStringList{"--listen", "127.0.0.1"} + seed << false << "" << 0
                                 << "HOST:PORT";
        QTest::newRow("no listen") << seed << false << "" << 0 << "--listen";
        QTest::newRow("no seed") << QStringList{"--listen", "127.0.0.1:0"} << false << "" << 0 << "--seed";
        QTest::newRow("unknown option")
            << QStringList{"--listen", "127.0.0.1:0", "--fast"} + seed << false << "" << 0 << "fast";
    }
    void parse() {
        QFETCH(QStringList, arguments);
        QFETCH(bool, accepted);
        QFETCH(QString, address);
        QFETCH(int, port);
        QFETCH(QString, error);
        QString message;
        const auto options = GatewayOptions::parse(QStringList{"ostrel-gateway"} + arguments, &message);
        QCOMPARE(options.has_value(), accepted);
        // QCOMPARE above leaves the method on a mismatch, so from here accepted also tells whether
        // options holds a value to dereference.
        if (accepted) {
            QCOMPARE(options->address.toString(), address);
            QCOMPARE(int(options->port), port);
        } else {
            QVERIFY2(message.contains(error), qPrintable(message));
        }
    }

    void voiceJitter_data() {
        QTest::addColumn<QStringList>("extra");
        // A jitterMs of -1 marks a row that must be refused; 0 and above is the value expected
        // after parsing.
        QTest::addColumn<int>("jitterMs");
        QTest::addColumn<QString>("error");
        QTest::addColumn<qint64>("forMs");
        QTest::newRow("off by default") << QStringList{} << 0 << "" << qint64(0);
        QTest::newRow("60 ms") << QStringList{"--voice-jitter-ms", "60"} << 60 << "" << qint64(0);
        QTest::newRow("zero") << QStringList{"--voice-jitter-ms", "0"} << 0 << "" << qint64(0);
        QTest::newRow("negative") << QStringList{"--voice-jitter-ms", "-5"} << -1 << "from 0 to 1000"
                                  << qint64(0);
        QTest::newRow("too long") << QStringList{"--voice-jitter-ms", "5000"} << -1 << "from 0 to 1000"
                                  << qint64(0);
        QTest::newRow("not a number")
            << QStringList{"--voice-jitter-ms", "lots"} << -1 << "lots" << qint64(0);
        QTest::newRow("for 30 s of each stream")
            << QStringList{"--voice-jitter-ms", "60", "--voice-jitter-for-ms", "30000"} << 60 << ""
            << qint64(30000);
        // Zero is valid for the jitter but not for its duration. A forMs of 0 is still what
        // parsing yields when the duration option is left out.
        QTest::newRow("for no time") << QStringList{"--voice-jitter-ms", "60", "--voice-jitter-for-ms", "0"}
                                     << -1 << "positive" << qint64(0);
    }
    void voiceJitter() {
        QFETCH(QStringList, extra);
        QFETCH(int, jitterMs);
        QFETCH(QString, error);
        QFETCH(qint64, forMs);
        QString message;
        const auto options = GatewayOptions::parse(
            QStringList{"ostrel-gateway", "--listen", "127.0.0.1:0", "--seed", "s.json"} + extra, &message);
        QCOMPARE(options.has_value(), jitterMs >= 0);
        if (options) {
            QCOMPARE(options->voiceJitterMs, jitterMs);
            QCOMPARE(options->voiceJitterForMs, forMs);
        } else {
            QVERIFY2(message.contains(error), qPrintable(message));
        }
    }

    // Neither --listen nor --seed is given here, though parse refuses a normal start that lacks
    // one of them.
    void hashPasswordNeedsNothingElse() {
        QString message;
        const auto options = GatewayOptions::parse({"ostrel-gateway", "--hash-password"}, &message);
        QVERIFY(options && options->hashPassword);
    }
};

QTEST_GUILESS_MAIN(TestGatewayOptions)
#include "tst_gateway_options.moc"
