/*
 * Sends a channel text, a private text and a photo between two complete desktop stations over a
 * real gateway process, then checks the stores, photo files, unread counts and a reaction on both
 * sides. In each Station, live snapshots go to HomeState first and then make the messages page
 * render, while the page reads stored messages from the gateway's ChatHistory. The first pair of
 * stations lives in an inner block, so both are shut down before a second pair opens the same
 * folders. The server and the temporary folder are shared by both pairs.
 */
#include "app/history/chat_history.h"
#include "app/history/chat_photo.h"
#include "app/live/live_gateway.h"
#include "app/screens/count_badge.h"
#include "app/screens/home_state.h"
#include "app/screens/live_services_factory.h"
#include "app/screens/messages_gateway.h"
#include "app/screens/messages_page.h"
#include "app/screens/messages_page_controller.h"
#include "tests/support/demo_station.h"
#include "tests/support/gateway_process.h"
#include "tests/support/recording_home_gateway.h"
#include "tests/support/task_wait.h"

#include <QApplication>
#include <QBuffer>
#include <QDialog>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QLoggingCategory>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <qcorofuture.h>

using namespace ostrel;
using namespace ostrel::test;

namespace {

// The longest a network step may take, not a fixed delay: the polling macros go on as soon as
// their condition holds.
constexpr int kWaitMs = 15000;
const QString kChannel = QStringLiteral("chn_worldwide");

// Turns the QFuture from dispose() into the task type that waitTask() takes.
QCoro::Task<> finished(QFuture<void> future) {
    co_await future;
}

// The path is taken by value, so the coroutine keeps its own copy.
QCoro::Task<QString> pathOf(QString path) {
    co_return path;
}

// One signed-in desktop station with the services the desktop builds, chat
// history included, and its messages page fed with every live state.
struct Station {
    Station(const ServiceHost &host, const QString &callsign, const QString &settingsPath)
        : callsign(callsign), settings(settingsPath, QSettings::IniFormat) {
        // This account answer is made up locally, the same for both stations, and feeds HomeState
        // alone. Signing in to the gateway is a separate step, done by callsign in signIn().
        SignInHandOver handOver{AuthenticatedAccount::fromResponse(QJsonObject{
                                    {QStringLiteral("ok"), true},
                                    {QStringLiteral("account"), QJsonObject{{QStringLiteral("account_id"),
                                                                             QStringLiteral("acct_page_1")}}},
                                    {QStringLiteral("session_token"), QStringLiteral("tok_1")}}),
                                callsign,
                                {},
                                callsign,
                                QString(),
                                QString()};
        state =
            std::make_unique<HomeState>(handOver, HomeState::Environment{&homeGateway, nullptr, nullptr, {}});
        LiveServicesEnvironment environment;
        // Each station gets its own settings file, so two of them in one process do not share
        // preferences.
        environment.preferenceStore = [this] { return &settings; };
        LiveGatewayCallbacks callbacks;
        callbacks.onSnapshot = [this](const LiveSnapshot &snapshot) {
            // The state must take the snapshot before the page renders from it. The page is built
            // after the gateway and destroyed before it, so a snapshot may find no page.
            state->handleSnapshot(snapshot);
            if (page)
                page->render();
        };
        gateway = std::make_unique<LiveGateway>(std::nullopt, callbacks, host,
                                                createDefaultLiveGatewayServices(std::move(environment)));
        MessagesPage::Environment messages;
        messages.state = state.get();
        messages.gateway = &chatGateway;
        // Looked up at each call instead of being kept as a pointer, because there is no history
        // once the gateway is gone.
        messages.chatHistory = [this]() -> ChatHistory * {
            return gateway ? ChatHistory::of(*gateway) : nullptr;
        };
        messages.controller = &controller;
        // Opens no dialog: it answers with pickedPath as it is at that moment, so the test sets
        // the path just before sending.
        messages.choosePhoto = [this](QWidget *) { return pathOf(pickedPath); };
        page = std::make_unique<MessagesPage>(std::move(messages));
        page->resize(480, 720);
    }
    // The page goes first, as it points to the state, the controller and the chat gateway.
    // dispose() must end before the gateway is deleted, because a later station may open the same
    // folders.
    ~Station() {
        page.reset();
        if (gateway)
            waitTask(finished(gateway->dispose()));
        gateway.reset();
    }
    // -1 means the page has no badge for this conversation, which is not the same as a badge that
    // shows 0.
    int unreadOf(const QString &key) const {
        auto *badge = page->findChild<CountBadge *>(QStringLiteral("threadUnread:") + key);
        return badge ? badge->count() : -1;
    }

