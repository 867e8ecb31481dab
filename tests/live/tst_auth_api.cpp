/*
 * Checks how AuthApi turns an HTTP answer into either an AuthAnswer with a verified account or an
 * AuthException with a message and an expired flag. The scripted tests queue an answer on a
 * ScriptedHttpServer, build the AuthApi on its address and a FakeClock, and run each call through
 * waitTask or failureOf. The last two tests talk to a separate gateway process over TLS and run on
 * the system clock. Servers and clocks are local to each test, so the order of the tests does not
 * matter.
 */
#include "app/live/auth_api.h"
#include "tests/support/fake_clock.h"
#include "tests/support/gateway_process.h"
#include "tests/support/scripted_http_server.h"
#include "tests/support/task_wait.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTest>

using namespace ostrel;
using ostrel::test::GatewayProcess;
using ostrel::test::ScriptedHttpServer;
using ostrel::test::waitTask;

namespace {

// One text stands for several causes: a refused connection, a timeout, a failed TLS check and a
// body that is not a JSON object. A test that expects it has to rule out the other causes by its
// setup.
const QString kUnreachable =
    QStringLiteral("Could not reach Ostrel. Check your internet connection and try again.");
const QString kUnverified =
    QStringLiteral("Authenticated account identity could not be verified. Sign in again.");

QJsonObject signedIn(const QString &id = "acct_w1ost_1", const QString &token = "tok_fresh") {
    QJsonObject answer{
        {"ok", true},
        {"account", QJsonObject{{"account_id", id},
                                {"callsign", "W1OST"},
                                {"station_identities",
                                 QJsonArray{QJsonObject{{"callsign", "W1OST"}, {"role", "user"}}}}}}};
    // Only a null string leaves session_token out. An empty but non-null string would still be
    // sent as "".
    if (!token.isNull())
        answer.insert("session_token", token);
    return answer;
}

// Runs the call and returns the AuthException it raised (fails the test otherwise).
std::optional<AuthException> failureOf(QCoro::Task<AuthAnswer> call) {
    try {
        waitTask(std::move(call));
    } catch (const AuthException &e) {
        return e;
    }
    // An empty result means that the call succeeded, so callers check it with QVERIFY, which
    // leaves the test function on failure, before they use ->. Exceptions of other types pass
    // through.
    return std::nullopt;
}

} // namespace

class TestAuthApi : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void loginRequestAndVerifiedAnswer() {
        ScriptedHttpServer server;
        server.enqueueJson(200, signedIn());
        FakeClock clock;
        AuthApi api(server.apiRoot(), QSslConfiguration::defaultConfiguration(), clock);
        // A QJsonObject sorts its keys and would put client_name first. The LiveMessage lets the
        // test check that identifier, password, client_name go out in the order written here.
        const LiveMessage body{{"identifier", "W1OST"}, {"password", "pw"}, {"client_name", "android"}};
        const AuthAnswer answer = waitTask(api.post("auth/login", body));
        QVERIFY(answer.accountIdentity);
        QCOMPARE(answer.accountIdentity->accountId(), QStringLiteral("acct_w1ost_1"));
        QCOMPARE(answer.accountIdentity->sessionToken(), QStringLiteral("tok_fresh"));
        QCOMPARE(answer.json, signedIn());

