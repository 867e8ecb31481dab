/*
 * Runs whole sessions against a gateway process of their own and checks sign-in, resuming by
 * token, recovery from a crash, two sessions of one account and refused connections. Network
 * traffic takes real time and is awaited with timeouts, while keepalive and back-off move only
 * when a test advances the session's fake clock. GatewaySession collects the snapshots, errors and
 * callbacks that the tests compare, and signIn supplies the account whose token the resuming tests
 * need.
 */
#include "tests/live/live_gateway_session.h"
#include "tests/support/gateway_process.h"

#include <QTest>

using namespace ostrel;
using namespace ostrel::test;

// The live session against the reference gateway over TLS on 127.0.0.1.
class TestGatewayProtocol : public QObject {
    Q_OBJECT

    std::unique_ptr<GatewayProcess> _gateway;

    ServiceHost trustedHost() const { return _gateway->trustedHost(); }

    static bool connected(const GatewaySession &session) {
        return session.snapshot().status() == LiveStatus::connected;
    }

    // Signs in with the password and returns the verified account.
    std::optional<AuthenticatedAccount> signIn(const QString &callsign, const QString &password) {
        // Gives no account if the sign-in takes longer than 10 s, so callers check the result
        // before they use it.
        GatewaySession session(trustedHost(), std::nullopt);
        session.connectAs(callsign, password, QString(), callsign, true);
        if (!QTest::qWaitFor([&] { return connected(session); }, 10000))
            return std::nullopt;
        // Copied out before the disposal, because the session it belongs to ends with this method.
        const auto account = session.gateway->session().account();
        session.gateway->dispose();
        // The disposal is not awaited; this lets the event loop carry it out before the session is
        // destroyed.
        QTest::qWait(50);
        return account;
    }

private Q_SLOTS:
    void init() {
        // A new process for every test, so sessions and log lines of an earlier test cannot affect
        // the counts. If it is not ready, the test itself is not run.
        _gateway = std::make_unique<GatewayProcess>();
        QVERIFY2(_gateway->isReady(), qPrintable(_gateway->errorString()));
    }
    void cleanup() { _gateway.reset(); }

    void connectsAndAuthenticates() {
        GatewaySession session(trustedHost(), std::nullopt);
        // The account is given by its e-mail address and the station in lower case; the snapshot
        // must show the station as "W1OST-L".
        session.connectAs(QStringLiteral("w1ost@example.org"), QStringLiteral("ostrel-w1ost"), QString(),
                          QStringLiteral("w1ost-l"), true);
        QTRY_VERIFY_WITH_TIMEOUT(connected(session), 10000);
        QCOMPARE(session.snapshot().activeStation(), QStringLiteral("W1OST-L"));
        QCOMPARE(session.snapshot().accountEmail(), QStringLiteral("w1ost@example.org"));
        QCOMPARE(session.snapshot().identities().size(), 3);
        QVERIFY(session.snapshot().preferencesLoaded());
        QVERIFY(!session.gateway->session().sessionToken().isEmpty());
        QVERIFY(session.gateway->session().account().has_value());
        QCOMPARE(session.gateway->audioCodec(), QStringLiteral("pcm"));

        // Keepalive: a ping every 5 s, answered by a pong that sets the latency.
        session.clock.advance(5000);
        QTRY_VERIFY_WITH_TIMEOUT(session.snapshot().latencyMs().has_value(), 5000);
        QCOMPARE(*session.snapshot().latencyMs(), 0); // no fake time passed in between
    }

    void restoresASessionByToken() {
        const auto account = signIn(QStringLiteral("K2TALK"), QStringLiteral("ostrel-k2talk"));
        QVERIFY(account);
        GatewaySession session(trustedHost(), account);
        // The password is left empty, so only the token can sign this session in.
        session.connectAs(QStringLiteral("K2TALK"), QString(), account->sessionToken(),
                          QStringLiteral("K2TALK"), false);
        QTRY_VERIFY_WITH_TIMEOUT(connected(session), 10000);
        // Resuming keeps the token it was given and does not replace it with a new one.
        QCOMPARE(session.gateway->session().sessionToken(), account->sessionToken());
    }

