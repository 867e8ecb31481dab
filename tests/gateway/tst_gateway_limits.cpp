#include "tests/gateway/live_test_client.h"
#include "tests/support/test_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSemaphore>
#include <QSslSocket>
#include <QThread>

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

// A station that signs in over TLS, uploads a large avatar, then stops reading
// and keeps asking to join channels: every answer lists it with its picture
// (it takes no envelopes). Its socket lives in a thread of its own that sends
// the requests and goes to sleep.
class StalledClient {
public:
    StalledClient(const GatewayProcess &gateway, int joins)
        : _thread(QThread::create([this, joins, ssl = gateway.sslConfiguration(), port = gateway.port()] {
              QSslSocket socket;
              socket.setSslConfiguration(ssl);
              _ok = _signIn(socket, port);
              for (int i = 0; _ok && i < joins; ++i)
                  _sendText(socket,
                            {{"type", "join_channel"},
                             {"channel_id", i % 2 ? worldwide : QStringLiteral("chn_w1ost_ragchew")}});
              _ready.release();
              _wake.acquire();
              socket.abort();
          })) {
        _thread->start();
    }
    ~StalledClient() {
        _wake.release();
        _thread->wait();
    }

    // True once signed in and every request went out.
    bool waitUntilSent() {
        _ready.acquire();
        return _ok;
    }

private:
    static bool _signIn(QSslSocket &socket, quint16 port) {
        socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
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
    QSemaphore _ready;
    QSemaphore _wake;
    bool _ok = false;
};

} // namespace

// What keeps one station from growing the gateway without bound: the unsent
// backlog per connection, avatars answered once, the request rate. Against the
// real ostrel-gateway process over TLS.
class TestGatewayLimits : public QObject {
    Q_OBJECT

    std::unique_ptr<GatewayProcess> _gateway;

private Q_SLOTS:
    void init() {
        _gateway = std::make_unique<GatewayProcess>();
        QVERIFY2(_gateway->isReady(), qPrintable(_gateway->errorString()));
    }

    void cleanup() {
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

    void aStationThatStopsReadingIsCutOff() {
        auto bystander = signedInStation(*_gateway, "K2TALK");
        QVERIFY(bystander);
        QVERIFY(!bystander->request({{"type", "join_channel"}, {"channel_id", worldwide}}, "channel_joined")
                     .isEmpty());
        // About 30 MB of answers; the kernel's buffers take a few of them.
        StalledClient stalled(*_gateway, 32);
        QVERIFY(stalled.waitUntilSent());
        const auto cutOff = [this] { return _gateway->log().contains("Closing VE3OBS - "); };
        QTRY_VERIFY_WITH_TIMEOUT(cutOff(), 20000);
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
