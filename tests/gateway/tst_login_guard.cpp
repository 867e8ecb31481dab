/*
 * Checks how failed sign-ins lead to growing pauses, and how a token bucket limits requests, on a
 * clock that moves only when a test advances it. Some tests run a whole server inside the test
 * process and sign in through login() or authenticate(); others call LoginGuard or TokenBucket
 * directly with a clock of their own. Since no real time has to pass, pauses of many minutes are
 * tested at once and with exact limits. Expected warnings have to be announced before the attempt
 * that causes them.
 */
#include "gateway/gateway_server.h"
#include "gateway/login_guard.h"
#include "gateway/token_bucket.h"
#include "tests/support/test_seed.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTest>
#include <QWebSocket>

#include <memory>

using namespace ostrel::gateway;

namespace {

// A status of 0 means that no reply came in time, so it matches none of the expected codes.
struct Answer {
    int status = 0;
    QString error;
    QByteArray retryAfter;
};

} // namespace

// The sign-in guard and the request limit on a clock the test moves; the
// guard inside the server in-process, over plain HTTP and WebSocket.
class TestLoginGuard : public QObject {
    Q_OBJECT

    ManualGatewayClock _clock;
    // Built on _clock, which is declared before it and therefore destroyed after it.
    std::unique_ptr<GatewayServer> _server;
    QNetworkAccessManager _network;

    // Server and client share one thread, so the wait has to run the event loop. A blocking wait
    // would keep the server from answering.
    Answer login(const QString &identifier, const QString &password) {
        QNetworkRequest request(
            QUrl(QStringLiteral("http://127.0.0.1:%1/api/v1/auth/login").arg(_server->serverPort())));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        const QJsonObject body{{"identifier", identifier}, {"password", password}};
        std::unique_ptr<QNetworkReply> reply(_network.post(request, QJsonDocument(body).toJson()));
        if (!QTest::qWaitFor([&] { return reply->isFinished(); }, 20000))
            return {};
        return {reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                QJsonDocument::fromJson(reply->readAll()).object().value("error").toString(),
                reply->rawHeader("Retry-After")};
    }

    // The live sign-in with a password: "" when authenticated, else the refusal.
    QString authenticate(const QString &identifier, const QString &password) {
        QWebSocket socket;
        // Marks that nothing has come yet. It cannot be the empty string, because that stands for
        // success.
        QString answer = QStringLiteral("no answer");
        connect(&socket, &QWebSocket::textMessageReceived, this, [&](const QString &text) {
            const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
            if (message.value("type") == QJsonValue("authenticated"))
                answer.clear();
            else if (message.value("type") == QJsonValue("auth_error"))
                answer = message.value("message").toString();
        });
        socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/web/ws").arg(_server->serverPort())));
        // The text can be sent only once the connection is up.
        if (!QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::ConnectedState; }, 10000))
            return QStringLiteral("not connected");
        const QJsonObject message{{"type", "authenticate"},
                                  {"identifier", identifier},
                                  {"password", password},
                                  {"takeover_existing_session", true}};
        socket.sendTextMessage(QString::fromUtf8(QJsonDocument(message).toJson()));
        if (!QTest::qWaitFor([&] { return answer != QLatin1String("no answer"); }, 20000))
            return QStringLiteral("no answer");
        return answer;
    }

    // The wording depends on the number: 1 gives "1 second", 30 gives "30 seconds".
    static QString pausedText(int seconds) {
        return seconds == 1 ? QStringLiteral("Too many failed sign-in attempts. Try again in 1 second.")
                            : QStringLiteral("Too many failed sign-in attempts. Try again in %1 seconds.")
                                  .arg(seconds);
    }

