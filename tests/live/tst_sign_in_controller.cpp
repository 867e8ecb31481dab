#include "app/live/sign_in_controller.h"
#include "tests/support/fake_clock.h"
#include "tests/support/memory_secure_store.h"
#include "tests/support/scripted_http_server.h"
#include "tests/support/task_wait.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

using namespace ostrel;
using ostrel::test::MemorySecureStore;
using ostrel::test::ScriptedHttpServer;
using ostrel::test::waitTask;

namespace {

const QString kAccountId = QStringLiteral("acct_w1ost_1");

QJsonArray identities() {
    return QJsonArray{QJsonObject{{"callsign", "W1OST"}, {"role", "user"}},
                      QJsonObject{{"callsign", " w1ost-l"}, {"role", "LINK"}}, "not a map",
                      QJsonObject{{"callsign", "W1OST-R"}, {"role", "repeater"}}};
}

QJsonObject answer(const QString &id = kAccountId, const QJsonArray &ids = identities(),
                   const QString &token = QStringLiteral("tok_fresh")) {
    QJsonObject a{
        {"ok", true},
        {"account", QJsonObject{{"account_id", id}, {"callsign", "W1OST"}, {"station_identities", ids}}}};
    if (!token.isNull())
        a.insert("session_token", token);
    return a;
}

AuthenticatedAccount account(const QString &id, const QString &token) {
    return AuthenticatedAccount::fromResponse(answer(id, {}, token));
}

LoginForm form(const QString &role = "user", bool keepSigned = false, bool remember = false) {
    return LoginForm{" w1ost ", "pw secret", role, remember, keepSigned};
}

struct Fixture {
    QTemporaryDir dir;
    QSettings settings{dir.filePath("prefs.ini"), QSettings::IniFormat};
    ScriptedHttpServer server;
    FakeClock clock;
    MemorySecureStore secure;
    LoginStorage login{secure, [this] { return &settings; }};
    AuthApi api{server.apiRoot(), QSslConfiguration::defaultConfiguration(), clock};
    std::unique_ptr<SignInController> controller;
    QList<SignInHandOver> handOvers;

    explicit Fixture(const QString &message = {}) {
        controller = std::make_unique<SignInController>(api, login, clock, message);
        QObject::connect(controller.get(), &SignInController::signedIn,
                         [this](const SignInHandOver &h) { handOvers.append(h); });
    }
    void saveSession(const QString &id = kAccountId, const QString &token = "tok_saved") {
        waitTask(login.saveAccount(account(id, token)));
        secure.operations.clear();
    }
    SavedAccountSession saved() { return waitTask(login.readSession()); }
};

} // namespace

