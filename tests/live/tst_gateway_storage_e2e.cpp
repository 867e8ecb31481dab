/*
 * Signs real clients in to a gateway process and checks what they keep in the preference store,
 * what they send again after a reconnect, and where the session token ends up. Each test gets a
 * new process and its own INI file; clients built over that file one after another stand for
 * restarts of the program. A recording wrapper around the avatar cache sees each envelope before
 * it is decoded, so a test can tell a transmitted picture from a mere reference. Network steps are
 * awaited in real time, but the delayed save of the image cache runs on each client's fake clock
 * and happens only after a test advances it.
 */
#include "app/live/live_gateway.h"
#include "app/screens/live_services_factory.h"
#include "tests/support/fake_clock.h"
#include "tests/support/gateway_process.h"
#include "tests/support/memory_secure_store.h"
#include "tests/support/task_wait.h"

#include <QFile>
#include <QJsonArray>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <qcorofuture.h>

using namespace ostrel;
using namespace ostrel::test;

namespace {

// How far a test moves the fake clock before it expects the image cache in the store.
constexpr int kSaveDelayMs = 500;

// Passes everything to the real cache and keeps what crossed the wire: every
// envelope, and the hashes announced at each connection with the number of
// envelopes seen before it.
class RecordingAvatarCache : public LiveAvatarCache {
public:
    explicit RecordingAvatarCache(std::unique_ptr<LiveAvatarCache> inner) : _inner(std::move(inner)) {}

    QJsonValue decode(const QJsonValue &value) override {
        // Recorded before decoding, so the list holds the raw form with its references unresolved.
        // A value that is not an object is stored as an empty one, which keeps the positions in
        // step with the calls.
        envelopes.append(value.toObject());
        return _inner->decode(value);
    }
    QStringList reconnectHashes() override {
        const QStringList hashes = _inner->reconnectHashes();
        // The count is the position where this connection's envelopes begin. answersFor() relies
        // on it to cut the one long list into connections.
        announced.append({hashes, int(envelopes.size())});
        return hashes;
    }
    // Clears the wrapped cache only; the records stay, since tests compare across connections.
    void clear() override { _inner->clear(); }

    // Envelopes of connection `index` (counted from 0) whose message answers `callsign`.
    QList<QJsonObject> answersFor(int index, const QString &callsign) const {
        // The index must belong to a recorded connection. Past the end, value() yields a count of
        // 0 and the range would cover all envelopes.
        const int from = announced.value(index).second;
        // The range ends where the next connection begins, or at the end of the list for the
        // latest one. With start counts 0 and 5 and 8 envelopes, index 0 covers 0 to 4 and index 1
        // covers 5 to 7.
        const int to = index + 1 < announced.size() ? announced.at(index + 1).second : int(envelopes.size());
        QList<QJsonObject> out;
        for (int i = from; i < to; ++i) {
            const QJsonObject message = envelopes.at(i).value("message").toObject();
            if (message.value("type").toString() == QLatin1String("profile_avatar") &&
                message.value("callsign").toString() == callsign)
                out.append(envelopes.at(i));
        }
        return out;
    }

    QList<QJsonObject> envelopes;
    QList<std::pair<QStringList, int>> announced;

private:
    std::unique_ptr<LiveAvatarCache> _inner;
};

// A gateway built the way the home screen builds it, over the given preference store.
struct DefaultGateway {
    // The store is borrowed, not owned: it must outlive this object. Without an account the client
    // has to sign in first; with one it can load that account's cached data.
    DefaultGateway(const ServiceHost &host, std::optional<AuthenticatedAccount> account, QSettings *store) {
        LiveServicesEnvironment environment;
        environment.preferenceStore = [store] { return store; };
        LiveGatewayServices services = createDefaultLiveGatewayServices(std::move(environment));
        auto recording = std::make_unique<RecordingAvatarCache>(std::move(services.avatarCache));
        // Taken before the move, which leaves the local pointer null. It is valid only as long as
        // the services keep the cache.
        avatarCache = recording.get();
        services.avatarCache = std::move(recording);
        LiveGatewayCallbacks callbacks;
        callbacks.onSnapshot = [this](const LiveSnapshot &snapshot) { published.append(snapshot); };
        gateway = std::make_unique<LiveGateway>(std::move(account), std::move(callbacks), host,
                                                std::move(services), clock);
    }
    // Waits until disposal is complete, so that the next client or a reopened store does not
    // overlap with this one. Exceptions are swallowed because one leaving a destructor would end
    // the process.
    ~DefaultGateway() {
        try {
            // The future is passed as a parameter, not captured. A coroutine keeps its parameters
            // in its own frame, while captures belong to the temporary lambda and could be gone
            // when it resumes.
            waitTask(
                [](QFuture<void> disposing) -> QCoro::Task<> { co_await disposing; }(gateway->dispose()));
        } catch (...) {
        }
    }

