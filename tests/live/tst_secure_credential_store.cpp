#include "app/live/account_storage.h"
#include "app/live/secure_credential_store.h"
#include "app/live/sign_in_controller.h"
#include "tests/support/gateway_process.h"
#include "tests/support/task_wait.h"

#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

using namespace ostrel;
using ostrel::test::GatewayProcess;
using ostrel::test::waitTask;

namespace {

// Never the product's own service, so a run on a developer's desktop leaves
// the real saved sign-in alone.
const QString kService = QStringLiteral("Ostrel.tests");

QStringList *capturedLog = nullptr;
QtMessageHandler previousHandler = nullptr;

void capture(QtMsgType type, const QMessageLogContext &context, const QString &message) {
    if (capturedLog)
        capturedLog->append(QString::fromUtf8(context.category ? context.category : "") + QLatin1Char(' ') +
                            message);
    if (previousHandler)
        previousHandler(type, context, message);
}

AuthenticatedAccount account(const QString &id, const QString &token) {
    return AuthenticatedAccount::fromResponse(
        QJsonObject{{"ok", true}, {"account", QJsonObject{{"account_id", id}}}, {"session_token", token}});
}

} // namespace

class TestSecureCredentialStore : public QObject {
    Q_OBJECT

    std::unique_ptr<SecureCredentialStore> _store;

private Q_SLOTS:
    void initTestCase() {
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            QSKIP("No D-Bus session with a Secret Service; run through ./ostrel.sh test");
        QCOMPARE(SecureCredentialStore::defaultService(), QStringLiteral("Ostrel"));
        _store = std::make_unique<SecureCredentialStore>(kService);
        for (const QString &key : {AccountCredentials::activeAccountKey(), AccountCredentials::signedOutKey(),
                                   AccountCredentials::legacyTokenKey()})
            waitTask(_store->remove(key));
    }

    void readWriteRemove() {
        const QString key =
            QStringLiteral("ostrel.test.") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        QCOMPARE(waitTask(_store->read(key)), std::nullopt);
        waitTask(_store->write(key, QStringLiteral("välue one")));
        QCOMPARE(waitTask(_store->read(key)), std::optional<QString>("välue one"));
        waitTask(_store->write(key, QStringLiteral("value two")));
        QCOMPARE(waitTask(_store->read(key)), std::optional<QString>("value two"));
        waitTask(_store->remove(key));
        QCOMPARE(waitTask(_store->read(key)), std::nullopt);
        waitTask(_store->remove(key)); // removing what is gone is not an error
    }

    void savedSessionThroughTheKeyring() {
        AccountCredentials credentials(*_store);
        const QString id = QStringLiteral("acct_keyring_1");
        waitTask(credentials.save(account(id, "tok_keyring_secret")));
        SavedAccountSession saved = waitTask(credentials.read());
        QCOMPARE(saved.sessionToken, QStringLiteral("tok_keyring_secret"));
        QCOMPARE(saved.accountId, std::optional<QString>(id));

        // A second handle on the same store sees the same session.
        SecureCredentialStore other(kService);
        AccountCredentials again(other);
        QCOMPARE(waitTask(again.read()).sessionToken, QStringLiteral("tok_keyring_secret"));

        waitTask(credentials.signOut());
        QCOMPARE(waitTask(credentials.read()).sessionToken, QString());
        QVERIFY(waitTask(_store->read(AccountCredentials::sessionKey(id))).has_value());

        waitTask(credentials.save(account(id, "tok_keyring_secret")));
        waitTask(credentials.signOut(id));
        QCOMPARE(waitTask(credentials.read()).sessionToken, QString());
        QCOMPARE(waitTask(_store->read(AccountCredentials::sessionKey(id))), std::nullopt);
    }

    void tokenStaysInTheSecureStore() {
        GatewayProcess gateway;
        QVERIFY2(gateway.isReady(), qPrintable(gateway.errorString()));
        QTemporaryDir dir;
        const QString prefsPath = dir.filePath("prefs.ini");
        QSettings settings(prefsPath, QSettings::IniFormat);
        LoginStorage login(*_store, [&settings] { return &settings; });
        AuthApi api(QUrl(gateway.apiUrl()), gateway.sslConfiguration(), Clock::system());

        QStringList log;
        capturedLog = &log;
        previousHandler = qInstallMessageHandler(capture);
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=true"));
        const auto restoreLogging = qScopeGuard([] {
            qInstallMessageHandler(previousHandler);
            capturedLog = nullptr;
            QLoggingCategory::setFilterRules(QString());
        });

        // Sign in, staying signed in.
        QList<SignInHandOver> handOvers;
        {
            SignInController flow(api, login, Clock::system());
            connect(&flow, &SignInController::signedIn, this,
                    [&](const SignInHandOver &h) { handOvers.append(h); });
            waitTask(flow._restoreSession());
            QVERIFY(handOvers.isEmpty());
            waitTask(flow._submit(LoginForm{"K2TALK", "not-the-password", "link", true, true}));
            QVERIFY(!flow.error().isEmpty());
            waitTask(flow._submit(LoginForm{"K2TALK", "ostrel-k2talk", "link", true, true}));
            QCOMPARE(flow.error(), QString());
        }
        QCOMPARE(handOvers.size(), 1);
        const QString token = handOvers.first().sessionToken;
        QVERIFY(!token.isEmpty());
        QCOMPARE(handOvers.first().stationCallsign, QStringLiteral("K2TALK-L"));

        // A new flow (the next start) restores it silently from the keyring.
        {
            SignInController flow(api, login, Clock::system());
            connect(&flow, &SignInController::signedIn, this,
                    [&](const SignInHandOver &h) { handOvers.append(h); });
            waitTask(flow._restoreSession());
        }
        QCOMPARE(handOvers.size(), 2);
        QCOMPARE(handOvers.last().sessionToken, token);
        QCOMPARE(handOvers.last().stationCallsign, QStringLiteral("K2TALK-L")); // the last identity

        // Sign out of that account: the next flow finds nothing.
        waitTask(login.clearSessionToken(handOvers.last().account.accountId()));
        QCOMPARE(waitTask(login.readSession()).sessionToken, QString());

        settings.sync();
        QFile prefs(prefsPath);
        QVERIFY(prefs.open(QIODevice::ReadOnly));
        const QByteArray stored = prefs.readAll();
        QVERIFY(stored.contains("K2TALK-L")); // the file is the one written
        QVERIFY(!stored.contains(token.toUtf8()));
        QVERIFY(!stored.contains("ostrel-k2talk"));
        QVERIFY(!log.isEmpty()); // the capture works
        for (const QString &line : std::as_const(log)) {
            QVERIFY2(!line.contains(token), qPrintable(line));
            QVERIFY2(!line.contains(QLatin1String("ostrel-k2talk")), qPrintable(line));
            QVERIFY2(!line.contains(QLatin1String("not-the-password")), qPrintable(line));
        }
    }
};

QTEST_GUILESS_MAIN(TestSecureCredentialStore)
#include "tst_secure_credential_store.moc"