class TestSignInController : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void helpers() {
        QCOMPARE(SignInController::roleLabel("user"), QStringLiteral("Personal Station"));
        QCOMPARE(SignInController::roleLabel("link"), QStringLiteral("Link Station"));
        QCOMPARE(SignInController::roleLabel("repeater"), QStringLiteral("Repeater Station"));
        QCOMPARE(LoginForm::identifierError("  "), QStringLiteral("Enter your callsign or account email."));
        QCOMPARE(LoginForm::passwordError(""), QStringLiteral("Enter your password."));
        QCOMPARE(LoginForm::passwordError(" "), QString());
        QCOMPARE(SignInController::registrationFailureNotice(QUrl("https://ostrel.example:8443/register")),
                 QStringLiteral("Could not open the website. Visit ostrel.example:8443/register."));
    }

    // ---- restore

    void restoreWithoutSavedSessionKeepsTheMessage() {
        Fixture f(QStringLiteral("Your session was opened on another device."));
        QVERIFY(f.controller->restoring());
        waitTask(f.controller->_restoreSession());
        QVERIFY(!f.controller->restoring());
        QCOMPARE(f.controller->message(), QStringLiteral("Your session was opened on another device."));
        QCOMPARE(f.server.requestCount(), 0);
    }

    void unreadableSavedSignIn() {
        Fixture f;
        f.secure.values.insert(AccountCredentials::activeAccountKey(), kAccountId); // proof missing
        const auto before = f.secure.values;
        waitTask(f.controller->_restoreSession());
        QVERIFY(!f.controller->restoring());
        QCOMPARE(f.controller->message(), SignInController::unreadableSavedSignInMessage());
        QCOMPARE(f.secure.values, before);
        QCOMPARE(f.server.requestCount(), 0);
    }

    void savedSignInReadTimesOutAfter5s() {
        Fixture f;
        f.saveSession();
        f.secure.hangReads = true;
        auto restoring = f.controller->_restoreSession();
        f.clock.advance(SignInController::savedSessionReadTimeoutMs - 1);
        QTest::qWait(20);
        QVERIFY(f.controller->restoring());
        f.clock.advance(1);
        QTRY_VERIFY(!f.controller->restoring());
        QCOMPARE(f.controller->message(), SignInController::unreadableSavedSignInMessage());
    }

    void refusedRestore_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("forgotten");
        QTest::newRow("500 keeps") << 500 << SignInController::reconnectLaterMessage() << false;
        QTest::newRow("401 forgets") << 401 << SignInController::sessionExpiredMessage() << true;
        QTest::newRow("403 keeps") << 403 << SignInController::reconnectLaterMessage() << false;
    }
    void refusedRestore() {
        QFETCH(int, status);
        QFETCH(QString, message);
        QFETCH(bool, forgotten);
        Fixture f;
        f.saveSession();
        f.server.enqueueJson(status, QJsonObject{{"ok", false}, {"error", "Refused."}});
        waitTask(f.controller->_restoreSession());
        QCOMPARE(f.controller->message(), message);
        QVERIFY(f.handOvers.isEmpty());
        QCOMPARE(f.server.requests().first().body, QByteArray(R"({"session_token":"tok_saved"})"));
        QCOMPARE(f.saved().sessionToken, forgotten ? QString() : QStringLiteral("tok_saved"));
        QCOMPARE(f.secure.values.contains(AccountCredentials::sessionKey(kAccountId)), !forgotten);
    }

    void identityChoice_data() {
        QTest::addColumn<QString>("lastIdentity");
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("callsign");
        // The last identity wins over the saved role, even when another identity of that role comes first.
        QTest::newRow("last identity") << "w1ost-r"
                                       << "link"
                                       << "W1OST-R";
        QTest::newRow("saved role") << QString() << "link"
                                    << " w1ost-l";
        QTest::newRow("unknown last identity") << "ZZ9ZZ"
                                               << "repeater"
                                               << "W1OST-R";
        QTest::newRow("first identity") << QString() << "relay"
                                        << "W1OST";
    }
    void identityChoice() {
        QFETCH(QString, lastIdentity);
        QFETCH(QString, role);
        QFETCH(QString, callsign);
        Fixture f;
        f.saveSession();
        f.login.storeLoginPreferences(false, true, role, lastIdentity, "");
        if (lastIdentity.isNull())
            f.settings.remove("ostrel.login.lastIdentity");
        f.server.enqueueJson(200, answer(kAccountId, identities(), QString()));
        waitTask(f.controller->_restoreSession());
        QCOMPARE(f.handOvers.size(), 1);
        const SignInHandOver &h = f.handOvers.first();
        QCOMPARE(h.stationCallsign, callsign);
        QCOMPARE(h.account.accountId(), kAccountId);
        QCOMPARE(h.sessionToken, QStringLiteral("tok_saved"));
        QCOMPARE(h.identifier, QStringLiteral("W1OST"));
        QCOMPARE(h.password, QString());
        QCOMPARE(h.identities.size(), 3);
        QVERIFY(f.controller->handedOver());
        // The restored account is saved again as the active one.
        QCOMPARE(f.secure.operations.filter("write").size(), 3);
        QCOMPARE(f.saved().sessionToken, QStringLiteral("tok_saved"));
    }

    void restoreFailures_data() {
        QTest::addColumn<QJsonObject>("reply");
        QTest::newRow("another account") << answer("acct_someone_else", identities(), QString());
        QTest::newRow("no identity") << answer(kAccountId, QJsonArray{}, QString());
        QTest::newRow("other token echoed") << answer(kAccountId, identities(), "tok_different");
    }
    void restoreFailures() {
        QFETCH(QJsonObject, reply);
        Fixture f;
        f.saveSession();
        f.server.enqueueJson(200, reply);
        waitTask(f.controller->_restoreSession());
        QVERIFY(f.handOvers.isEmpty());
        QCOMPARE(f.controller->message(), SignInController::reconnectLaterMessage());
        QCOMPARE(f.saved().sessionToken, QStringLiteral("tok_saved"));
    }

    void restoreOfTheOlderSingleTokenForm() {
        Fixture f;
        f.secure.values.insert(AccountCredentials::legacyTokenKey(), "tok_legacy");
        f.server.enqueueJson(200, answer(kAccountId, identities(), QString()));
        waitTask(f.controller->_restoreSession());
        QCOMPARE(f.handOvers.size(), 1);
        QCOMPARE(f.handOvers.first().sessionToken, QStringLiteral("tok_legacy"));
        const SavedAccountSession saved = f.saved();
        QCOMPARE(saved.accountId, std::optional<QString>(kAccountId));
    }

    // ---- submission

    void submitKeepsTheSessionWhenAsked() {
        Fixture f;
        f.server.enqueueJson(200, answer());
        waitTask(f.controller->_submit(form("link", true, true)));
        // The keys go out in the API's order, not sorted.
        QCOMPARE(f.server.requests().first().body,
                 QByteArray(R"({"identifier":"w1ost","password":"pw secret","client_name":"android"})"));
        QCOMPARE(f.handOvers.size(), 1);
        const SignInHandOver &h = f.handOvers.first();
        QCOMPARE(h.stationCallsign, QStringLiteral("W1OST-L"));
        QCOMPARE(h.identifier, QStringLiteral("w1ost"));
        QCOMPARE(h.password, QStringLiteral("pw secret"));
        QCOMPARE(h.sessionToken, QStringLiteral("tok_fresh"));
        QVERIFY(!f.controller->submitting());

        const LoginPreferences prefs = f.login.loginPreferences();
        QVERIFY(prefs.remember && prefs.keepSigned);
        QCOMPARE(prefs.stationRole, QStringLiteral("link"));
        QCOMPARE(prefs.lastIdentity, std::optional<QString>("W1OST-L"));
        QCOMPARE(prefs.station, std::optional<QString>("w1ost"));
        QCOMPARE(f.saved().sessionToken, QStringLiteral("tok_fresh"));
    }

    void submitWithoutKeepingClearsTheSavedSession() {
        Fixture f;
        f.saveSession();
        f.settings.setValue("ostrel.login.station", "old");
        f.server.enqueueJson(200, answer());
        waitTask(f.controller->_submit(form("user")));
        QCOMPARE(f.handOvers.size(), 1);
        QCOMPARE(f.handOvers.first().stationCallsign, QStringLiteral("W1OST"));
        QCOMPARE(f.saved().sessionToken, QString());
        QVERIFY(!f.login.loginPreferences().station);
    }

    void submitFailures_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("error");
        QTest::newRow("missing role")
            << 200 << answer(kAccountId, QJsonArray{identities().at(0)}) << "repeater"
            << "This account does not have an authorized Repeater Station.";
        QTest::newRow("refused") << 401 << QJsonObject{{"error", "Incorrect callsign, e-mail or password."}}
                                 << "user"
                                 << "Incorrect callsign, e-mail or password.";
        QTest::newRow("unverifiable") << 200 << answer("bad id") << "user" << AuthApi::unverifiedMessage();
    }
    void submitFailures() {
        QFETCH(int, status);
        QFETCH(QJsonObject, reply);
        QFETCH(QString, role);
        QFETCH(QString, error);
        Fixture f;
        f.server.enqueueJson(status, reply);
        waitTask(f.controller->_submit(form(role, true)));
        QCOMPARE(f.controller->error(), error);
        QVERIFY(!f.controller->submitting());
        QVERIFY(f.handOvers.isEmpty());
        QCOMPARE(f.saved().sessionToken, QString());
        // The next submission clears the error.
        f.server.enqueueJson(200, answer());
        waitTask(f.controller->_submit(form("user")));
        QCOMPARE(f.controller->error(), QString());
        QCOMPARE(f.handOvers.size(), 1);
    }

    void submissionWhileOneRunsDoesNothing() {
        Fixture f;
        f.server.enqueue({200, QJsonDocument(answer()).toJson(), true});
        auto first = f.controller->_submit(form());
        QTRY_COMPARE(f.server.requestCount(), 1);
        QVERIFY(f.controller->submitting());
        waitTask(f.controller->_submit(form())); // returns at once
        QTest::qWait(50);
        QCOMPARE(f.server.requestCount(), 1);
        f.server.release();
        waitTask(std::move(first));
        QCOMPARE(f.handOvers.size(), 1);
        QVERIFY(!f.controller->submitting());
    }

    void invalidFormDoesNothing_data() {
        QTest::addColumn<QString>("identifier");
        QTest::addColumn<QString>("password");
        QTest::newRow("blank identifier") << "   "
                                          << "pw";
        QTest::newRow("empty password") << "W1OST"
                                        << "";
    }
    void invalidFormDoesNothing() {
        QFETCH(QString, identifier);
        QFETCH(QString, password);
        Fixture f;
        waitTask(f.controller->_submit(LoginForm{identifier, password}));
        QCOMPARE(f.server.requestCount(), 0);
        QVERIFY(!f.controller->submitting());
    }

    // A keyring that cannot be reached (none running, or creation declined)
    // must not turn a successful sign-in into a silent failure.
    void unreachableSecureStoreStillSignsIn_data() {
        QTest::addColumn<bool>("keepSigned");
        QTest::newRow("keep signed in: save fails") << true;
        QTest::newRow("not kept: clearing fails") << false;
    }
    void unreachableSecureStoreStillSignsIn() {
        QFETCH(bool, keepSigned);
        Fixture f;
        f.secure.failOnOperation = 1;
        f.server.enqueueJson(200, answer());
        waitTask(f.controller->_submit(form("user", keepSigned)));
        QVERIFY(!f.controller->submitting());
        QCOMPARE(f.controller->error(), QString());
        QCOMPARE(f.handOvers.size(), 1);
    }

    void handOverNeedsAVerifiedAccount() {
        Fixture f;
        SignInResult result;
        result.answer = answer();
        f.controller->_signedIn(result);
        QVERIFY(f.handOvers.isEmpty());
        QCOMPARE(f.controller->message(), AuthApi::unverifiedMessage());
        QVERIFY(!f.controller->restoring());

        result.accountIdentity = account(kAccountId, "tok_x");
        f.controller->_signedIn(result);
        QCOMPARE(f.handOvers.size(), 1);
        QCOMPARE(f.handOvers.first().stationCallsign, QStringLiteral("W1OST")); // falls back to the account's
        QCOMPARE(f.handOvers.first().identifier, QStringLiteral("W1OST"));
    }
};

QTEST_GUILESS_MAIN(TestSignInController)
#include "tst_sign_in_controller.moc"
