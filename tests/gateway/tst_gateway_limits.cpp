#include "gateway/client_connection.h"
#include "gateway/gateway_server.h"
#include "tests/support/live_test_client.h"
#include "tests/support/test_paths.h"
#include "tests/support/test_seed.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QSemaphore>
#include <QSslSocket>
#include <QTest>
#include <QThread>

#include <atomic>

using namespace ostrel::gateway;
using namespace ostrel::test;

namespace {

const QString worldwide = QStringLiteral("chn_worldwide");

// A PNG signature and noise: the gateway checks the signature and the size.
QString pngBase64(qsizetype bytes) {
    QByteArray data("\x89PNG\r\n\x1a\n");
    data.resize(bytes);
    for (qsizetype i = 8; i < bytes; ++i)
        data[i] = char(QRandomGenerator::global()->bounded(256));
    return QString::fromLatin1(data.toBase64());
}

// Resident and peak resident memory of the gateway this test started, in KiB
// (-1 without /proc): the gateway binary among this process's children.
struct Memory {
    qint64 residentKb = -1;
    qint64 peakKb = -1;
};
Memory gatewayMemory() {
    const QString self = QString::number(QCoreApplication::applicationPid());
    const QString binary = QFileInfo(gatewayBinary()).canonicalFilePath();
    for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).canonicalFilePath() != binary)
            continue;
        QFile status(QStringLiteral("/proc/%1/status").arg(pid));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        Memory memory;
        bool child = false;
        for (const QByteArray &line : status.readAll().split('\n')) {
            const QList<QByteArray> parts = line.simplified().split(' ');
            if (parts.size() < 2)
                continue;
            if (parts[0] == "PPid:")
                child = parts[1] == self.toLatin1();
            else if (parts[0] == "VmRSS:")
                memory.residentKb = parts[1].toLongLong();
            else if (parts[0] == "VmHWM:")
                memory.peakKb = parts[1].toLongLong();
        }
        if (child)
            return memory;
    }
    return {};
}

// A join request; every answer lists the station with its own picture.
QJsonObject joinRequest(int i) {
    return {{"type", "join_channel"},
            {"channel_id", i % 2 ? worldwide : QStringLiteral("chn_w1ost_ragchew")}};
}

// A station that signs in over TLS without avatar envelopes, uploads a large
// avatar, then stops reading and asks to join channels again and again: about
// 1 MB of answers each. Its socket lives in a thread of its own that sleeps
// between the requests, so nothing ever reads what the gateway sends.
class StalledClient {
public:
    StalledClient(quint16 port, const QSslConfiguration &ssl)
        : _thread(QThread::create([this, port, ssl] {
              QSslSocket socket;
              socket.setSslConfiguration(ssl);
              const bool ok = _signIn(socket, port);
              _ok = ok;
              _done.release();
              for (;;) {
                  _work.acquire();
                  if (_joins < 0)
                      break;
                  for (int i = 0; ok && i < _joins; ++i)
                      _sendText(socket, joinRequest(_sent++));
                  if (ok && _joins == 0)
                      _sendText(socket, {{"type", "ping"}, {"id", _sent++}});
                  _done.release();
              }
              socket.abort();
          })) {
        _thread->start();
    }
    ~StalledClient() {
        _joins = -1;
        _work.release();
        _thread->wait();
    }

    bool waitUntilSignedIn() { return _waitDone() && _ok; }
    // Returns once the requests went out (the caller's thread keeps its events going).
    bool askToJoin(int times) {
        _joins = times;
        _work.release();
        return _waitDone();
    }
    // A request whose answer is small: it makes the gateway look at the backlog
    // without adding much to it.
    bool ping() { return askToJoin(0); }

private:
    bool _waitDone() {
        return QTest::qWaitFor([this] { return _done.tryAcquire(); }, 20000);
    }

    static bool _signIn(QSslSocket &socket, quint16 port) {
        // A small fixed receive window, so the kernels between the two hold
        // little of what the gateway sends and the rest stays in its backlog.
        socket.connectToHost(QStringLiteral("127.0.0.1"), port);
        if (!socket.waitForConnected(10000))
            return false;
        socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 64 * 1024);
        socket.startClientEncryption();
        if (!socket.waitForEncrypted(10000))
            return false;
        QByteArray received;
        socket.write(
            "GET /web/ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Key: c3RhbGxlZC1zdGF0aW9uMQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
        if (!_waitFor(socket, received, "\r\n\r\n") || !received.startsWith("HTTP/1.1 101"))
            return false;
        _sendText(socket,
                  authenticateMessage("VE3OBS", "ostrel-ve3obs", "VE3OBS", {}, {{"avatar_cache_v1", false}}));
        if (!_waitFor(socket, received, R"("type":"authenticated")"))
            return false;
        _sendText(
            socket,
            {{"type", "avatar_upload"}, {"callsign", "VE3OBS"}, {"image_base64", pngBase64(680 * 1024)}});
        return _waitFor(socket, received, R"("type":"profile_avatar_updated")");
    }