    const LiveSnapshot &snapshot() const { return gateway->snapshot(); }
    bool connected() const { return snapshot().status() == LiveStatus::connected; }
    // Returned by value, so a test can keep the account after the client is destroyed.
    std::optional<AuthenticatedAccount> account() const { return gateway->session().account(); }

    FakeClock clock;
    RecordingAvatarCache *avatarCache = nullptr;
    QList<LiveSnapshot> published;
    // Declared last and so destroyed first, while the clock and the snapshot list its callback
    // writes to still exist.
    std::unique_ptr<LiveGateway> gateway;
};

// Keeps the order of the channels, so comparing two results also compares their order.
QStringList idsOf(const QJsonArray &channels) {
    QStringList ids;
    for (const QJsonValue &channel : channels)
        ids.append(channel.toObject().value("channel_id").toString());
    return ids;
}

// Reads through a separate storage object, so the result shows what has reached the store and not
// what a client holds in memory.
ImageCacheEntries storedImageCache(const AuthenticatedAccount &account, QSettings *store) {
    AccountScopedStorage storage(account, {[store] { return store; }, {}, {}});
    return storage.loadImageCache();
}

// Every log line of the process, while it lives.
class LogCapture {
public:
    // Qt takes a plain function as its message handler, so the lines and the previous handler are
    // static. Use one instance at a time: a second would clear the lines of the first.
    LogCapture() {
        _lines.clear();
        _previous = qInstallMessageHandler(&LogCapture::handle);
    }
    ~LogCapture() { qInstallMessageHandler(_previous); }
    QString text() const { return _lines.join('\n'); }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message) {
        // Keeps the line and then passes it on, so the test output stays complete.
        _lines.append(message);
        if (_previous)
            _previous(type, context, message);
    }
    static inline QStringList _lines;
    static inline QtMessageHandler _previous = nullptr;
};

} // namespace

// Per-account storage and the avatar caches against the reference gateway over TLS.
class TestGatewayStorageE2e : public QObject {
    Q_OBJECT

    std::unique_ptr<GatewayProcess> _gateway;
    QTemporaryDir _dir;
    std::unique_ptr<QSettings> _store;

    ServiceHost trustedHost() const { return _gateway->trustedHost(); }

    // The store as a restarted process opens it.
    void reopenStore() {
        // No client may still hold the old store when this runs, because the old object is
        // destroyed here. The sync first writes pending values to the file that the new object
        // opens.
        const QString path = _store->fileName();
        _store->sync();
        _store = std::make_unique<QSettings>(path, QSettings::IniFormat);
    }

    // Signs in with the password, as a fresh sign-in does, and waits for the connection.
    void signIn(DefaultGateway &client, const QString &callsign, const QString &password) {
        client.gateway->connect(callsign, password, QString(), callsign, {.takeoverExistingSession = true});
        // On a timeout the macro records the failure and leaves this helper only; the calling test
        // goes on with its next line.
        QTRY_VERIFY_WITH_TIMEOUT(client.connected(), 10000);
    }

private Q_SLOTS:
    // Qt Test runs this before each test function, so no test sees another's sessions or
    // preferences.
    void init() {
        _gateway = std::make_unique<GatewayProcess>();
        QVERIFY2(_gateway->isReady(), qPrintable(_gateway->errorString()));
        // The product's preference format (INI on Linux), in a file of this test's own.
        _store = std::make_unique<QSettings>(
            _dir.filePath(QLatin1String(QTest::currentTestFunction()) + QLatin1String(".ini")),
            QSettings::IniFormat);
    }
    // The clients are locals of the test functions and have been disposed by now, so nothing uses
    // the store or the process any more.
    void cleanup() {
        _store.reset();
        _gateway.reset();
    }

