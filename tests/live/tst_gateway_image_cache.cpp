/*
 * Drives a LiveGateway against a scripted server and checks which avatars and channels it shows
 * from its cache and what it writes back to a preference file. Data goes from a server message
 * into the snapshot and, once the save delay has passed on the fake clock, into the settings,
 * where a second storage object reads it again. Messages arrive through the real event loop while
 * the delay runs on the fake clock, so a test waits until a message shows in the snapshot before
 * it advances the clock. StoredGateway holds the gateway with its settings and its records of
 * writes and snapshots.
 */
#include "app/screens/live_services_factory.h"
#include "tests/live/live_gateway_session.h"
#include "tests/live/scripted_gateway.h"
#include "tests/support/task_wait.h"

#include <QJsonArray>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <qcorofuture.h>

using namespace ostrel;
using namespace ostrel::test;

namespace {

// These three values are the test's own copies, so a changed delay or limit in the cache must be
// repeated here. The delay counts from the last change: savesOncePerBurst expects no write at 499
// ms and one at 500 ms.
constexpr int kSaveDelayMs = 500;
// With 96 different entries cached, a 97th pushes out the oldest.
constexpr int kMaxEntries = 96;
// Two pictures of half this length, 6,291,456 characters each, still leave no room for one more
// character.
constexpr qsizetype kMaxCharacters = 12'582'912;

// An empty `data` makes the cache forget the station's picture.
QJsonObject avatarAnswer(const QString &callsign, const QString &data) {
    return {{"type", "profile_avatar"}, {"callsign", callsign}, {"data_url", data}};
}

// The cached list is compared as text, so it has to be compact like the stored one. The order in
// which a test writes the fields does not matter, because QJsonObject sorts its keys.
QString channelsJson(const QJsonArray &channels) {
    return QString::fromUtf8(QJsonDocument(channels).toJson(QJsonDocument::Compact));
}

// A gateway of the test account built with the default services over a private
// preference file, on a fake clock. Every write of a string preference is recorded.
struct StoredGateway {
    // The callbacks below capture `this`, so the object has to stay where it was built. The
    // settings must exist before the gateway, which already reads the cache while it is
    // constructed.
    StoredGateway(const QString &settingsPath, const QString &url, StringWriter writer = {}) {
        settings = std::make_unique<QSettings>(settingsPath, QSettings::IniFormat);
        LiveServicesEnvironment environment;
        environment.preferenceStore = [this] { return settings.get(); };
        environment.writeString = [this, writer](QSettings &store, const QString &key, const QString &value) {
            // Noted before the write is tried, so a write that throws is counted too.
            writes.append({key, value});
            return writer ? writer(store, key, value) : writeStringSetting(store, key, value);
        };
        LiveGatewayCallbacks callbacks;
        // Snapshots published during the gateway's construction land here as well; that works
        // because `published` is declared before `gateway`.
        callbacks.onSnapshot = [this](const LiveSnapshot &snapshot) { published.append(snapshot); };
        gateway =
            std::make_unique<LiveGateway>(testAccount(), std::move(callbacks), ServiceHost::parse(url),
                                          createDefaultLiveGatewayServices(std::move(environment)), clock);
    }

    const LiveSnapshot &snapshot() const { return gateway->snapshot(); }
    bool connected() const { return snapshot().status() == LiveStatus::connected; }
    void connect() {
        gateway->connect(QStringLiteral("N0CALL"), QString(), QStringLiteral("tok_abc"),
                         QStringLiteral("N0CALL-L"));
    }
    QString key(const QString &name) const { return testAccount().key(name); }
    // Counts attempts, not successes: failedSaveIsIgnored expects 1 here although nothing was
    // stored.
    int writesOf(const QString &name) const {
        return int(std::count_if(writes.cbegin(), writes.cend(),
                                 [&](const auto &write) { return write.first == key(name); }));
    }
    // The image cache as a restarted client would read it.
    ImageCacheEntries stored() const {
        // Reads through the same QSettings object the gateway writes to, so a value is seen even
        // before it has reached the disk.
        AccountScopedStorage storage(testAccount(), {[this] { return settings.get(); }, {}, {}});
        return storage.loadImageCache();
    }
    // The fresh snapshots of connection attempts (the back-off notice carries an error).
    QList<LiveSnapshot> attempts() const {
        QList<LiveSnapshot> out;
        for (const auto &s : published)
            if (s.status() == LiveStatus::connecting && s.error().isEmpty())
                out.append(s);
        return out;
    }

