#include "app/live/service_host.h"
#include "tests/support/gateway_process.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace ostrel;

class TestServiceHost : public QObject {
    Q_OBJECT
    QTemporaryDir _dir;

    QSettings settings(const QString &host = {}) {
        QSettings s(_dir.filePath(QStringLiteral("prefs.ini")), QSettings::IniFormat);
        s.clear();
        if (!host.isEmpty())
            s.setValue(QString::fromLatin1(ServiceHost::settingKey), host);
        return QSettings(_dir.filePath(QStringLiteral("prefs.ini")), QSettings::IniFormat);
    }

private Q_SLOTS:
    void precedence() {
        QProcessEnvironment env;
        env.insert(QStringLiteral("OSTREL_SERVICE_HOST"), QStringLiteral("https://env.example.org"));
        const QStringList args{QStringLiteral("ostrel_desktop"), QStringLiteral("--service-host"),
                               QStringLiteral("https://arg.example.org")};
        QCOMPARE(ServiceHost::chooseText(args, env, settings(QStringLiteral("https://pref.example.org"))),
                 QStringLiteral("https://arg.example.org"));
        QCOMPARE(ServiceHost::chooseText({QStringLiteral("--service-host=https://eq.example.org")}, env,
                                         settings()),
                 QStringLiteral("https://eq.example.org"));
        QCOMPARE(ServiceHost::chooseText({}, env, settings(QStringLiteral("https://pref.example.org"))),
                 QStringLiteral("https://env.example.org"));
        QCOMPARE(ServiceHost::chooseText({}, QProcessEnvironment(),
                                         settings(QStringLiteral("https://pref.example.org"))),
                 QStringLiteral("https://pref.example.org"));
        QCOMPARE(ServiceHost::chooseText({}, QProcessEnvironment(), settings()),
                 QString::fromLatin1(ServiceHost::defaultHost));
        QVERIFY_THROWS_EXCEPTION(
            ServiceHostError, ServiceHost::chooseText({QStringLiteral("--service-host")}, env, settings()));
    }

    void derivedAddresses_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("gateway");
        QTest::addColumn<QString>("api");
        QTest::newRow("https") << "https://live.example.org"
                               << "wss://live.example.org/web/ws"
                               << "https://live.example.org/api/v1";
        QTest::newRow("port and slash") << "https://live.example.org:8443/"
                                        << "wss://live.example.org:8443/web/ws"
                                        << "https://live.example.org:8443/api/v1";
        QTest::newRow("bare host") << "live.example.org"
                                   << "wss://live.example.org/web/ws"
                                   << "https://live.example.org/api/v1";
        QTest::newRow("wss") << "wss://live.example.org"
                             << "wss://live.example.org/web/ws"
                             << "https://live.example.org/api/v1";
        QTest::newRow("plain loopback") << "http://127.0.0.1:9000"
                                        << "ws://127.0.0.1:9000/web/ws"
                                        << "http://127.0.0.1:9000/api/v1";
        QTest::newRow("plain localhost") << "ws://localhost:81"
                                         << "ws://localhost:81/web/ws"
                                         << "http://localhost:81/api/v1";
        QTest::newRow("plain ipv6 loopback") << "http://[::1]:9000"
                                             << "ws://[::1]:9000/web/ws"
                                             << "http://[::1]:9000/api/v1";
    }
    void derivedAddresses() {
        QFETCH(QString, input);
        QFETCH(QString, gateway);
        QFETCH(QString, api);
        const ServiceHost host = ServiceHost::parse(input);
        QCOMPARE(host.gatewayUrl().toString(), gateway);
        QCOMPARE(host.apiRoot().toString(), api);
    }

    void webPages() {
        const ServiceHost host = ServiceHost::parse(QStringLiteral("https://live.example.org:444"));
        QCOMPARE(host.registrationPage().toString(), QStringLiteral("https://live.example.org:444/register"));
        QCOMPARE(host.accountDeletionPage().toString(),
                 QStringLiteral("https://live.example.org:444/account/delete"));
        QCOMPARE(host.channelPlansPage().toString(),
                 QStringLiteral("https://live.example.org:444/channel-subscriptions"));
    }

    void refused_data() {
        QTest::addColumn<QString>("input");
        QTest::newRow("plain remote") << "http://live.example.org";
        QTest::newRow("plain ws remote") << "ws://10.0.0.2:80";
        QTest::newRow("other scheme") << "ftp://live.example.org";
        QTest::newRow("path") << "https://live.example.org/ostrel";
        QTest::newRow("credentials") << "https://user:secret@live.example.org";
        QTest::newRow("query") << "https://live.example.org/?x=1";
        QTest::newRow("empty") << "  ";
        QTest::newRow("no host") << "https://";
    }
    void refused() {
        QFETCH(QString, input);
        try {
            ServiceHost::parse(input);
            QFAIL("accepted");
        } catch (const ServiceHostError &error) {
            QVERIFY(!error.message().isEmpty());
            QVERIFY(!error.message().contains(QLatin1String("secret")));
        }
    }

    void caFile() {
        const QString pki = test::testPkiDir();
        QVERIFY(!pki.isEmpty());
        const QString ca = pki + QStringLiteral("/trusted/ca.pem");

        QProcessEnvironment env;
        env.insert(QStringLiteral("OSTREL_CA_FILE"), ca);
        const ServiceHost host = ServiceHost::resolve(
            {QStringLiteral("--service-host"), QStringLiteral("https://127.0.0.1:1")}, env, settings());
        QCOMPARE(host.extraCaCertificates().size(), 1);
        const QSslConfiguration ssl = host.sslConfiguration();
        QCOMPARE(ssl.peerVerifyMode(), QSslSocket::VerifyPeer);
        QVERIFY(ssl.caCertificates().contains(host.extraCaCertificates().first()));

        ServiceHost plain = ServiceHost::parse(QStringLiteral("https://127.0.0.1:1"));
        QVERIFY(plain.extraCaCertificates().isEmpty());
        QVERIFY_THROWS_EXCEPTION(ServiceHostError,
                                 plain.addCaFile(_dir.filePath(QStringLiteral("missing.pem"))));
        QFile junk(_dir.filePath(QStringLiteral("junk.pem")));
        QVERIFY(junk.open(QIODevice::WriteOnly));
        junk.write("not a certificate\n");
        junk.close();
        QVERIFY_THROWS_EXCEPTION(ServiceHostError, plain.addCaFile(junk.fileName()));
    }
};

QTEST_GUILESS_MAIN(TestServiceHost)
#include "tst_service_host.moc"