    bool signIn() { return signInDemoStation(*gateway, callsign, kWaitMs); }
    bool join(const QString &channelId) { return joinAndWait(*gateway, channelId, kWaitMs); }
    ChatHistory *history() const { return ChatHistory::of(*gateway); }
    // The stored message with this text, or an empty object.
    QJsonObject stored(const QString &text) const {
        // The first match wins, so a test needs a different text for each message.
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
    // Declared before the state and the gateway, so it outlives both; the gateway's services use
    // it by reference.
    QSettings settings;
    test::RecordingHomeGateway homeGateway;
    std::unique_ptr<HomeState> state;
    std::unique_ptr<LiveGateway> gateway;
    // Asks for the gateway through the lambda, so it can be built before the gateway exists.
    LiveMessagesGateway chatGateway{[this] { return gateway.get(); }};
    MessagesPageController controller;
    std::unique_ptr<MessagesPage> page;
    QString pickedPath;
};

// A camera-sized noisy JPEG, far over the 300 KiB a chat photo may have.
QByteArray cameraJpeg() {
    QImage image(2400, 1800, QImage::Format_RGB32);
    // Random red in each pixel keeps JPEG from packing the picture small. The fixed seed gives the
    // same picture on each run.
    QRandomGenerator random(11);
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        // Green rises from left to right: column 1200 of 2400 gets 1200 * 255 / 2400 = 127.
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
    // Lives as long as the test object, so the second pair of stations finds what the first pair
    // wrote.
    QTemporaryDir _dir;

    ServiceHost host() const { return _server->trustedHost(); }

private Q_SLOTS:
    void initTestCase() {
        QLoggingCategory::setFilterRules(QStringLiteral("Ostrel.*.debug=false"));
        // The stores' base folder lives in the test's own data folder.
        qputenv("XDG_DATA_HOME", _dir.filePath(QStringLiteral("data")).toUtf8());
        _server = std::make_unique<GatewayProcess>();
        // When this fails, Qt Test runs none of the test functions.
        QVERIFY2(_server->isReady(), qPrintable(_server->errorString()));
    }
    void cleanupTestCase() { _server.reset(); }

    void messagesPhotosAndReactionsReachBothHistories() {
        const QString text = QStringLiteral("Good evening from W1OST");
        const QString secret = QStringLiteral("Only for you, Kai");
        const QByteArray original = cameraJpeg();
        // Checks the test's own input: a picture within the limit would not show that preparation
        // shrinks it.
        QVERIFY(original.size() > ChatPhotoLimits::kMaxOutputBytes);
        // Declared outside the block because the photo is compared with it again after the
        // restart.
        QByteArray prepared;
        {
            Station a(host(), QStringLiteral("W1OST"), _dir.filePath(QStringLiteral("a.ini")));
            Station b(host(), QStringLiteral("K2TALK"), _dir.filePath(QStringLiteral("b.ini")));
            QVERIFY(a.signIn());
            QVERIFY(b.signIn());
            QVERIFY(a.join(kChannel));
            QVERIFY(b.join(kChannel));
            QVERIFY(a.history() && b.history());
            // Waits for both stores to load, so the error check speaks of a finished load.
            waitTask(a.history()->ready());
            waitTask(b.history()->ready());
            QVERIFY(a.history()->error().isNull());

            // A writes through its messages page: the channel, K2TALK, then a camera photo.
            a.page->show();
            a.page->openChannel(kChannel, QStringLiteral("Worldwide Channel"));
            QTest::keyClicks(a.page->composer(), text);
            QTest::keyClick(a.page->composer(), Qt::Key_Return);
            a.page->openPrivate(QStringLiteral("K2TALK"));
            QTest::keyClicks(a.page->composer(), secret);
            QTest::keyClick(a.page->composer(), Qt::Key_Return);
            // Back to the channel before the photo, which goes to the open conversation. Otherwise
            // it would reach K2TALK privately and the channel count of 2 below would not come
            // about.
            a.page->openChannel(kChannel, QStringLiteral("Worldwide Channel"));
            a.pickedPath = _dir.filePath(QStringLiteral("camera.jpg"));
            {
                // The inner block closes the file, so all its bytes are written before the page
                // reads the path.
                QFile camera(a.pickedPath);
                QVERIFY(camera.open(QIODevice::WriteOnly));
                camera.write(original);
            }
            waitTask(a.page->_sendPhoto());
            // What preparation makes of that file, the same bytes every time.
            prepared = waitTask(prepareChatPhoto(original));
            QVERIFY(prepared.size() <= ChatPhotoLimits::kMaxOutputBytes);

            // The three messages arrive separately, so the wait covers them all. A's own copies
            // are awaited after that, as they need not be stored at the same moment.
            QTRY_VERIFY_WITH_TIMEOUT(!b.stored(text).isEmpty() && !b.stored(secret).isEmpty() &&
                                         !b.storedPhoto().isEmpty(),
                                     kWaitMs);
            QTRY_VERIFY_WITH_TIMEOUT(!a.stored(text).isEmpty() && !a.stored(secret).isEmpty() &&
                                         !a.storedPhoto().isEmpty(),
                                     kWaitMs);
            const QJsonObject heard = b.stored(text);
            QCOMPARE(heard.value(QStringLiteral("channel_id")).toString(), kChannel);
            QCOMPARE(heard.value(QStringLiteral("station")).toString(), QStringLiteral("W1OST"));
            // The private text is checked from both ends: B's copy is marked private, while A's is
            // outgoing and names its target.
            QCOMPARE(b.stored(secret).value(QStringLiteral("private")).toBool(), true);
            QCOMPARE(a.stored(secret).value(QStringLiteral("outgoing")).toBool(), true);
            QCOMPARE(a.stored(secret).value(QStringLiteral("target")).toString(), QStringLiteral("K2TALK"));
            // The photo B keeps is the prepared JPEG, byte for byte.
            QFile photo(b.history()->photoPath(b.storedPhoto()));
            QVERIFY(photo.open(QIODevice::ReadOnly));
            QCOMPARE(photo.readAll(), prepared);
            // The picture belongs in its file; the stored message must not carry it a second time
            // as base64.
            QVERIFY(!b.storedPhoto().contains(QStringLiteral("image_base64")));

            // B's messages page (not showing) counts them in their conversations.
            const QString channelKey = QStringLiteral("channel:") + kChannel;
            // A private conversation is keyed by the other station: private:W1OST for B,
            // private:K2TALK for A.
            const QString privateKey = QStringLiteral("private:W1OST");
            // The two are the channel text and the photo. This count is polled because the page
            // may catch up later than the store; the checks after it rely on that wait.
            QTRY_COMPARE_WITH_TIMEOUT(b.page->unread(channelKey), 2, kWaitMs);
            QCOMPARE(b.page->unread(privateKey), 1);
            QCOMPARE(b.unreadOf(channelKey), 2);
            QCOMPARE(b.unreadOf(privateKey), 1);
            // A wrote all three messages, and its own do not count as unread.
            QCOMPARE(a.page->unreadTotal(), 0);
            QCOMPARE(b.page->_messagesFor(privateKey).size(), 1);
            QCOMPARE(b.page->_messagesFor(privateKey).first().value(QStringLiteral("text")).toString(),
                     secret);
            // left(8) keeps "private:", which gives the key private:K2TALK.
            QCOMPARE(a.page->_messagesFor(privateKey.left(8) + QStringLiteral("K2TALK")).size(), 1);

            // B opens the channel conversation and reacts through the picker; A sees it,
            // in its live state and its history.
            b.page->show();
            b.page->_openThread(channelKey);
            QCOMPARE(b.page->unread(channelKey), 0);
            QVERIFY(b.page->findChild<QWidget *>(
                QStringLiteral("photo:") + b.storedPhoto().value(QStringLiteral("message_id")).toString()));
            // The picker has to return while it is still open, since the test presses its button
            // afterwards.
            QDialog *picker = qobject_cast<QDialog *>(b.page->_showReactionPicker(b.stored(text)));
            QVERIFY(picker);
            picker->findChild<QPushButton *>(QStringLiteral("pick:👍"))->click();
            // Compares the whole array, so a doubled entry or another station's reaction fails as
            // well.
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
        // This time neither station joins the channel; the messages must be there once the stores
        // are ready.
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
        // The conversations read from the stores again.
        QTRY_VERIFY_WITH_TIMEOUT(!b.page->_messagesFor(QStringLiteral("private:W1OST")).isEmpty(), kWaitMs);
        // The page may mix in messages marked _welcome. Leaving those out, the text and the photo
        // remain.
        int stored = 0;
        for (const QJsonObject &m : b.page->_messagesFor(QStringLiteral("channel:") + kChannel))
            stored += m.contains(QStringLiteral("_welcome")) ? 0 : 1;
        QCOMPARE(stored, 2);
    }
};

// The pages are widgets and need a QApplication, which this macro creates because the widgets
// headers are included.
QTEST_MAIN(TestChatE2e)
#include "tst_chat_e2e.moc"