    void avatarEnvelopeRoundTrip() {
        DefaultGateway client(trustedHost(), std::nullopt, _store.get());
        signIn(client, "W1OST", "ostrel-w1ost");
        // The station and its two other identities; W1OST-L has no picture.
        QTRY_COMPARE_WITH_TIMEOUT(client.snapshot().avatars().size(), 3, 10000);
        const LiveStringMap avatars = client.snapshot().avatars();
        QVERIFY(avatars.value("W1OST").startsWith("data:image/png;base64,"));
        QVERIFY(avatars.value("W1OST-R").startsWith("data:image/png;base64,"));
        // The default "absent" separates two cases: an empty entry means the answer was "no
        // picture", a missing entry means there was no answer.
        QCOMPARE(avatars.value("W1OST-L", "absent"), QString());

        // First connection: nothing announced, each picture travels once under its hash.
        RecordingAvatarCache &cache = *client.avatarCache;
        QCOMPARE(cache.announced.size(), 1);
        QVERIFY(cache.announced.first().first.isEmpty());
        // A list and not a set, so a picture sent twice would be counted twice and the size would
        // not be 2.
        QStringList sentHashes;
        for (const QJsonObject &envelope : cache.envelopes)
            sentHashes += envelope.value("avatars").toObject().keys();
        QCOMPARE(sentHashes.size(), 2);

        // Second connection: the held hashes are announced and the gateway sends references only.
        client.gateway->resumeConnection({.force = true});
        // Being connected is not enough, as that may still be the first connection. The second
        // announcement proves that a new one has begun.
        QTRY_VERIFY_WITH_TIMEOUT(cache.announced.size() == 2 && client.connected(), 10000);
        QCOMPARE(QSet<QString>(cache.announced.at(1).first.cbegin(), cache.announced.at(1).first.cend()),
                 QSet<QString>(sentHashes.cbegin(), sentHashes.cend()));
        QTRY_VERIFY_WITH_TIMEOUT(
            cache.answersFor(1, "W1OST").size() == 1 && cache.answersFor(1, "W1OST-R").size() == 1, 10000);
        for (const QString callsign : {"W1OST", "W1OST-R"}) {
            const QJsonObject envelope = cache.answersFor(1, callsign).first();
            // The envelope brings no picture data, just a hash that must be one of those received
            // on the first connection.
            QVERIFY(!envelope.contains("avatars"));
            QVERIFY(sentHashes.contains(envelope.value("message")
                                            .toObject()
                                            .value("data_url")
                                            .toObject()
                                            .value("$avatar")
                                            .toString()));
        }
        QCOMPARE(client.snapshot().avatars(), avatars);

        // Each callsign is asked for at most once per connection. The pong answers
        // after every request sent before the ping.
        client.gateway->requestAvatar(" w1ost ");
        // Both spellings stand for one callsign, so the two calls must lead to a single answer.
        client.gateway->requestAvatar("K2TALK");
        client.gateway->requestAvatar("k2talk");
        client.gateway->resumeConnection();
        // The latency value shows that the pong has arrived, so the answer counts below are final.
        QTRY_VERIFY_WITH_TIMEOUT(client.snapshot().latencyMs().has_value(), 10000);
        QCOMPARE(cache.answersFor(1, "W1OST").size(), 1);
        QCOMPARE(cache.answersFor(1, "K2TALK").size(), 1);
        // This picture is new to the client, so its envelope carries the data, unlike the
        // references above.
        QCOMPARE(cache.answersFor(1, "K2TALK").first().value("avatars").toObject().size(), 1);
        QVERIFY(client.snapshot().avatars().value("K2TALK").startsWith("data:image/png;base64,"));
    }

