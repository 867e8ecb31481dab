/*
 * Checks how sign-in sessions, login preferences and account-bound settings are stored, read back
 * and protected when a write fails or storage closes. Credentials go to an in-memory secure store
 * that logs its operations, while preferences go to an INI file in a temporary directory that can
 * be reopened to prove a value reached disk. Several tests start two tasks before waiting on
 * either, to exercise the write queues. ManualWriter holds a write open until the test emits its
 * signal, which makes the order of close and pending writes predictable.
 */
#include "app/live/account_storage.h"
#include "tests/support/memory_secure_store.h"
#include "tests/support/task_wait.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <qcorosignal.h>
#include <qcorotask.h>

using namespace ostrel;
using ostrel::test::MemorySecureStore;
using ostrel::test::waitTask;

namespace {

AuthenticatedAccount account(const QString &id, const QString &token = QStringLiteral("tok_secret_1")) {
    return AuthenticatedAccount::fromResponse(
        QJsonObject{{"ok", true}, {"account", QJsonObject{{"account_id", id}}}, {"session_token", token}});
}

// A string writer that a test completes by hand.
class ManualWriter : public QObject {
    Q_OBJECT
public:
    QStringList started;
    // The key is logged before the coroutine suspends, so `started` shows which writes have
    // reached the writer even though none has finished. Key and value are taken by value because
    // they must outlive the caller's references across the wait.
    QCoro::Task<bool> write(QSettings &store, QString key, QString value) {
        started.append(key);
        co_await qCoro(this, &ManualWriter::go);
        store.setValue(key, value);
        co_return true;
    }
Q_SIGNALS:
    void go();
};

} // namespace

class TestAccountStorage : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;
    std::unique_ptr<QSettings> _settings;

    QString settingsPath() const { return _dir.filePath(QStringLiteral("prefs.ini")); }
    void reopenSettings() {
        // The old object goes first because QSettings writes its pending changes when destroyed;
        // the new one then loads what was stored.
        _settings.reset();
        _settings = std::make_unique<QSettings>(settingsPath(), QSettings::IniFormat);
    }
    PreferenceStoreProvider provider() {
        // Looks up the settings object on each call instead of capturing the pointer, so storage
        // created before reopenSettings() keeps working afterwards.
        return [this] { return _settings.get(); };
    }
    AccountScopedStorage::Environment environment(StringWriter writer = {}) {
        return AccountScopedStorage::Environment{provider(), std::move(writer), {}};
    }