    void killedGatewayIsAStreamEndWithBackOff() {
        GatewaySession session(trustedHost(), std::nullopt);
        session.connectAs(QStringLiteral("VE3OBS"), QStringLiteral("ostrel-ve3obs"), QString(),
                          QStringLiteral("VE3OBS"), true);
        QTRY_VERIFY_WITH_TIMEOUT(connected(session), 10000);
        // From here on only what follows the loss is collected.
        session.published.clear();

        // A crash closes the connection without a close frame: the stream ended, it did not fail.
        _gateway->kill();
        // The counter rises when a retry is scheduled, not when it runs: attempt 1 is already
        // reported while its timer still has a full second to go.
        QTRY_COMPARE_WITH_TIMEOUT(session.gateway->connection().reconnectAttempt(), 1, 5000);
        QTest::qWait(100); // a second report of the same loss would land here
        // (Greetings the gateway sent before it died may still be published in between.)
        QStringList errors = session.errors();
        errors.removeAll(QString());
        QCOMPARE(errors, QStringList({"Connection interrupted. Reconnecting...",
                                      "Connecting to Ostrel - attempt 1..."}));
        // Repeated states are folded into one and `connected` is left out, because late greetings
        // may still publish it. The loss must show as offline before it shows as connecting.
        QList<LiveStatus> statuses;
        for (const auto &snapshot : std::as_const(session.published))
            if (snapshot.status() != LiveStatus::connected &&
                (statuses.isEmpty() || statuses.last() != snapshot.status()))
                statuses.append(snapshot.status());
        QCOMPARE(statuses, QList<LiveStatus>({LiveStatus::offline, LiveStatus::connecting}));

        // Each retry finds nobody listening and backs off further. (The 15 s watchdog may
        // start one earlier; the delays scheduled stay these.)
        const int delays[] = {1, 2, 5, 10, 30, 30};
        // A reference to the connection's own timer, so each pass of the loop reads its current
        // state.
        const ClockTimer &timer = session.gateway->connection().reconnectTimer();
        // Pass n expects the counter at n and the timer at entry n - 1 of the delays. For the
        // third pass that is 5000 ms; advancing by them runs the retry, which fails and raises the
        // counter to 4. The delay stops growing at 30 s.
        for (int attempt = 1; attempt <= 6; ++attempt) {
            QTRY_COMPARE_WITH_TIMEOUT(session.gateway->connection().reconnectAttempt(), attempt, 5000);
            QCOMPARE(session.snapshot().status(), LiveStatus::connecting);
            QCOMPARE(session.snapshot().error(),
                     QStringLiteral("Connecting to Ostrel - attempt %1...").arg(attempt));
            QVERIFY(timer.isActive());
            QCOMPARE(timer.remainingTime(), delays[attempt - 1] * 1000);
            // The first delay is also checked at its edge: after 999 ms the retry has not run, and
            // one more millisecond starts it.
            if (attempt == 1) {
                session.clock.advance(999);
                QTest::qWait(50);
                QCOMPARE(session.gateway->connection().reconnectAttempt(), 1);
                session.clock.advance(1);
                continue;
            }
            // Restarted only before the last delay runs out. Any earlier, a previous retry would
            // connect and the counter would not reach 6.
            if (attempt == 6)
                QVERIFY2(_gateway->restart(), qPrintable(_gateway->errorString()));
            session.clock.advance(delays[attempt - 1] * 1000);
        }
        QVERIFY(session.errors().contains(
            QStringLiteral("Unable to reach the Ostrel live gateway. Reconnecting...")));
        // The last retry reaches the restarted gateway.
        QTRY_COMPARE_WITH_TIMEOUT(_gateway->log().count(QLatin1String("Station VE3OBS authenticated from")),
                                  2, 10000);
        // One alert for the whole outage.
        QCOMPARE(session.journalCount("alert:error:sound"), 1);
    }