private Q_SLOTS:
    // Each test gets a new server and so starts without failures. The clock runs on from the test
    // before, so only differences in time matter. Port 0 lets the system pick a free port.
    void init() {
        QString error;
        auto seed = SeedStore::load(ostrel::test::testSeedPath(), &error);
        QVERIFY2(seed, qPrintable(error));
        _server = std::make_unique<GatewayServer>(std::move(*seed), FloorOptions{}, _clock);
        QVERIFY2(_server->listen(QHostAddress::LocalHost, 0, &error), qPrintable(error));
    }

    void cleanup() { _server.reset(); }

    void pausesGrowAndEnd() {
        const QString right = QStringLiteral("ostrel-ve3obs");
        // An announced message that does not come fails the test, so this also checks the text of
        // the warning.
        QTest::ignoreMessage(QtWarningMsg,
                             "Sign-in for acct_ve3obs_demo paused for 30 s after 5 failed attempts");
        // The fifth failure starts the pause but is itself still answered with 401. Only the next
        // attempt gets 429.
        for (int i = 0; i < LoginGuard::freeFailures; ++i)
            QCOMPARE(login("VE3OBS", "wrong").status, 401);

        // Paused: even the right password is not tried, under any identifier of the account.
        Answer answer = login("VE3OBS", right);
        QCOMPARE(answer.status, 429);
        QCOMPARE(answer.error, pausedText(30));
        QCOMPARE(answer.retryAfter, QByteArray("30"));
        // The e-mail address leads to the same account, so it meets the same pause. The WebSocket
        // sign-in shares the guard with HTTP.
        QCOMPARE(login("ve3obs@example.org", right).status, 429);
        QCOMPARE(authenticate("VE3OBS", right), pausedText(30));
        // Other accounts are not slowed.
        QCOMPARE(login("K2TALK", "ostrel-k2talk").status, 200);
        QCOMPARE(authenticate("W1OST", "ostrel-w1ost"), QString());

        _clock.advance(29'000);
        // 29 of the 30 seconds are over, so one is left, and the text uses the singular.
        QCOMPARE(login("VE3OBS", right).error, pausedText(1));
        // The pause is now over, but the five failures still count. The next one is the sixth and
        // brings 60 s instead of 30.
        _clock.advance(1'000);
        // One more failure doubles the pause.
        QTest::ignoreMessage(QtWarningMsg,
                             "Sign-in for acct_ve3obs_demo paused for 60 s after 6 failed attempts");
        QCOMPARE(login("VE3OBS", "wrong").status, 401);
        answer = login("VE3OBS", right);
        QCOMPARE(answer.error, pausedText(60));
        QCOMPARE(answer.retryAfter, QByteArray("60"));

        _clock.advance(60'000);
        QCOMPARE(authenticate("VE3OBS", right), QString());
        // Success forgets the failures.
        QCOMPARE(login("VE3OBS", "wrong").status, 401);
        // The wrong password just before counted as the first failure. Had the count gone on, it
        // would have been the seventh and this sign-in would be paused.
        QCOMPARE(login("VE3OBS", right).status, 200);
    }

    void unknownIdentifiersArePausedAlone() {
        QTest::ignoreMessage(QtWarningMsg,
                             "Sign-in for an unknown identifier paused for 30 s after 5 failed attempts");
        for (int i = 0; i < LoginGuard::freeFailures; ++i)
            QCOMPARE(login(" N0BODY ", "guess").status, 401);
        // The failures came under " N0BODY " and the pause holds for "n0body", so spaces and case
        // make no difference.
        QCOMPARE(login("n0body", "guess").status, 429);
        QCOMPARE(login("N0BODY2", "guess").status, 401);
        QCOMPARE(login("W1OST", "ostrel-w1ost").status, 200);
    }

    // From the fifth failure on the pause is 30 s, doubled with each further one: the ninth gives
    // 30 * 16 = 480 s. The tenth would give 960 s and is held at 900. Forty shows that the
    // doubling does not overflow.
    void pauseLengths_data() {
        QTest::addColumn<int>("failures");
        QTest::addColumn<qint64>("pauseMs");
        QTest::newRow("four") << 4 << qint64(0);
        QTest::newRow("five") << 5 << qint64(30'000);
        QTest::newRow("six") << 6 << qint64(60'000);
        QTest::newRow("seven") << 7 << qint64(120'000);
        QTest::newRow("nine") << 9 << qint64(480'000);
        QTest::newRow("ten, at the longest") << 10 << qint64(900'000);
        QTest::newRow("forty") << 40 << qint64(900'000);
    }
    void pauseLengths() {
        QFETCH(int, failures);
        QFETCH(qint64, pauseMs);
        ManualGatewayClock clock;
        LoginGuard guard(clock);
        for (int i = 0; i < failures; ++i) {
            // A warning comes with each failure from the fifth on, and each needs its own
            // announcement.
            if (i + 1 >= LoginGuard::freeFailures)
                QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Sign-in for a paused for"));
            guard.failed(QStringLiteral("account:a"));
        }
        QCOMPARE(guard.pausedForMs(QStringLiteral("account:a")), pauseMs);
        QCOMPARE(guard.pausedForMs(QStringLiteral("account:b")), qint64(0));
    }

    void oldFailuresAreForgotten() {
        ManualGatewayClock clock;
        LoginGuard guard(clock);
        for (int i = 0; i < LoginGuard::freeFailures - 1; ++i)
            guard.failed(QStringLiteral("account:a"));
        // Four failures are on record. After exactly this time they no longer count, so the next
        // one is the first and not the fifth.
        clock.advance(LoginGuard::forgetAfterMs);
        guard.failed(QStringLiteral("account:a"));
        QCOMPARE(guard.pausedForMs(QStringLiteral("account:a")), qint64(0));
    }

    void aFloodOfIdentifiersKeepsPauses() {
        ManualGatewayClock clock;
        LoginGuard guard(clock);
        // One announcement is enough: the flood below gives each identifier a single failure,
        // which starts no pause.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("paused"));
        for (int i = 0; i < LoginGuard::freeFailures; ++i)
            guard.failed(QStringLiteral("account:a"));
        // Goes past the number of entries the guard tracks, with account:a as the oldest. The
        // clock moves 1 ms per step, so the whole loop has to stay below the 30 s pause for the
        // last check to hold.
        for (qsizetype i = 0; i < LoginGuard::maxTracked + 50; ++i) {
            clock.advance(1);
            guard.failed(QStringLiteral("identifier:n%1").arg(i));
        }
        QVERIFY(guard.pausedForMs(QStringLiteral("account:a")) > 0);
    }

    void requestBucket() {
        ManualGatewayClock clock;
        // Holds at most 10 tokens and gains 5 per second.
        TokenBucket bucket(clock, 10, 5);
        QVERIFY(bucket.take(8));
        // Two tokens are left, so three are refused. The refusal takes nothing, which is why the
        // next call can still have both.
        QVERIFY(!bucket.take(3));
        QVERIFY(bucket.take(2));
        QVERIFY(!bucket.take(1));
        clock.advance(200); // one token back
        QVERIFY(bucket.take(1));
        QVERIFY(!bucket.take(1));
        clock.advance(60'000); // never more than the burst
        // A minute would bring 300 tokens, but the bucket stops at 10: eleven are refused and ten
        // are granted.
        QVERIFY(!bucket.take(11));
        QVERIFY(bucket.take(10));
    }
};

QTEST_GUILESS_MAIN(TestLoginGuard)
#include "tst_login_guard.moc"
