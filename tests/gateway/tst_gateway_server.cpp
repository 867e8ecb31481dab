/*
 * Runs a GatewayServer inside the test process and talks to it over loopback sockets, then tests
 * SessionRegistry by itself. The first test goes through a session in order: load the seed,
 * listen, hook into the server's signals, authenticate a WebSocket client, join a channel, and
 * destroy the server with the client still connected. Server and client objects are created in the
 * same thread, so the waits must keep the event loop running, as the QTRY macros and QSignalSpy
 * do.
 */
#include "gateway/client_connection.h"
#include "gateway/gateway_server.h"
#include "tests/support/test_paths.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <QWebSocket>

using namespace ostrel::gateway;

// The server in-process: what later services hook into, and a clean shutdown
// with sessions open.
class TestGatewayServer : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void servicesSeeRequestsAndShutdownIsClean() {
        QString error;
        auto seed =
            SeedStore::load(ostrel::test::sourceDir() + QStringLiteral("/gateway/demo-seed.json"), &error);
        QVERIFY2(seed, qPrintable(error));
        auto server = std::make_unique<GatewayServer>(std::move(*seed));
        // Port 0 lets the system pick a free port, so the clients below ask serverPort() for the
        // real one.
        QVERIFY2(server->listen(QHostAddress::LocalHost, 0, &error), qPrintable(error));
        QVERIFY(server->serverPort() != 0);

        QList<QJsonObject> requests;
        // Connected before a client opens, since a signal emitted earlier would be lost.
        connect(server.get(), &GatewayServer::clientConnected, this, [&](ClientConnection *connection) {
            connect(connection, &ClientConnection::requestReceived, this,
                    [&](const QJsonObject &message) { requests.append(message); });
        });

        // Voice frames leave without waiting for a delayed acknowledgement: an
        // accepted connection, still reading its request, has Nagle's algorithm off.
        QTcpSocket raw;
        raw.connectToHost(QHostAddress::LocalHost, server->serverPort());
        // connectToHost only starts connecting; the accepted socket shows up among the server's
        // children once the event loop has run.
        QTRY_VERIFY(!server->findChildren<QTcpSocket *>().isEmpty());
        for (QTcpSocket *accepted : server->findChildren<QTcpSocket *>())
            QCOMPARE(accepted->socketOption(QAbstractSocket::LowDelayOption).toInt(), 1);
        raw.abort();

        // The token comes straight from the registry, so the client can authenticate without a
        // password.
        const QString token = server->sessions().issueToken(QStringLiteral("acct_k2talk_demo"));
        QWebSocket socket;
        QList<QJsonObject> received;
        connect(&socket, &QWebSocket::textMessageReceived, this, [&](const QString &text) {
            received.append(QJsonDocument::fromJson(text.toUtf8()).object());
        });
        socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/web/ws").arg(server->serverPort())));
        QTRY_COMPARE(socket.state(), QAbstractSocket::ConnectedState);
        const QJsonObject authenticate{{"type", "authenticate"},
                                       {"session_token", token},
                                       {"station_callsign", "k2talk-l"},
                                       {"audio_codecs", QJsonArray{"pcm"}}};
        socket.sendTextMessage(QString::fromUtf8(QJsonDocument(authenticate).toJson()));
        // "authenticated" first; the services' greetings (channel list, ...) follow.
        QTRY_VERIFY(!received.isEmpty());
        QCOMPARE(received[0].value("type").toString(), QStringLiteral("authenticated"));
        QCOMPARE(received[0].value("session_token").toString(), token);
        // The client sent its callsign in lower case, and the station is found under the
        // upper-case form.
        QVERIFY(server->sessions().station(QStringLiteral("K2TALK-L")));
        QCOMPARE(server->sessions().station(QStringLiteral("K2TALK-L"))->audioCodec(), QStringLiteral("pcm"));

        socket.sendTextMessage(QStringLiteral(R"({"type":"join_channel","channel_id":"chn_worldwide"})"));
        // Only the join may be counted: had the authenticate message been reported too, it would
        // come first and fail the channel_id check.
        QTRY_COMPARE(requests.size(), 1);
        QCOMPARE(requests[0].value("channel_id").toString(), QStringLiteral("chn_worldwide"));
        QTRY_VERIFY(std::any_of(received.begin(), received.end(), [](const QJsonObject &message) {
            return message.value("type") == QJsonValue("channel_joined");
        }));

        // The spy must exist before the reset to catch a disconnect signalled early. wait()
        // reports only a signal that arrives while it waits, hence the second test of the spy.
        QSignalSpy closed(&socket, &QWebSocket::disconnected);
        server.reset();
        QVERIFY(closed.wait(5000) || !closed.isEmpty());
    }

    void revokedTokensAndBoundedSessions() {
        SessionRegistry sessions;
        const QString first = sessions.issueToken(QStringLiteral("acct_a_000001"));
        QCOMPARE(sessions.accountForToken(first), QStringLiteral("acct_a_000001"));
        QCOMPARE(sessions.accountForToken(QString()), QString());
        sessions.revokeToken(first);
        QCOMPARE(sessions.accountForToken(first), QString());

        QStringList tokens;
        // One token more than the limit is issued, which pushes out the oldest: the first stops
        // working while the last is valid.
        for (qsizetype i = 0; i < SessionRegistry::maxTokensPerAccount + 1; ++i)
            tokens << sessions.issueToken(QStringLiteral("acct_b_000001"));
        // A set drops duplicates, so equal sizes prove that the tokens all differ.
        QCOMPARE(QSet<QString>(tokens.begin(), tokens.end()).size(), tokens.size());
        QCOMPARE(sessions.accountForToken(tokens.first()), QString());
        QCOMPARE(sessions.accountForToken(tokens.last()), QStringLiteral("acct_b_000001"));
    }
};

QTEST_GUILESS_MAIN(TestGatewayServer)
#include "tst_gateway_server.moc"