private Q_SLOTS:
    void init() {
        QFile::remove(settingsPath());
        reopenSettings();
    }

    // ---- secure credentials

    void saveReadSignOut() {
        MemorySecureStore store;
        AccountCredentials credentials(store);
        // A store with nothing in it is a normal signed-out state: the token is empty and nothing
        // is thrown.
        QCOMPARE(waitTask(credentials.read()).sessionToken, QString());

        store.operations.clear();
        waitTask(credentials.save(account("acct_alpha1", "tok_alpha")));
        const QString key = AccountCredentials::sessionKey("acct_alpha1");
        // The key is compared with a literal because sessions already saved under this form would
        // no longer be found if it changed.
        QCOMPARE(key, QStringLiteral("ostrel.auth.v1.YWNjdF9hbHBoYTE=.session"));
        // The order matters. The signed-out marker is written first and removed last, so a save
        // that stops at any step between leaves the store reading as signed out instead of half
        // switched to another account.
        QCOMPARE(store.operations,
                 (QStringList{"write ostrel.auth.v1.signedOut", "write " + key,
                              "write ostrel.auth.v1.activeAccount", "remove ostrel.auth.v1.signedOut"}));
        const SavedAccountSession saved = waitTask(credentials.read());
        QCOMPARE(saved.sessionToken, QStringLiteral("tok_alpha"));
        QCOMPARE(saved.accountId, std::optional<QString>("acct_alpha1"));

        // Signing out without an id ends the active state but keeps the entry.
        waitTask(credentials.signOut());
        QCOMPARE(waitTask(credentials.read()).sessionToken, QString());
        QVERIFY(store.values.contains(key));
        // Only the active-account entry goes. The session entry stays, in contrast to signing out
        // with an id, which removes it.
        QVERIFY(!store.values.contains(AccountCredentials::activeAccountKey()));
    }

    void signOutOfAnotherAccountKeepsTheActiveOne() {
        MemorySecureStore store;
        AccountCredentials credentials(store);
        waitTask(credentials.save(account("acct_other1", "tok_other")));
        // The later save makes acct_alpha1 the active account, while the session of acct_other1
        // stays stored beside it.
        waitTask(credentials.save(account("acct_alpha1", "tok_alpha")));
        waitTask(credentials.signOut(QStringLiteral("acct_other1")));
        QVERIFY(!store.values.contains(AccountCredentials::sessionKey("acct_other1")));
        QCOMPARE(waitTask(credentials.read()).sessionToken, QStringLiteral("tok_alpha"));

        // Naming the active account removes its session and also ends the active state. The other
        // account does not take its place, so the read gives an empty token.
        waitTask(credentials.signOut(QStringLiteral("acct_alpha1")));
        QVERIFY(!store.values.contains(AccountCredentials::sessionKey("acct_alpha1")));
        QCOMPARE(waitTask(credentials.read()).sessionToken, QString());
    }

    void legacyToken() {
        MemorySecureStore store;
        // Only the old single-token entry exists here. It is still accepted, but it names no
        // account, so the caller gets a token without an id.
        store.values.insert(AccountCredentials::legacyTokenKey(), "tok_legacy");
        AccountCredentials credentials(store);
        const SavedAccountSession saved = waitTask(credentials.read());
        QCOMPARE(saved.sessionToken, QStringLiteral("tok_legacy"));
        QVERIFY(!saved.accountId);
    }

    void unreadableProof_data() {
        QTest::addColumn<QString>("proof");
        QTest::addColumn<QString>("error");
        // The null string means that no entry is stored at all, which has its own error text. The
        // other rows store an entry that cannot be used: broken JSON, a different account id, an
        // empty token, or a token that isn't text.
        QTest::newRow("missing") << QString() << "Saved account proof missing";
        QTest::newRow("not json") << "tok"
                                  << "Saved account proof inconsistent";
        QTest::newRow("other account") << R"({"account_id":"acct_zzzzz1","session_token":"t"})"
                                       << "Saved account proof inconsistent";
        QTest::newRow("empty token") << R"({"account_id":"acct_alpha1","session_token":""})"
                                     << "Saved account proof inconsistent";
        QTest::newRow("token not text") << R"({"account_id":"acct_alpha1","session_token":5})"
                                        << "Saved account proof inconsistent";
    }
    void unreadableProof() {
        QFETCH(QString, proof);
        QFETCH(QString, error);
        MemorySecureStore store;
        store.values.insert(AccountCredentials::activeAccountKey(), "acct_alpha1");
        if (!proof.isNull())
            store.values.insert(AccountCredentials::sessionKey("acct_alpha1"), proof);
        // A copy to compare with afterwards: a failed read must leave the store as it was and not
        // delete the entry it couldn't use.
        const auto before = store.values;
        AccountCredentials credentials(store);
        try {
            waitTask(credentials.read());
            QFAIL("read should fail");
        } catch (const CredentialFormatError &e) {
            QCOMPARE(QString::fromUtf8(e.what()), error);
        }
        QCOMPARE(store.values, before);
    }

    void interruptedSaveLeavesTheStoreSignedOut() {
        MemorySecureStore store;
        AccountCredentials credentials(store);
        waitTask(credentials.save(account("acct_alpha1", "tok_alpha")));
        store.operations.clear();
        // A save first writes the signed-out marker, then the session, then the active account, so
        // the third operation fails with the marker still in place.
        store.failOnOperation = 3; // the active-account write of the next save
        QVERIFY_THROWS_EXCEPTION(SecureStoreError, waitTask(credentials.save(account("acct_beta12"))));
        store.failOnOperation = 0;
        // acct_alpha1 was active before and its session was never removed, yet the read gives no
        // token. The marker written in the first step outranks the active account.
        QCOMPARE(waitTask(credentials.read()).sessionToken, QString());
    }

    void failedOperationDoesNotBlockTheQueue() {
        MemorySecureStore store;
        store.failOnOperation = 1;
        AccountCredentials credentials(store);
        // Queued back to back: the failing save must not hold up the read behind it.
        auto failing = credentials.save(account("acct_alpha1"));
        // Both tasks are started before either is waited on, so the read is already in line when
        // the save fails. It finds an empty token because the save broke off at its first
        // operation.
        auto reading = credentials.read();
        QVERIFY_THROWS_EXCEPTION(SecureStoreError, waitTask(std::move(failing)));
        QCOMPARE(waitTask(std::move(reading)).sessionToken, QString());
    }

    // ---- login preferences

    void loginPreferences() {
        MemorySecureStore store;
        LoginStorage login(store, provider());
        LoginPreferences defaults = login.loginPreferences();
        QCOMPARE(defaults.stationRole, QStringLiteral("user"));
        QVERIFY(!defaults.remember && !defaults.keepSigned && !defaults.lastIdentity && !defaults.station);

        QVERIFY(login.storeLoginPreferences(true, true, "link", "W1OST-L", "w1ost"));
        // Reading through a fresh settings object shows that the values were written to the file
        // and not just held in memory.
        reopenSettings();
        LoginPreferences stored = login.loginPreferences();
        QVERIFY(stored.remember && stored.keepSigned);
        QCOMPARE(stored.stationRole, QStringLiteral("link"));
        QCOMPARE(stored.lastIdentity, std::optional<QString>("W1OST-L"));
        QCOMPARE(stored.station, std::optional<QString>("w1ost"));

        // With both flags off the station is not kept, although one is passed in and an earlier
        // call had stored one.
        QVERIFY(login.storeLoginPreferences(false, false, "user", "W1OST", "w1ost"));
        QVERIFY(!login.loginPreferences().station);
        QVERIFY(!login.nightMode());
        QVERIFY(login.setNightMode(true));
        reopenSettings();
        QVERIFY(login.nightMode());
    }

    // ---- account-scoped storage

    void keysAreScopedPerAccount() {
        // Both storages use the same settings object, so only the account part of the key keeps
        // their values apart.
        AccountScopedStorage alpha(account("acct_alpha1"), environment());
        AccountScopedStorage beta(account("acct_beta12"), environment());
        QCOMPARE(alpha.preferences().key("channels.hidden"),
                 QStringLiteral("ostrel.account.v1.YWNjdF9hbHBoYTE=.preference.channels.hidden"));
        QVERIFY(alpha.preferences().key("channels.hidden") != beta.preferences().key("channels.hidden"));

        QVERIFY(waitTask(alpha.saveLastChannel("chn_alpha")));
        QVERIFY(waitTask(alpha.preferences().setStringList("channels.hidden", {"a"})));
        QCOMPARE(alpha.loadLastChannel(), QStringLiteral("chn_alpha"));
        QCOMPARE(beta.loadLastChannel(), QString());
        QVERIFY(!beta.preferences().getStringList("channels.hidden"));
        // Reads the settings directly to fix the stored key. Values such as the last channel sit
        // right under the account prefix, while preferences have an extra "preference" part in
        // between.
        QCOMPARE(_settings->value("ostrel.account.v1.YWNjdF9hbHBoYTE=.lastChannel").toString(),
                 QStringLiteral("chn_alpha"));
    }

    void typedPreferencesSurviveReload() {
        AccountScopedStorage storage(account("acct_alpha1"), environment());
        ScopedPreferences prefs = storage.preferences();
        QVERIFY(waitTask(prefs.setBool("ostrel.notification.chat", false)));
        QVERIFY(waitTask(prefs.setInt("ostrel.android.vox.W1OST.attackMs", 40)));
        QVERIFY(waitTask(prefs.setDouble("ostrel.android.vox.W1OST.activationDb", -32.5)));
        QVERIFY(waitTask(prefs.setString("messages.threads", "[]")));
        // List shapes that are easily lost in an INI file: an item containing a comma must not be
        // split, a single item must still read as a list, and an empty list must come back as
        // present but empty rather than absent.
        QVERIFY(waitTask(prefs.setStringList("channels.favorites", {"x, y", "z"})));
        QVERIFY(waitTask(prefs.setStringList("channels.hidden", {"one"})));
        QVERIFY(waitTask(prefs.setStringList("localAudioMutes", {})));

        reopenSettings();
        ScopedPreferences reloaded = storage.preferences();
        QCOMPARE(reloaded.getBool("ostrel.notification.chat"), std::optional<bool>(false));
        QCOMPARE(reloaded.getInt("ostrel.android.vox.W1OST.attackMs"), std::optional<qint64>(40));
        QCOMPARE(reloaded.getDouble("ostrel.android.vox.W1OST.activationDb"), std::optional<double>(-32.5));
        QCOMPARE(reloaded.getString("messages.threads"), std::optional<QString>("[]"));
        QCOMPARE(reloaded.getStringList("channels.favorites"),
                 std::optional<QStringList>(QStringList{"x, y", "z"}));
        QCOMPARE(reloaded.getStringList("channels.hidden"), std::optional<QStringList>(QStringList{"one"}));
        QCOMPARE(reloaded.getStringList("localAudioMutes"), std::optional<QStringList>(QStringList()));
        QVERIFY(!reloaded.getBool("ostrel.notification.ptt_start"));
        // A value of another type reads as absent.
        QVERIFY(!reloaded.getInt("messages.threads"));
        // The stored 40 must not be converted to true: a getter accepts only its own type.
        QVERIFY(!reloaded.getBool("ostrel.android.vox.W1OST.attackMs"));
    }

    void closedStorageRefusesWritesAndReads() {
        AccountScopedStorage storage(account("acct_alpha1"), environment());
        QVERIFY(waitTask(storage.saveLastChannel("chn_kept")));
        QVERIFY(waitTask(storage.preferences().setBool("flag", true)));
        // Taken before the close, so the refusals below show that preference objects already
        // handed out are shut along with their storage.
        ScopedPreferences prefs = storage.preferences();
        waitTask(storage.close());

        // After close a write answers false instead of throwing, and a read gives the same result
        // as if nothing were stored.
        QVERIFY(!waitTask(storage.saveLastChannel("chn_late")));
        QVERIFY(!waitTask(prefs.setBool("flag", false)));
        QVERIFY(!waitTask(prefs.setStringList("list", {"a"})));
        QVERIFY(!waitTask(storage.saveImageCache({{"channels", "[]"}})));
        QCOMPARE(storage.loadLastChannel(), QString());
        QVERIFY(!prefs.getBool("flag"));
        QVERIFY(storage.loadImageCache().isEmpty());
        // The settings are read directly because the storage's own readers now return nothing. The
        // value saved before close is still there, and the refused writes created no keys.
        QCOMPARE(_settings->value(storage.account().key("lastChannel")).toString(),
                 QStringLiteral("chn_kept"));
        QVERIFY(!_settings->contains(storage.account().key("imageCache")));
        QVERIFY(!_settings->contains(prefs.key("list")));
    }

    void closeWaitsForTheRunningWriteAndRefusesQueuedOnes() {
        ManualWriter writer;
        AccountScopedStorage storage(account("acct_alpha1"),
                                     environment([&writer](QSettings &s, const QString &k, const QString &v) {
                                         return writer.write(s, k, v);
                                     }));
        auto first = storage.saveLastChannel("chn_first");
        auto second = storage.saveLastChannel("chn_second");
        // Both saves have begun, but the second has not reached the writer; writes of one storage
        // run one at a time.
        QCOMPARE(writer.started.size(), 1); // the second waits its turn

        bool closed = false;
        // The storage and the flag are parameters, not captures. The lambda object is gone at the
        // end of this statement while the coroutine is still suspended, so captures would dangle;
        // references passed as parameters live in the coroutine's frame.
        auto closing = [](AccountScopedStorage &storage, bool &closed) -> QCoro::Task<> {
            co_await storage.close();
            closed = true;
        }(storage, closed);
        // Runs the event loop for a moment, so that a close which didn't wait would have time to
        // finish and set the flag.
        QTest::qWait(20);
        QVERIFY(!closed);

        // Lets the first write finish. It succeeds although close had already been requested,
        // while the queued one is turned away without the writer being called, so `started` still
        // holds one key.
        Q_EMIT writer.go();
        QVERIFY(waitTask(std::move(first)));
        QVERIFY(!waitTask(std::move(second))); // its turn came after close
        waitTask(std::move(closing));
        QVERIFY(closed);
        QCOMPARE(writer.started.size(), 1);
        QCOMPARE(_settings->value(storage.account().key("lastChannel")).toString(),
                 QStringLiteral("chn_first"));
        // Every later close waits for the same point.
        waitTask(storage.close());
    }

    void failedWriteDoesNotBlockTheQueue() {
        int calls = 0;
        AccountScopedStorage storage(
            account("acct_alpha1"),
            environment([&calls](QSettings &s, const QString &k, const QString &v) -> QCoro::Task<bool> {
                // Only the first call throws. The error must reach the task that asked for that
                // write and no other, and the next save in line must still run and be stored.
                if (++calls == 1)
                    throw std::runtime_error("disk full");
                co_return co_await writeStringSetting(s, k, v);
            }));
        auto failing = storage.saveLastChannel("chn_a");
        auto next = storage.saveLastChannel("chn_b");
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, waitTask(std::move(failing)));
        QVERIFY(waitTask(std::move(next)));
        QCOMPARE(storage.loadLastChannel(), QStringLiteral("chn_b"));
    }

    void imageCacheRoundTripKeepsOrder() {
        AccountScopedStorage storage(account("acct_alpha1"), environment());
        // The keys are not in alphabetical order, so a format that sorts them would give back a
        // different sequence. The last value has quotes, a backslash and non-ASCII letters, which
        // must survive both JSON and INI escaping.
        const ImageCacheEntries entries{{"channels", "[{\"channel_id\":\"c1\"}]"},
                                        {"avatar:W1OST", "data:image/png;base64,AAA="},
                                        {"avatar:AB1CD", "data:\"quoted\" \\ ünïcode"}};
        QVERIFY(waitTask(storage.saveImageCache(entries)));
        reopenSettings();
        QCOMPARE(storage.loadImageCache(), entries);
    }

    void imageCacheRejectsInvalidText_data() {
        QTest::addColumn<QString>("stored");
        // The avatar entry in this row is valid on its own, but one value that isn't text makes
        // the whole cache read as empty.
        QTest::newRow("number value") << R"({"avatar:W1OST":"data:x","channels":5})";
        QTest::newRow("array") << R"(["a"])";
        QTest::newRow("broken") << R"({"a":)";
    }
    void imageCacheRejectsInvalidText() {
        QFETCH(QString, stored);
        AccountScopedStorage storage(account("acct_alpha1"), environment());
        // Written straight to the settings, because saveImageCache() takes entries and not raw
        // text. The reader must return nothing for such content instead of throwing.
        _settings->setValue(storage.account().key("imageCache"), stored);
        QVERIFY(storage.loadImageCache().isEmpty());
    }

    void clientInstanceId() {
        AccountScopedStorage desktop(account("acct_alpha1"), environment());
        // With no id source in the environment the result is an empty string, not an error.
        QCOMPARE(waitTask(desktop.getClientInstanceId()), QString());
        AccountScopedStorage::Environment env = environment();
        // The account is the same as before, so the different answer comes from the environment
        // alone.
        env.clientInstanceId = []() -> QCoro::Task<QString> { co_return QStringLiteral("inst-1"); };
        AccountScopedStorage other(account("acct_alpha1"), env);
        QCOMPARE(waitTask(other.getClientInstanceId()), QStringLiteral("inst-1"));
    }
};

// The guiless main sets up a QCoreApplication, whose event loop is enough for these coroutines and
// needs no display. The moc include after it is required because classes with Q_OBJECT are defined
// in this source file.
QTEST_GUILESS_MAIN(TestAccountStorage)
#include "tst_account_storage.moc"