    // Members are destroyed in reverse order, so the gateway goes first, while the clock, settings
    // and lists its callbacks use still exist. Keep `gateway` last.
    FakeClock clock;
    std::unique_ptr<QSettings> settings;
    QList<std::pair<QString, QString>> writes;
    QList<LiveSnapshot> published;
    std::unique_ptr<LiveGateway> gateway;
};

} // namespace

// The gateway's image cache and saved channel over the real per-account storage,
// driven by a scripted server.
class TestGatewayImageCache : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;
    std::unique_ptr<ScriptedGateway> _server;

    // A preference file of its own for every test and data row.
    QString settingsPath() const {
        // The name depends only on the running test and row, so a second gateway within one test
        // opens the same file. The row "entries" gives "evictsBeyondTheLimits-entries.ini"; a test
        // without rows has nothing between the dash and the dot.
        return _dir.filePath(QStringLiteral("%1-%2.ini")
                                 .arg(QLatin1String(QTest::currentTestFunction()),
                                      QLatin1String(QTest::currentDataTag() ? QTest::currentDataTag() : "")));
    }

    void seedStore(const ImageCacheEntries &entries) {
        // The local settings object is destroyed on return, which writes the file out before the
        // test opens it for its gateway.
        QSettings settings(settingsPath(), QSettings::IniFormat);
        AccountScopedStorage storage(testAccount(), {[&settings] { return &settings; }, {}, {}});
        QVERIFY(waitTask(storage.saveImageCache(entries)));
    }

    // Connects and waits for the authentication of connection `index`.
    void connectGateway(StoredGateway &gateway, int index = 0) {
        // `index` counts from zero: for connection 0 the server must have seen exactly one
        // connection. A failed check returns from this helper only, not from the test that called
        // it.
        gateway.connect();
        QTRY_VERIFY_WITH_TIMEOUT(gateway.connected() && _server->connectionCount() == index + 1, 5000);
    }