    void sessionTakenOverOnAnotherDevice() {
        const auto account = signIn(QStringLiteral("W1OST"), QStringLiteral("ostrel-w1ost"));
        QVERIFY(account);
        // This session resumes on device-a, and the password sign-in below comes from device-b.
        // The differing device names make it a takeover.
        GatewaySession first(trustedHost(), account, false, QStringLiteral("device-a"));
        first.connectAs(QStringLiteral("W1OST"), QString(), account->sessionToken(), QStringLiteral("W1OST"),
                        false);
        QTRY_VERIFY_WITH_TIMEOUT(connected(first), 10000);

        GatewaySession second(trustedHost(), std::nullopt, false, QStringLiteral("device-b"));
        second.connectAs(QStringLiteral("W1OST"), QStringLiteral("ostrel-w1ost"), QString(),
                         QStringLiteral("W1OST"), true);
        QTRY_VERIFY_WITH_TIMEOUT(connected(second), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(first.sessionsReplaced.size(), 1, 5000);
        // A takeover is final for the first session: it ends in an error and gives up its token,
        // so it has nothing left to resume with.
        QCOMPARE(first.snapshot().status(), LiveStatus::error);
        QVERIFY(first.gateway->session().sessionToken().isEmpty());
        // Four times the longest back-off of 30 s, so a scheduled retry would have run by now. The
        // first session must not come back and dispute the account.
        first.clock.advance(120'000);
        QTest::qWait(200);
        QCOMPARE(first.snapshot().status(), LiveStatus::error);
        QVERIFY(connected(second));
    }

    void sessionContinuedOnTheSameDevice() {
        const auto account = signIn(QStringLiteral("W1OST"), QStringLiteral("ostrel-w1ost"));
        QVERIFY(account);
        GatewaySession first(trustedHost(), account, false, QStringLiteral("device-a"));
        first.connectAs(QStringLiteral("W1OST"), QString(), account->sessionToken(),
                        QStringLiteral("W1OST-R"), false);
        QTRY_VERIFY_WITH_TIMEOUT(connected(first), 10000);

        // Same account, token and device name as the first session, so the gateway treats it as
        // the same app returning and not as a takeover.
        GatewaySession second(trustedHost(), account, false, QStringLiteral("device-a"));
        second.connectAs(QStringLiteral("W1OST"), QString(), account->sessionToken(),
                         QStringLiteral("W1OST-R"), false);
        QTRY_VERIFY_WITH_TIMEOUT(connected(second), 10000);
        // The older connection ends quietly: offline instead of error, no replacement reported,
        // and the token kept, since the newer session uses the same one.
        QTRY_COMPARE_WITH_TIMEOUT(first.snapshot().status(), LiveStatus::offline, 5000);
        QCOMPARE(first.snapshot().error(), QStringLiteral("Connection continued in the resumed Ostrel app."));
        QVERIFY(first.sessionsReplaced.isEmpty());
        QCOMPARE(first.gateway->session().sessionToken(), account->sessionToken());
    }

    void wrongPasswordIsRefused() {
        GatewaySession session(trustedHost(), std::nullopt);
        session.connectAs(QStringLiteral("K2TALK"), QStringLiteral("not-the-password"), QString(),
                          QStringLiteral("K2TALK"), true);
        // Unlike a lost connection, a refused password is reported through its own callback and is
        // not retried.
        QTRY_COMPARE_WITH_TIMEOUT(session.authenticationFailures.size(), 1, 10000);
        QCOMPARE(session.authenticationFailures.first(),
                 QStringLiteral("Incorrect callsign, e-mail or password."));
        QCOMPARE(session.snapshot().status(), LiveStatus::error);
        QCOMPARE(session.snapshot().error(), QStringLiteral("Incorrect callsign, e-mail or password."));
        // Far beyond every back-off delay, so a retry would have brought a second failure. The
        // stopped timer shows that none is planned either.
        session.clock.advance(120'000);
        QTest::qWait(200);
        QVERIFY(session.authenticationFailures.size() == 1);
        QVERIFY(!session.gateway->connection().reconnectTimer().isActive());
    }

    void unknownCertificateAuthorityIsRefused() {
        // Built from the plain address instead of trustedHost(), with the certificate of an
        // authority the gateway's own certificate does not come from.
        ServiceHost host = ServiceHost::parse(_gateway->httpsUrl());
        host.addCaFile(_gateway->untrustedCaFile());
        GatewaySession session(host, std::nullopt);
        session.connectAs(QStringLiteral("W1OST"), QStringLiteral("ostrel-w1ost"), QString(),
                          QStringLiteral("W1OST"), true);
        // A failed TLS handshake is handled like a gateway out of reach: a retry is scheduled, and
        // no authentication failure is involved.
        QTRY_COMPARE_WITH_TIMEOUT(session.gateway->connection().reconnectAttempt(), 1, 10000);
        QVERIFY(session.errors().contains(
            QStringLiteral("Unable to reach the Ostrel live gateway. Reconnecting...")));
        QVERIFY(!connected(session));
        // The gateway's own log confirms that no sign-in got through.
        QVERIFY(!_gateway->log().contains(QLatin1String("authenticated from")));
    }
};

QTEST_GUILESS_MAIN(TestGatewayProtocol)
#include "tst_gateway_protocol.moc"
