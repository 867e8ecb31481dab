#include "app/history/chat_history.h"
#include "app/history/chat_photo.h"
#include "app/live/live_gateway.h"
#include "app/screens/live_services_factory.h"
#include "tests/support/demo_station.h"
#include "tests/support/gateway_process.h"
#include "tests/support/task_wait.h"

#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <qcorofuture.h>

using namespace ostrel;
using namespace ostrel::test;

namespace {

constexpr int kWaitMs = 15000;
const QString kChannel = QStringLiteral("chn_worldwide");

QCoro::Task<> finished(QFuture<void> future) {
    co_await future;
}

// One signed-in desktop station with the services the desktop builds, chat history included.
struct Station {
    Station(const ServiceHost &host, const QString &callsign, const QString &settingsPath)
        : callsign(callsign), settings(settingsPath, QSettings::IniFormat) {
        LiveServicesEnvironment environment;
        environment.preferenceStore = [this] { return &settings; };
        gateway = std::make_unique<LiveGateway>(std::nullopt, LiveGatewayCallbacks{}, host,
                                                createDefaultLiveGatewayServices(std::move(environment)));
    }
    ~Station() {
        if (gateway)
            waitTask(finished(gateway->dispose()));
        gateway.reset();
    }

    bool signIn() { return signInDemoStation(*gateway, callsign, kWaitMs); }
    bool join(const QString &channelId) { return joinAndWait(*gateway, channelId, kWaitMs); }
    ChatHistory *history() const { return ChatHistory::of(*gateway); }
    // The stored message with this text, or an empty object.
    QJsonObject stored(const QString &text) const {
        for (const QJsonObject &m : history()->messages())
            if (m.value(QStringLiteral("text")).toString() == text)
                return m;
        return {};
    }
    QJsonObject storedPhoto() const {
        for (const QJsonObject &m : history()->messages())
            if (m.value(QStringLiteral("photo")).toBool())
                return m;
        return {};
    }

    QString callsign;
    QSettings settings;
    std::unique_ptr<LiveGateway> gateway;
};

// A camera-sized noisy JPEG, far over the 300 KiB a chat photo may have.
QByteArray cameraJpeg() {
    QImage image(2400, 1800, QImage::Format_RGB32);
    QRandomGenerator random(11);
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] = qRgb(int(random.bounded(256)), x * 255 / image.width(), 128);
    }
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(95);
    writer.write(image);
    return out;
}

} // namespace

// Two desktop stations through the reference gateway over TLS: what one writes
// lands in both stations' chat histories, in the right conversations, and is
// still there after both sign in again.
class TestChatE2e : public QObject {
    Q_OBJECT

    std::unique_ptr<GatewayProcess> _server;
    QTemporaryDir _dir;

    ServiceHost host() const {
        ServiceHost host = ServiceHost::parse(_server->httpsUrl());
        host.addCaFile(_server->caFile());
        return host;
    }

private Q_SLOTS:
    void initTestCase() {
        QLoggingCategory::setFilterRules(QStringLiteral("Ostrel.*.debug=false"));
        // The stores' base folder lives in the test's own data folder.
        qputenv("XDG_DATA_HOME", _dir.filePath(QStringLiteral("data")).toUtf8());
        _server = std::make_unique<GatewayProcess>();
        QVERIFY2(_server->isReady(), qPrintable(_server->errorString()));
    }
    void cleanupTestCase() { _server.reset(); }