    static bool _waitFor(QSslSocket &socket, QByteArray &received, const QByteArray &text) {
        QDeadlineTimer deadline(10000);
        while (!received.contains(text) && !deadline.hasExpired()) {
            socket.waitForReadyRead(50);
            received += socket.readAll();
        }
        return received.contains(text);
    }

    // One masked text frame, as clients send them.
    static void _sendText(QSslSocket &socket, const QJsonObject &message) {
        const QByteArray payload = QJsonDocument(message).toJson(QJsonDocument::Compact);
        QByteArray frame(1, char(0x81));
        const int lengthBytes = payload.size() < 126 ? 0 : payload.size() < 65536 ? 2 : 8;
        frame.append(char(0x80 | (lengthBytes == 0 ? payload.size() : lengthBytes == 2 ? 126 : 127)));
        for (int shift = (lengthBytes - 1) * 8; shift >= 0; shift -= 8)
            frame.append(char((quint64(payload.size()) >> shift) & 0xff));
        const QByteArray mask("\x11\x22\x33\x44", 4);
        frame.append(mask);
        for (qsizetype i = 0; i < payload.size(); ++i)
            frame.append(char(payload[i] ^ mask[i % 4]));
        socket.write(frame);
        while (socket.bytesToWrite() > 0 && socket.waitForBytesWritten(5000)) {
        }
    }

    std::unique_ptr<QThread> _thread;
    QSemaphore _work;
    QSemaphore _done;
    std::atomic<int> _joins = 0;
    int _sent = 0;
    bool _ok = false;
};

} // namespace

// What keeps one station from growing the gateway without bound: the unsent
// backlog per connection, avatars answered once, the request rate. Against the
// real ostrel-gateway process over TLS, a fresh one per test: each measures
// the process's memory, cuts a station off, spends a request limit or pauses
// an account's sign-in.
class TestGatewayLimits : public QObject {
    Q_OBJECT

    std::unique_ptr<GatewayProcess> _gateway;

    static bool inProcess() {
        return QLatin1String(QTest::currentTestFunction()) ==
               QLatin1String("aStationThatStopsTakingIsCutOffAfterAWhile");
    }

private Q_SLOTS:
    void init() {
        if (inProcess())
            return;
        _gateway = std::make_unique<GatewayProcess>();
        QVERIFY2(_gateway->isReady(), qPrintable(_gateway->errorString()));
    }

    void cleanup() {
        if (!_gateway)
            return;
        QVERIFY2(_gateway->isRunning(), qPrintable(_gateway->log()));
        _gateway.reset();
    }

    void anAvatarIsAnsweredOncePerPicture() {
        // Without envelopes every answer would carry the whole picture.
        LiveTestClient client(*_gateway);
        QVERIFY(client.open());
        QVERIFY(!client
                     .signIn(authenticateMessage("W1OST", "ostrel-w1ost", "W1OST", {},
                                                 {{"avatar_cache_v1", false}}))
                     .isEmpty());
        const QString picture = pngBase64(680 * 1024);
        client.send({{"type", "avatar_upload"}, {"callsign", "W1OST"}, {"image_base64", picture}});
        QVERIFY(!client.waitFor("profile_avatar_updated").isEmpty());
        client.clear();
        const Memory before = gatewayMemory();

        for (int i = 0; i < 100; ++i)
            client.send({{"type", "avatar_request"}, {"callsign", i % 2 ? "W1OST" : " w1ost "}});
        client.send({{"type", "avatar_request"}, {"callsign", "K2TALK"}});
        client.send({{"type", "avatar_request"}, {"callsign", "N0BODY"}});
        client.send({{"type", "avatar_request"}, {"callsign", "N0BODY"}});
        QVERIFY(!client.request({{"type", "ping"}, {"id", 1}}, "pong").isEmpty());
        const Memory after = gatewayMemory();
        QStringList answered;
        for (const QJsonObject &message : client.received()) {
            if (message.value("type") == QJsonValue("profile_avatar"))
                answered << message.value("callsign").toString();
        }
        if (before.peakKb >= 0) {
            qInfo("gateway memory: resident %lld -> %lld KiB, peak %lld -> %lld KiB", before.residentKb,
                  after.residentKb, before.peakKb, after.peakKb);
            QVERIFY2(after.peakKb - before.peakKb < 20 * 1024, "100 avatar requests grew the gateway");
        }
        // A station without a picture is answered each time: the answer is small.
        QCOMPARE(answered, (QStringList{"W1OST", "K2TALK", "N0BODY", "N0BODY"}));

        // A new picture is a new answer.
        client.clear();
        client.send({{"type", "avatar_upload"}, {"callsign", "W1OST"}, {"image_base64", pngBase64(1000)}});
        QVERIFY(!client.waitFor("profile_avatar_updated").isEmpty());
        QCOMPARE(client.request({{"type", "avatar_request"}, {"callsign", "W1OST"}}, "profile_avatar")
                     .value("data_url")
                     .toString()
                     .size(),
                 qsizetype(QStringLiteral("data:image/png;base64,").size() + (1000 + 2) / 3 * 4));
    }