private Q_SLOTS:
    void init() {
        _server = std::make_unique<ScriptedGateway>();
        // Only authentication is answered by itself, on whichever connection asked. Other messages
        // are sent by the tests, with the connection's index.
        _server->onMessage = [this](int index, const QJsonObject &message) {
            if (message.value("type").toString() == QLatin1String("authenticate"))
                _server->send(index, authenticatedReply());
        };
    }
    // Runs after the test method has returned, so the gateway local to it is gone before the
    // server is.
    void cleanup() { _server.reset(); }

    void restoresAtConstructionAndEveryAttempt() {
        // One record with a picture, one with an empty picture and one without an id, to cover the
        // cases of the merge below.
        const QJsonArray cachedChannels{QJsonObject{{"channel_id", "c1"}, {"avatar_data", "img1"}},
                                        QJsonObject{{"channel_id", "c2"}, {"avatar_data", ""}},
                                        QJsonObject{{"avatar_data", "no id"}}};
        seedStore({{"channels", channelsJson(cachedChannels)}, {"avatar:W1OST", "data:w1"}});

        StoredGateway g(settingsPath(), _server->url());
        // Checked without waiting: the cache is loaded inside the constructor, before any
        // connection.
        QCOMPARE(g.snapshot().status(), LiveStatus::offline);
        QCOMPARE(g.snapshot().avatars(), (LiveStringMap{{"W1OST", "data:w1"}}));
        QCOMPARE(g.snapshot().channels(), cachedChannels);
        QVERIFY(!g.published.isEmpty());

        connectGateway(g);
        QCOMPARE(g.attempts().size(), 1);
        QCOMPARE(g.attempts().first().channels(), cachedChannels);
        QCOMPARE(g.attempts().first().avatars(), (LiveStringMap{{"W1OST", "data:w1"}}));

        // A received list takes missing pictures from the cached records of the same id.
        _server->send(
            0, QJsonObject{{"type", "channel_list"},
                           {"channels", QJsonArray{QJsonObject{{"channel_id", "c1"}, {"name", "One"}},
                                                   QJsonObject{{"channel_id", "c2"}},
                                                   QJsonObject{{"channel_id", "c3"}, {"avatar_data", "own3"}},
                                                   QJsonObject{{"name", "no id"}}}}});
        // c1 takes "img1" and keeps its new name, c2 gains no field because its cached picture is
        // empty, c3 keeps its own picture, and the record without an id is not matched with the
        // cached one that has none either.
        const QJsonArray merged{QJsonObject{{"channel_id", "c1"}, {"name", "One"}, {"avatar_data", "img1"}},
                                QJsonObject{{"channel_id", "c2"}},
                                QJsonObject{{"channel_id", "c3"}, {"avatar_data", "own3"}},
                                QJsonObject{{"name", "no id"}}};
        QTRY_COMPARE_WITH_TIMEOUT(g.snapshot().channels(), merged, 5000);
        // Sent in lower case and expected under "K2TALK": callsigns are upper-cased before they
        // become keys.
        _server->send(0, avatarAnswer("k2talk", "data:k2"));
        QTRY_COMPARE_WITH_TIMEOUT(g.snapshot().avatars().value("K2TALK"), QStringLiteral("data:k2"), 5000);
        // The station and its other identity.
        QTRY_COMPARE_WITH_TIMEOUT(_server->ofType(0, "avatar_request").size(), 2, 5000);

        // The next attempt starts from what the cache holds now and asks for avatars again.
        _server->socket(0)->close();
        QTRY_COMPARE_WITH_TIMEOUT(g.snapshot().status(), LiveStatus::connecting, 5000);
        // Cleared while the retry still waits for the fake clock, so attempts() below sees the
        // second attempt alone. The first back-off delay is the 1000 ms advanced next.
        g.published.clear();
        g.clock.advance(1000);
        QTRY_VERIFY_WITH_TIMEOUT(g.connected() && _server->connectionCount() == 2, 5000);
        QCOMPARE(g.attempts().size(), 1);
        QCOMPARE(g.attempts().first().channels(), merged);
        QCOMPARE(g.attempts().first().avatars(),
                 (LiveStringMap{{"W1OST", "data:w1"}, {"K2TALK", "data:k2"}}));
        QTRY_COMPARE_WITH_TIMEOUT(_server->ofType(1, "avatar_request").size(), 2, 5000);

        // The stored order is the order of caching, oldest first. The seed had "channels" before
        // W1OST; the received list cached it anew and so moved it behind, and K2TALK came last.
        g.clock.advance(kSaveDelayMs);
        QTRY_COMPARE_WITH_TIMEOUT(g.stored(),
                                  (ImageCacheEntries{{"avatar:W1OST", "data:w1"},
                                                     {"channels", channelsJson(merged)},
                                                     {"avatar:K2TALK", "data:k2"}}),
                                  5000);
    }

    void savesOncePerBurst() {
        StoredGateway g(settingsPath(), _server->url());
        connectGateway(g);
        _server->send(0, avatarAnswer("W1OST", "data:w1"));
        QTRY_VERIFY_WITH_TIMEOUT(g.snapshot().avatars().contains("W1OST"), 5000);
        // The second picture restarts the delay. With changes at 0 and 300 ms, nothing may be
        // written at 799 ms and one write follows at 800 ms; a delay that did not restart would
        // have saved at 500 ms.
        g.clock.advance(300);
        _server->send(0, avatarAnswer("K2TALK", "data:k2"));
        QTRY_VERIFY_WITH_TIMEOUT(g.snapshot().avatars().contains("K2TALK"), 5000);
        g.clock.advance(kSaveDelayMs - 1);
        // Gives the event loop real time, so that a write started too early would show in the
        // count.
        QTest::qWait(20);
        QCOMPARE(g.writesOf("imageCache"), 0);
        g.clock.advance(1);
        QTRY_COMPARE_WITH_TIMEOUT(g.writesOf("imageCache"), 1, 5000);
        QCOMPARE(g.stored(), (ImageCacheEntries{{"avatar:W1OST", "data:w1"}, {"avatar:K2TALK", "data:k2"}}));

        // The same picture again changes nothing; an empty one forgets the station's entry.
        _server->send(0, avatarAnswer("K2TALK", "data:k2"));
        _server->send(0, avatarAnswer("W1OST", ""));
        // The default "absent" tells an empty picture from a missing key: the snapshot keeps W1OST
        // with an empty value, while the stored cache drops the entry.
        QTRY_COMPARE_WITH_TIMEOUT(g.snapshot().avatars().value("W1OST", "absent"), QString(), 5000);
        g.clock.advance(kSaveDelayMs);
        QTRY_COMPARE_WITH_TIMEOUT(g.writesOf("imageCache"), 2, 5000);
        QCOMPARE(g.stored(), (ImageCacheEntries{{"avatar:K2TALK", "data:k2"}}));
    }

    void evictsBeyondTheLimits_data() {
        QTest::addColumn<QStringList>("callsigns");
        QTest::addColumn<QStringList>("pictures");
        QTest::addColumn<QStringList>("keptKeys");

        QStringList callsigns, pictures, kept;
        // S0 to S95 fill the cache to its limit without evicting anything.
        for (int i = 0; i < kMaxEntries; ++i) {
            callsigns.append("S" + QString::number(i));
            pictures.append("d" + QString::number(i));
        }
        callsigns << "S0"
                  << "S96"; // S0 re-cached becomes the newest; the 97th evicts the oldest, now S1
        pictures << "new"
                 << "d96";
        // S2 to S95 are 94 keys; with S0 and S96 that makes the full 96, listed from oldest to
        // newest.
        for (int i = 2; i < kMaxEntries; ++i)
            kept.append("avatar:S" + QString::number(i));
        kept << "avatar:S0"
             << "avatar:S96";
        QTest::newRow("entries") << callsigns << pictures << kept;

        // A and B together make 12,582,912 characters, so the single "c" goes over the limit and
        // A, the oldest, has to leave.
        QTest::newRow("characters") << QStringList{"A", "B", "C"}
                                    << QStringList{QString(kMaxCharacters / 2, 'a'),
                                                   QString(kMaxCharacters / 2, 'b'), "c"}
                                    << QStringList{"avatar:B", "avatar:C"};
    }
    void evictsBeyondTheLimits() {
        QFETCH(QStringList, callsigns);
        QFETCH(QStringList, pictures);
        QFETCH(QStringList, keptKeys);
        StoredGateway g(settingsPath(), _server->url());
        connectGateway(g);
        for (int i = 0; i < callsigns.size(); ++i)
            _server->send(0, avatarAnswer(callsigns.at(i), pictures.at(i)));
        // Messages on one connection are handled in order, so the last picture showing means that
        // the earlier ones have been handled too.
        QTRY_COMPARE_WITH_TIMEOUT(g.snapshot().avatars().value(callsigns.constLast()), pictures.constLast(),
                                  10000);
        // The fake clock stood still while the pictures arrived, so they form one burst and give a
        // single write.
        g.clock.advance(kSaveDelayMs);
        QTRY_COMPARE_WITH_TIMEOUT(g.writesOf("imageCache"), 1, 10000);
        QStringList storedKeys;
        for (const auto &entry : g.stored())
            storedKeys.append(entry.first);
        // Compares the order as well as the keys, which shows that S0 became newer when it was
        // cached again.
        QCOMPARE(storedKeys, keptKeys);
    }

    void failedSaveIsIgnored() {
        // Declared before the gateway because the writer holds a reference to it.
        int failures = 1;
        StoredGateway g(
            settingsPath(), _server->url(),
            [&failures](QSettings &store, const QString &key, const QString &value) -> QCoro::Task<bool> {
                // This lambda is no coroutine, so the exception leaves the call itself and not the
                // returned task.
                if (failures > 0) {
                    --failures;
                    throw std::runtime_error("disk full");
                }
                return writeStringSetting(store, key, value);
            });
        connectGateway(g);
        _server->send(0, avatarAnswer("W1OST", "data:w1"));
        QTRY_VERIFY_WITH_TIMEOUT(g.snapshot().avatars().contains("W1OST"), 5000);
        g.clock.advance(kSaveDelayMs);
        QTRY_COMPARE_WITH_TIMEOUT(g.writesOf("imageCache"), 1, 5000);
        // The attempt was counted but nothing reached the settings, and the connection does not
        // suffer from it.
        QVERIFY(g.stored().isEmpty());
        QVERIFY(g.connected());

        // The next burst saves everything the cache still holds.
        _server->send(0, avatarAnswer("K2TALK", "data:k2"));
        QTRY_VERIFY_WITH_TIMEOUT(g.snapshot().avatars().contains("K2TALK"), 5000);
        g.clock.advance(kSaveDelayMs);
        QTRY_COMPARE_WITH_TIMEOUT(
            g.stored(), (ImageCacheEntries{{"avatar:W1OST", "data:w1"}, {"avatar:K2TALK", "data:k2"}}), 5000);
    }

    void lastChannelSurvivesRestart() {
        {
            // The inner scope destroys this gateway and its settings before the restarted one
            // opens the same file.
            StoredGateway g(settingsPath(), _server->url());
            connectGateway(g);
            _server->send(0,
                          QJsonObject{{"type", "channel_joined"},
                                      {"channel", QJsonObject{{"channel_id", "chn_7"}, {"name", "Seven"}}}});
            // The clock is not advanced here: unlike the image cache, the channel is written
            // without the save delay.
            QTRY_COMPARE_WITH_TIMEOUT(g.settings->value(g.key("lastChannel")).toString(),
                                      QStringLiteral("chn_7"), 5000);
            // waitTask needs a QCoro task, so a small coroutine awaits the future. It takes the
            // future as a parameter, which is kept in the coroutine's frame until it ends.
            waitTask(
                [](QFuture<void> disposing) -> QCoro::Task<> { co_await disposing; }(g.gateway->dispose()));
        }
        StoredGateway restarted(settingsPath(), _server->url());
        // Read at construction; the restarted gateway has not connected.
        QCOMPARE(restarted.gateway->channelJoin().savedChannelId(), QStringLiteral("chn_7"));
    }

    void closedAccountRefusesStorage() {
        StoredGateway g(settingsPath(), _server->url());
        connectGateway(g);
        _server->send(0, avatarAnswer("W1OST", "data:w1"));
        QTRY_VERIFY_WITH_TIMEOUT(g.snapshot().avatars().contains("W1OST"), 5000);
        // The save is still pending when the account closes: it never happens.
        g.gateway->stopAccountPersistence();
        g.clock.advance(kSaveDelayMs * 2);

        _server->send(0, avatarAnswer("K2TALK", "data:k2"));
        _server->send(
            0, QJsonObject{{"type", "channel_joined"}, {"channel", QJsonObject{{"channel_id", "chn_42"}}}});
        // The channel message was sent after the picture, so once it shows, the picture can be
        // compared without waiting. Live data still reach the snapshot after the account is
        // closed.
        QTRY_COMPARE_WITH_TIMEOUT(g.snapshot().channelId(), QStringLiteral("chn_42"), 5000);
        QCOMPARE(g.snapshot().avatars().value("K2TALK"), QStringLiteral("data:k2"));
        g.clock.advance(kSaveDelayMs * 2);
        QTest::qWait(20);
        // The list holds attempts, so an empty one means that no string write was even started,
        // for the cache or for the channel.
        QVERIFY(g.writes.isEmpty());
        QVERIFY(!g.settings->contains(g.key("imageCache")));
        QVERIFY(!g.settings->contains(g.key("lastChannel")));
    }
};

// No GUI is needed, but the sockets and timed waits need the event loop of the core application
// this macro creates.
QTEST_GUILESS_MAIN(TestGatewayImageCache)
#include "tst_gateway_image_cache.moc"