        QCOMPARE(server.requestCount(), 1);
        const auto &request = server.requests().first();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.path, QByteArray("/api/v1/auth/login"));
        QCOMPARE(request.headers.value("content-type"), QByteArray("application/json"));
        // The body keeps the caller's key order.
        QCOMPARE(request.body,
                 QByteArray(R"({"identifier":"W1OST","password":"pw","client_name":"android"})"));
    }

    // The path is part of each row because the same status has different results: 401 expires the
    // session on auth/restore but not on auth/login. The flag is true only for the restore path
    // with status 401 and a JSON object as body; 403 and 500 leave it false.
    void failures_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("expired");
        const QByteArray refused = R"({"ok":false,"error":"Incorrect callsign, e-mail or password."})";
        QTest::newRow("login 401 with error")
            << "auth/login" << 401 << refused << "Incorrect callsign, e-mail or password." << false;
        QTest::newRow("login 500 without error") << "auth/login" << 500 << QByteArray(R"({"ok":false})")
                                                 << "The request could not be completed." << false;
        QTest::newRow("restore 401") << "auth/restore" << 401 << QByteArray(R"({"error":"Expired."})")
                                     << "Expired." << true;
        QTest::newRow("restore 403") << "auth/restore" << 403 << QByteArray(R"({"error":"No."})") << "No."
                                     << false;
        QTest::newRow("restore 500") << "auth/restore" << 500 << QByteArray("{}")
                                     << "The request could not be completed." << false;
        QTest::newRow("not json") << "auth/login" << 200 << QByteArray("<html>") << kUnreachable << false;
        QTest::newRow("json array") << "auth/login" << 200 << QByteArray("[]") << kUnreachable << false;
        // Same path and status as "restore 401", but the body is not JSON. The unreadable body
        // decides first, so the session is not reported as expired.
        QTest::newRow("html error page")
            << "auth/restore" << 401 << QByteArray("<html>") << kUnreachable << false;
        QTest::newRow("redirect") << "auth/login" << 302 << QByteArray("{}")
                                  << "The request could not be completed." << false;
        // Only the type of ok is wrong here: the text "true" is not the boolean true. The account
        // id acct_12345 and the token would pass by themselves.
        QTest::newRow("ok not true")
            << "auth/login" << 200
            << QByteArray(R"({"ok":"true","session_token":"t","account":{"account_id":"acct_12345"}})")
            << kUnverified << false;
        // ok is right this time, so the refusal comes from the id, which is too short and contains
        // a dot.
        QTest::newRow("bad account id")
            << "auth/login" << 200
            << QByteArray(R"({"ok":true,"session_token":"t","account":{"account_id":"a.b"}})") << kUnverified
            << false;
    }
    void failures() {
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        QFETCH(bool, expired);
        ScriptedHttpServer server;
        server.enqueue({status, body});
        FakeClock clock;
        AuthApi api(server.apiRoot(), QSslConfiguration::defaultConfiguration(), clock);
        const auto failure = failureOf(api.post(path, QJsonObject{{"session_token", "tok_saved"}}));
        QVERIFY(failure);
        QCOMPARE(failure->message(), message);
        QCOMPARE(failure->sessionExpired(), expired);
    }

    void restoreVerifiesTheSentToken() {
        ScriptedHttpServer server;
        server.enqueueJson(200, signedIn("acct_w1ost_1", QString())); // no token: the sent one counts
        // Status 200 and a valid account, but the echoed token differs from the tok_saved that is
        // sent. That is an unverified identity, not an expired session, so the flag stays false.
        server.enqueueJson(200, signedIn("acct_w1ost_1", "tok_other"));
        FakeClock clock;
        AuthApi api(server.apiRoot(), QSslConfiguration::defaultConfiguration(), clock);
        const AuthAnswer restored =
            waitTask(api.post("auth/restore", QJsonObject{{"session_token", "tok_saved"}}));
        QCOMPARE(restored.accountIdentity->sessionToken(), QStringLiteral("tok_saved"));
        const auto failure = failureOf(api.post("auth/restore", QJsonObject{{"session_token", "tok_saved"}}));
        QVERIFY(failure);
        QCOMPARE(failure->message(), kUnverified);
        QVERIFY(!failure->sessionExpired());
    }

    void noServerIsUnreachable() {
        // Listening once and closing again yields a port that nobody serves. The probe has to be
        // closed before the call: an open listener would take the connection, and the fake clock,
        // which is not moved here, would not end the wait.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const quint16 port = probe.serverPort();
        probe.close();
        FakeClock clock;
        AuthApi api(QUrl(QStringLiteral("http://127.0.0.1:%1/api/v1").arg(port)),
                    QSslConfiguration::defaultConfiguration(), clock);
        const auto failure = failureOf(api.post("auth/login", QJsonObject{}));
        QVERIFY(failure);
        QCOMPARE(failure->message(), kUnreachable);
    }

    void slowAnswerTimesOutAfter20s() {
        ScriptedHttpServer server;
        // The third field holds the answer back until server.release(), so only the clock can end
        // the call.
        server.enqueue({200, QJsonDocument(signedIn()).toJson(), true});
        FakeClock clock;
        AuthApi api(server.apiRoot(), QSslConfiguration::defaultConfiguration(), clock);
        bool finished = false;
        std::optional<AuthException> failure;
        // The lambda is called on the spot: call holds the running task, and the lambda object is
        // gone after this statement. Captures would dangle once the coroutine resumes, so the
        // state comes in as references to locals that stay alive.
        auto call = [](AuthApi &api, bool &finished, std::optional<AuthException> &failure) -> QCoro::Task<> {
            try {
                co_await api.post(QStringLiteral("auth/login"), QJsonObject());
            } catch (const AuthException &e) {
                failure = e;
            }
            finished = true;
        }(api, finished, failure);
        // Fake time may move only after the request has arrived; moved earlier, it could pass
        // before the timeout is running.
        QTRY_COMPARE(server.requestCount(), 1);
        clock.advance(AuthApi::timeoutMs - 1);
        QTest::qWait(50);
        QVERIFY(!finished);
        clock.advance(1);
        QTRY_VERIFY(finished);
        QVERIFY(failure);
        QCOMPARE(failure->message(), kUnreachable);
        server.release(); // a late answer changes nothing
        QTest::qWait(20);
        QCOMPARE(failure->message(), kUnreachable);
    }

    // ---- against the reference gateway over TLS

    void gatewayLoginAndRestore() {
        GatewayProcess gateway;
        QVERIFY2(gateway.isReady(), qPrintable(gateway.errorString()));
        AuthApi api(QUrl(gateway.apiUrl()), gateway.sslConfiguration(), Clock::system());

        const auto refused = failureOf(api.post(
            "auth/login",
            QJsonObject{{"identifier", "W1OST"}, {"password", "wrong"}, {"client_name", "android"}}));
        QVERIFY(refused);
        QVERIFY(!refused->sessionExpired());
        // The wording is the gateway's own, so the test only checks that there is a text and that
        // it is not the one for a missing connection.
        QVERIFY(!refused->message().isEmpty() && refused->message() != kUnreachable);

        const AuthAnswer login =
            waitTask(api.post("auth/login", QJsonObject{{"identifier", "w1ost@example.org"},
                                                        {"password", "ostrel-w1ost"},
                                                        {"client_name", "android"}}));
        QVERIFY(login.accountIdentity);
        const QString token = login.accountIdentity->sessionToken();
        const AuthAnswer restored = waitTask(api.post("auth/restore", QJsonObject{{"session_token", token}}));
        QVERIFY(restored.accountIdentity);
        QCOMPARE(restored.accountIdentity->accountId(), login.accountIdentity->accountId());

        const auto expired =
            failureOf(api.post("auth/restore", QJsonObject{{"session_token", "tok_never_issued"}}));
        QVERIFY(expired);
        QVERIFY(expired->sessionExpired());
    }

    void untrustedCertificateIsUnreachable() {
        GatewayProcess gateway;
        QVERIFY2(gateway.isReady(), qPrintable(gateway.errorString()));
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        // This replaces the whole CA list, so the gateway's certificate has no trusted issuer. The
        // password is the one that works in gatewayLoginAndRestore, which leaves the TLS handshake
        // as the cause of the failure.
        ssl.setCaCertificates(QSslCertificate::fromPath(gateway.untrustedCaFile()));
        AuthApi api(QUrl(gateway.apiUrl()), ssl, Clock::system());
        const auto failure = failureOf(api.post(
            "auth/login",
            QJsonObject{{"identifier", "W1OST"}, {"password", "ostrel-w1ost"}, {"client_name", "android"}}));
        QVERIFY(failure);
        QCOMPARE(failure->message(), kUnreachable);
    }
};

// The network calls need an event loop but no display. The .moc include must follow because a
// Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestAuthApi)
#include "tst_auth_api.moc"