    void imageCacheSurvivesRestart() {
        std::optional<AuthenticatedAccount> account;
        LiveStringMap avatars;
        QStringList channelIds;
        {
            DefaultGateway client(trustedHost(), std::nullopt, _store.get());
            signIn(client, "W1OST", "ostrel-w1ost");
            QTRY_VERIFY_WITH_TIMEOUT(
                client.snapshot().avatars().size() == 3 && !client.snapshot().channels().isEmpty(), 10000);
            account = client.account();
            QVERIFY(account);
            avatars = client.snapshot().avatars();
            avatars.remove("W1OST-L"); // "no picture" is not cached
            channelIds = idsOf(client.snapshot().channels());
            QVERIFY(channelIds.contains("chn_worldwide"));
            // Nothing is stored yet although the pictures are in the snapshot: the save waits for
            // the clock, which has not moved.
            QVERIFY(storedImageCache(*account, _store.get()).isEmpty());
            client.clock.advance(kSaveDelayMs);
            QTRY_VERIFY_WITH_TIMEOUT(!storedImageCache(*account, _store.get()).isEmpty(), 5000);
        }

        reopenStore();
        DefaultGateway restarted(trustedHost(), account, _store.get());
        // No connection has been made at this point, so these values can only come from the store.
        QCOMPARE(restarted.snapshot().avatars(), avatars);
        QCOMPARE(idsOf(restarted.snapshot().channels()), channelIds);
        // Makes first() below the first snapshot of the new attempt. It must still show the cached
        // pictures and channels while connecting.
        restarted.published.clear();
        restarted.gateway->connect("W1OST", QString(), account->sessionToken(), "W1OST");
        QTRY_VERIFY_WITH_TIMEOUT(!restarted.published.isEmpty(), 5000);
        const LiveSnapshot attempt = restarted.published.first();
        QCOMPARE(attempt.status(), LiveStatus::connecting);
        QCOMPARE(attempt.avatars(), avatars);
        QCOMPARE(idsOf(attempt.channels()), channelIds);
        QTRY_VERIFY_WITH_TIMEOUT(restarted.connected(), 10000);

        // Another account on the same computer starts empty.
        const auto other = AuthenticatedAccount::fromResponse(
            QJsonObject{{"ok", true},
                        {"account", QJsonObject{{"account_id", "acct_other99"}}},
                        {"session_token", "tok_x"}});
        // Uses the same store with a different account id, which shows that cached data is kept
        // per account.
        DefaultGateway foreign(trustedHost(), other, _store.get());
        QVERIFY(foreign.snapshot().avatars().isEmpty());
        QVERIFY(foreign.snapshot().channels().isEmpty());
    }

    void sessionTokenNeverInPreferences() {
        // Installed before the first sign-in, so the log of both clients is searched for the
        // token.
        LogCapture log;
        MemorySecureStore secureStore;
        LoginStorage login(secureStore, [this] { return _store.get(); });

        std::optional<AuthenticatedAccount> account;
        {
            DefaultGateway client(trustedHost(), std::nullopt, _store.get());
            signIn(client, "K2TALK", "ostrel-k2talk");
            account = client.account();
        }
        QVERIFY(account);
        const QString token = account->sessionToken();
        waitTask(login.saveAccount(*account));
        QVERIFY(login.storeLoginPreferences(true, true, "user", "K2TALK", "K2TALK"));

        // A restored session that caches pictures and joins a channel.
        const SavedAccountSession saved = waitTask(login.readSession());
        QCOMPARE(saved.sessionToken, token);
        {
            DefaultGateway client(trustedHost(), account, _store.get());
            client.gateway->connect("K2TALK", QString(), saved.sessionToken, "K2TALK");
            QTRY_VERIFY_WITH_TIMEOUT(client.connected() && client.snapshot().avatars().contains("K2TALK"),
                                     10000);
            QTRY_VERIFY_WITH_TIMEOUT(!client.snapshot().channels().isEmpty(), 10000);
            // Joining is what puts the last channel into the store, which is checked below.
            client.gateway->joinChannel("chn_worldwide");
            QTRY_COMPARE_WITH_TIMEOUT(client.snapshot().channelId(), QStringLiteral("chn_worldwide"), 10000);
            client.clock.advance(kSaveDelayMs);
            QTRY_VERIFY_WITH_TIMEOUT(!storedImageCache(*account, _store.get()).isEmpty(), 5000);
        }
        _store->sync();

        // These three checks show that preferences were really written. Without them the search
        // for the token would also pass on an empty store.
        QVERIFY(_store->contains(account->key("imageCache")));
        QVERIFY(_store->contains(account->key("lastChannel")));
        QVERIFY(_store->contains("ostrel.login.station"));
        for (const QString &key : _store->allKeys())
            QVERIFY2(!_store->value(key).toString().contains(token), qPrintable(key));
        // Searching the raw bytes also covers values that do not convert to a single string in the
        // loop above.
        QFile file(_store->fileName());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(!file.readAll().contains(token.toUtf8()));
        // The counterpart: the token does exist, in the secure store under this account's key.
        QVERIFY(
            secureStore.values.value(AccountCredentials::sessionKey(account->accountId())).contains(token));
        // An empty log would make the next check meaningless.
        QVERIFY(!log.text().isEmpty());
        QVERIFY(!log.text().contains(token));
    }
};

QTEST_GUILESS_MAIN(TestGatewayStorageE2e)
#include "tst_gateway_storage_e2e.moc"