    void aStationFarBehindIsCutOffAtOnce() {
        auto bystander = signedInStation(*_gateway, "K2TALK");
        QVERIFY(bystander);
        QVERIFY(!bystander->request({{"type", "join_channel"}, {"channel_id", worldwide}}, "channel_joined")
                     .isEmpty());
        StalledClient stalled(_gateway->port(), _gateway->sslConfiguration());
        QVERIFY(stalled.waitUntilSignedIn());
        // About 40 MB of answers; the kernel's buffers take a few of them.
        QVERIFY(stalled.askToJoin(40));
        QTRY_VERIFY_WITH_TIMEOUT(_gateway->log().contains("Closing VE3OBS - "), 20000);
        QVERIFY(_gateway->log().contains("bytes unsent: the client reads too slowly"));
        // The channel carries on without it.
        QVERIFY(!bystander
                     ->waitFor("station_list",
                               [](const QJsonObject &m) {
                                   return m.value("stations").toArray() == QJsonArray{"K2TALK"};
                               })
                     .isEmpty());
        QVERIFY(!bystander->request({{"type", "ping"}, {"id", 7}}, "pong").isEmpty());
        QVERIFY(!bystander->hasType("error"));
    }

    void aStationThatStopsTakingIsCutOffAfterAWhile() {
        // In-process, on a clock the test moves.
        QString error;
        auto seed = SeedStore::load(testSeedPath(), &error);
        QVERIFY2(seed, qPrintable(error));
        ManualGatewayClock clock;
        GatewayServer server(std::move(*seed), FloorOptions{}, clock);
        const QString pki = testPkiDir() + QStringLiteral("/trusted/");
        QVERIFY2(server.useTls(pki + "server.pem", pki + "server.key", &error), qPrintable(error));
        QVERIFY2(server.listen(QHostAddress::LocalHost, 0, &error), qPrintable(error));
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        ssl.setCaCertificates(QSslCertificate::fromPath(pki + "ca.pem"));

        // A station that reads: a burst far above the limit is fine while it drains.
        QWebSocket reader;
        reader.setSslConfiguration(ssl);
        int joined = 0;
        bool signedIn = false;
        connect(&reader, &QWebSocket::textMessageReceived, this, [&](const QString &text) {
            const QString type = QJsonDocument::fromJson(text.toUtf8()).object().value("type").toString();
            signedIn = signedIn || type == QLatin1String("profile_avatar_updated");
            joined += type == QLatin1String("channel_joined");
        });
        reader.open(QUrl(QStringLiteral("wss://127.0.0.1:%1/web/ws").arg(server.serverPort())));
        QTRY_COMPARE(reader.state(), QAbstractSocket::ConnectedState);
        const auto sendJson = [&reader](const QJsonObject &message) {
            reader.sendTextMessage(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
        };
        sendJson(authenticateMessage("W1OST", "ostrel-w1ost", "W1OST", {}, {{"avatar_cache_v1", false}}));
        sendJson({{"type", "avatar_upload"}, {"callsign", "W1OST"}, {"image_base64", pngBase64(680 * 1024)}});
        QTRY_VERIFY(signedIn);
        ClientConnection *readerConnection = server.sessions().station("W1OST");
        QVERIFY(readerConnection);
        qint64 mostBehind = 0;
        for (int i = 0; i < 14; ++i)
            sendJson(joinRequest(i));
        QVERIFY(QTest::qWaitFor(
            [&] {
                mostBehind = std::max(mostBehind, readerConnection->backlogBytes());
                return joined == 14;
            },
            20000));
        QVERIFY2(mostBehind > ClientConnection::maxBacklogBytes, qPrintable(QString::number(mostBehind)));
        QCOMPARE(server.sessions().station("W1OST"), readerConnection);

        // A station that takes nothing more is cut off once it stalled long enough.
        StalledClient stalled(server.serverPort(), ssl);
        QVERIFY(stalled.waitUntilSignedIn());
        ClientConnection *stalledConnection = server.sessions().station("VE3OBS");
        QVERIFY(stalledConnection);
        // The gateway runs in this thread: a request counted here has been handled.
        int handled = 0;
        connect(stalledConnection, &ClientConnection::requestReceived, this, [&handled] { ++handled; });
        QVERIFY(stalled.askToJoin(12));
        QTRY_COMPARE(handled, 12);
        QTRY_VERIFY(stalledConnection->backlogBytes() > ClientConnection::maxBacklogBytes);
        QVERIFY(stalled.askToJoin(1));
        QTRY_COMPARE(handled, 13);
        // A cut-off would have queued the abort: let it run, then look.
        QCoreApplication::sendPostedEvents();
        QCOMPARE(server.sessions().station("VE3OBS"), stalledConnection);
        QTest::ignoreMessage(
            QtWarningMsg,
            QRegularExpression("^Closing VE3OBS - \\d+ bytes unsent: the client reads too slowly$"));
        // The kernel may still take a little now and then, which restarts the
        // wait: move the clock only once the backlog has stood still a while.
        for (int i = 0; i < 20 && server.sessions().station("VE3OBS"); ++i) {
            qint64 last = -1;
            QElapsedTimer still;
            QVERIFY(QTest::qWaitFor(
                [&] {
                    const qint64 now = stalledConnection->backlogBytes();
                    if (now != last) {
                        last = now;
                        still.start();
                    }
                    return still.elapsed() >= 300;
                },
                10000));
            clock.advance(ClientConnection::stalledMs);
            QVERIFY(stalled.ping());
            (void)QTest::qWaitFor([&] { return !server.sessions().station("VE3OBS"); }, 1000);
        }
        QVERIFY(!server.sessions().station("VE3OBS"));
        QCOMPARE(server.sessions().station("W1OST"), readerConnection);
    }

    void requestsBeyondTheLimitAreIgnored() {
        auto client = signedInStation(*_gateway, "K2TALK");
        QVERIFY(client);
        client->clear();
        constexpr int flood = 800;
        for (int i = 1; i <= flood; ++i)
            client->send({{"type", "ping"}, {"id", i}});
        const QJsonObject refusal = client->waitFor("error");
        QCOMPARE(refusal.value("message").toString(),
                 QStringLiteral("Too many requests. Some were ignored; please slow down."));
        QTest::qWait(300);
        qsizetype pongs = 0;
        for (const QJsonObject &message : client->received())
            pongs += message.value("type") == QJsonValue("pong");
        // The burst of 500 (one went to signing in) and what came back while it was read.
        QVERIFY2(pongs >= 495 && pongs < 600, qPrintable(QString::number(pongs)));
        QVERIFY(!client->hasType("error"));
        QVERIFY(_gateway->log().contains("Request limit: ignoring requests from K2TALK"));

        // The limit refills: the connection works again.
        QTest::qWait(100);
        client->clear();
        QCOMPARE(client->request({{"type", "ping"}, {"id", 9999}}, "pong").value("id"), QJsonValue(9999));
        QVERIFY(_gateway->log().contains("Request limit: ignored"));
    }

    void guessingPausesOneAccount() {
        for (int i = 0; i < 5; ++i)
            QCOMPARE(
                postApi(*_gateway, "auth/login", QJsonObject{{"identifier", "VE3OBS"}, {"password", "guess"}})
                    .status,
                401);
        const ApiAnswer paused = postApi(
            *_gateway, "auth/login", QJsonObject{{"identifier", "VE3OBS"}, {"password", "ostrel-ve3obs"}});
        QCOMPARE(paused.status, 429);
        QVERIFY2(paused.body.value("error").toString().startsWith(
                     "Too many failed sign-in attempts. Try again in "),
                 paused.raw.constData());

        LiveTestClient live(*_gateway);
        QVERIFY(live.open());
        live.send(authenticateMessage("ve3obs@example.org", "ostrel-ve3obs", "VE3OBS"));
        QVERIFY(live.waitFor("auth_error")
                    .value("message")
                    .toString()
                    .startsWith("Too many failed sign-in attempts."));
        QVERIFY(live.waitClosed());

        QVERIFY(!loginToken(*_gateway, "K2TALK", "ostrel-k2talk").isEmpty());
        QVERIFY(signedInStation(*_gateway, "W1OST"));
        const QString log = _gateway->log();
        QVERIFY(log.contains("Sign-in for acct_ve3obs_demo paused for 30 s after 5 failed attempts"));
        QVERIFY(!log.contains("guess") && !log.contains("ostrel-ve3obs"));
    }
};

QTEST_GUILESS_MAIN(TestGatewayLimits)
#include "tst_gateway_limits.moc"