    void messagesPhotosAndReactionsReachBothHistories() {
        const QString text = QStringLiteral("Good evening from W1OST");
        const QString secret = QStringLiteral("Only for you, Kai");
        const QByteArray original = cameraJpeg();
        QVERIFY(original.size() > ChatPhotoLimits::kMaxOutputBytes);
        QByteArray prepared;
        {
            Station a(host(), QStringLiteral("W1OST"), _dir.filePath(QStringLiteral("a.ini")));
            Station b(host(), QStringLiteral("K2TALK"), _dir.filePath(QStringLiteral("b.ini")));
            QVERIFY(a.signIn());
            QVERIFY(b.signIn());
            QVERIFY(a.join(kChannel));
            QVERIFY(b.join(kChannel));
            QVERIFY(a.history() && b.history());
            waitTask(a.history()->ready());
            waitTask(b.history()->ready());
            QVERIFY(a.history()->error().isNull());

            a.gateway->sendChannelChat(text);
            a.gateway->sendPrivateChat(QStringLiteral("K2TALK"), secret);
            prepared = waitTask(prepareChatPhoto(original));
            QVERIFY(prepared.size() <= ChatPhotoLimits::kMaxOutputBytes);
            a.gateway->sendChatPhoto(prepared, QString());

            QTRY_VERIFY_WITH_TIMEOUT(!b.stored(text).isEmpty() && !b.stored(secret).isEmpty() &&
                                         !b.storedPhoto().isEmpty(),
                                     kWaitMs);
            QTRY_VERIFY_WITH_TIMEOUT(!a.stored(text).isEmpty() && !a.stored(secret).isEmpty() &&
                                         !a.storedPhoto().isEmpty(),
                                     kWaitMs);
            const QJsonObject heard = b.stored(text);
            QCOMPARE(heard.value(QStringLiteral("channel_id")).toString(), kChannel);
            QCOMPARE(heard.value(QStringLiteral("station")).toString(), QStringLiteral("W1OST"));
            QCOMPARE(b.stored(secret).value(QStringLiteral("private")).toBool(), true);
            QCOMPARE(a.stored(secret).value(QStringLiteral("outgoing")).toBool(), true);
            QCOMPARE(a.stored(secret).value(QStringLiteral("target")).toString(), QStringLiteral("K2TALK"));
            // The photo B keeps is the prepared JPEG, byte for byte.
            QFile photo(b.history()->photoPath(b.storedPhoto()));
            QVERIFY(photo.open(QIODevice::ReadOnly));
            QCOMPARE(photo.readAll(), prepared);
            QVERIFY(!b.storedPhoto().contains(QStringLiteral("image_base64")));

            // B reacts; A sees it, in its live state and its history.
            QJsonObject toReact;
            for (const QJsonValue &value : b.gateway->snapshot().chats())
                if (value.toObject().value(QStringLiteral("text")).toString() == text)
                    toReact = value.toObject();
            QVERIFY(!toReact.isEmpty());
            b.gateway->reactToChat(toReact, QStringLiteral("👍"));
            const auto reactedBy = [](const QJsonObject &m) {
                return m.value(QStringLiteral("reactions")).toObject().value(QStringLiteral("👍")).toArray() ==
                       QJsonArray{QStringLiteral("K2TALK")};
            };
            QTRY_VERIFY_WITH_TIMEOUT(reactedBy(a.stored(text)), kWaitMs);
            QTRY_VERIFY_WITH_TIMEOUT(reactedBy(b.stored(text)), kWaitMs);
        }
        // Both sign in again: new stores on the same folders find everything.
        Station a(host(), QStringLiteral("W1OST"), _dir.filePath(QStringLiteral("a.ini")));
        Station b(host(), QStringLiteral("K2TALK"), _dir.filePath(QStringLiteral("b.ini")));
        QVERIFY(a.signIn());
        QVERIFY(b.signIn());
        waitTask(a.history()->ready());
        waitTask(b.history()->ready());
        QVERIFY(b.history()->error().isNull());
        QVERIFY(!a.stored(secret).isEmpty());
        QVERIFY(!b.stored(secret).isEmpty());
        QCOMPARE(
            b.stored(text).value(QStringLiteral("reactions")).toObject().value(QStringLiteral("👍")).toArray(),
            QJsonArray{QStringLiteral("K2TALK")});
        QFile photo(b.history()->photoPath(b.storedPhoto()));
        QVERIFY(photo.open(QIODevice::ReadOnly));
        QCOMPARE(photo.readAll(), prepared);
    }
};

QTEST_MAIN(TestChatE2e)
#include "tst_chat_e2e.moc"
