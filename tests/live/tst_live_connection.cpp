/*
 * Exercises the connection part in two ways. Retry delays, the watchdog, pings, latency and the
 * authentication timeout run on a fake clock with no socket, so their limits are checked to the
 * millisecond. Opening, adopting and releasing a socket run against a scripted local gateway or a
 * refusing address and need the real event loop. Generation numbers tie the two together: a timer
 * or an opening socket counts only while its generation is the newest.
 */
#include "app/live/live_connection.h"
#include "app/live/service_host.h"
#include "tests/live/scripted_gateway.h"
#include "tests/support/fake_clock.h"

#include <QSignalSpy>
#include <QTest>

using namespace ostrel;
using namespace ostrel::test;

namespace {
// The test helpers hand out service addresses, while the connection is built with the gateway
// address derived from one.
QUrl gatewayUrl(const QString &serviceUrl) {
    return ServiceHost::parse(serviceUrl).gatewayUrl();
}

// A connection part on the fake clock, not connected anywhere.
struct Fixture {
    // Declared before the connection because members are built in order and destroyed in reverse:
    // the clock must exist first and go last.
    FakeClock clock;
    LiveConnection connection{clock, gatewayUrl(refusingUrl()), QSslConfiguration()};
};
} // namespace

class TestLiveConnection : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void retriesBackOff() {
        Fixture f;
        QSignalSpy due(&f.connection, &LiveConnection::reconnectDue);
        // Delays in seconds for attempts 1 to 6; the repeated 30 shows that the delay stops
        // growing.
        const int delays[] = {1, 2, 5, 10, 30, 30};
        for (int attempt = 1; attempt <= 6; ++attempt) {
            QCOMPARE(f.connection.scheduleReconnect(true), attempt);
            QCOMPARE(f.connection.reconnectAttempt(), attempt);
            QCOMPARE(f.connection.reconnectTimer().interval(), delays[attempt - 1] * 1000);
            // One millisecond short of the delay nothing new may fire. For attempt 3 that is 4999
            // ms with the count still at 2, and the next millisecond makes it 3.
            f.clock.advance(delays[attempt - 1] * 1000 - 1);
            QCOMPARE(due.size(), attempt - 1);
            f.clock.advance(1);
            QCOMPARE(due.size(), attempt);
        }
        // A successful authentication ends the series, so the next loss starts again at attempt 1
        // with one second.
        f.connection.authenticated();
        QCOMPARE(f.connection.scheduleReconnect(true), 1);
        QCOMPARE(f.connection.reconnectTimer().interval(), 1000);
    }

    // Two reports of one loss: only the later timer survives, the count moves twice.
    void aSecondScheduleReplacesTheFirst() {
        Fixture f;
        QSignalSpy due(&f.connection, &LiveConnection::reconnectDue);
        f.connection.scheduleReconnect(true);
        f.clock.advance(500);
        QCOMPARE(f.connection.scheduleReconnect(true), 2);
        // The clock is now at 2000 ms. The first timer would have fired at 1000 ms; the second was
        // set at 500 ms with the two-second delay of attempt 2 and is due at 2500 ms.
        f.clock.advance(1500);
        QCOMPARE(due.size(), 0);
        f.clock.advance(500);
        QCOMPARE(due.size(), 1);
    }

    void noRetry_data() {
        QTest::addColumn<bool>("credentials");
        QTest::addColumn<bool>("manual");
        QTest::addColumn<bool>("connecting");
        // Each row breaks just one condition, so a failing row names the check that was lost.
        QTest::newRow("without credentials") << false << false << false;
        QTest::newRow("after a manual disconnect") << true << true << false;
        QTest::newRow("while connecting") << true << false << true;
    }
    void noRetry() {
        QFETCH(bool, credentials);
        QFETCH(bool, manual);
        QFETCH(bool, connecting);
        Fixture f;
        f.connection.setManualDisconnect(manual);
        if (connecting)
            f.connection.beginAttempt();
        // Zero means that no retry was scheduled, since real attempts count from 1. The refused
        // call must not move the attempt count either, or the next real retry would wait too long.
        QCOMPARE(f.connection.scheduleReconnect(credentials), 0);
        QVERIFY(!f.connection.reconnectTimer().isActive());
        QCOMPARE(f.connection.reconnectAttempt(), 0);
    }

    void watchdog_data() {
        QTest::addColumn<bool>("credentials");
        QTest::addColumn<bool>("manual");
        QTest::addColumn<int>("attemptAgeMs"); // -1: no attempt
        QTest::addColumn<bool>("connected");
        QTest::addColumn<int>("silenceMs"); // -1: nothing ever arrived
        QTest::addColumn<bool>("resumes");
        // Silence of exactly 60 s still counts as lively, and one millisecond more does not. The
        // attempt limit works the other way: at exactly 25 s an attempt is already stale.
        QTest::newRow("lively") << true << false << -1 << true << 60'000 << false;
        QTest::newRow("silent over 60 s") << true << false << -1 << true << 60'001 << true;
        QTest::newRow("nothing received") << true << false << -1 << true << -1 << true;
        // Something arrived just now, yet being disconnected with no attempt under way is enough
        // to resume.
        QTest::newRow("not connected") << true << false << -1 << false << 0 << true;
        QTest::newRow("young attempt") << true << false << 24'999 << false << -1 << false;
        QTest::newRow("stale attempt") << true << false << 25'000 << false << -1 << true;
        QTest::newRow("manual disconnect") << true << true << -1 << false << -1 << false;
        QTest::newRow("no credentials") << false << false << -1 << false << -1 << false;
    }
    void watchdog() {
        QFETCH(bool, credentials);
        QFETCH(bool, manual);
        QFETCH(int, attemptAgeMs);
        QFETCH(bool, connected);
        QFETCH(int, silenceMs);
        QFETCH(bool, resumes);
        Fixture f;
        f.connection.setManualDisconnect(manual);
        // With -1 markInbound is never called, which is how the row for a connection that received
        // nothing is set up.
        if (silenceMs >= 0) {
            f.connection.markInbound();
            f.clock.advance(silenceMs);
        }
        // No row sets both ages. They share one clock, so an attempt's age would also lengthen the
        // silence.
        if (attemptAgeMs >= 0) {
            f.connection.beginAttempt();
            f.connection.markAttemptStarted();
            f.clock.advance(attemptAgeMs);
        }
        QCOMPARE(f.connection.watchdogWantsResume(credentials, connected), resumes);
    }

    void watchdogTicksEvery15s() {
        Fixture f;
        QSignalSpy ticks(&f.connection, &LiveConnection::watchdogTick);
        f.connection.startWatchdog();
        // One step of 45 s has to yield three ticks, so the fake clock must run a repeating timer
        // once for each interval it passes.
        f.clock.advance(45'000);
        QCOMPARE(ticks.size(), 3);
        f.connection.stopWatchdog();
        f.clock.advance(45'000);
        QCOMPARE(ticks.size(), 3);
    }

    void pingsWhileLivelyThenReportsSilence() {
        Fixture f;
        QSignalSpy pings(&f.connection, &LiveConnection::pingDue);
        QSignalSpy silence(&f.connection, &LiveConnection::silenceDetected);
        f.connection.markInbound();
        f.connection.startPings();
        // Nothing is marked as inbound inside the loop, so the silence grows by one interval with
        // each step and is still within the limit after twelve.
        for (int i = 0; i < 12; ++i)
            f.clock.advance(LiveConnection::kPingIntervalMs);
        QCOMPARE(pings.size(), 12);
        // A ping carries the wall clock time of its sending as its id, the same kind of number
        // that latencyFor takes.
        QCOMPARE(pings.last().at(0).toLongLong(), f.clock.nowMs());
        QCOMPARE(silence.size(), 0);
        // The thirteenth interval crosses the silence limit. The report replaces the ping, and the
        // ping timer stops, so the same silence is not reported again at the next interval.
        f.clock.advance(LiveConnection::kPingIntervalMs);
        QCOMPARE(pings.size(), 12);
        QCOMPARE(silence.size(), 1);
        QVERIFY(!f.connection.pingTimer().isActive());
    }

    void latencyOfOwnPingIgnoresWallClockSteps() {
        Fixture f;
        const qint64 id = f.clock.nowMs();
        f.connection.notePingSent(id);
        f.clock.advance(40);
        // By the wall clock the answer would now seem to take 40 - 5000 = -4960 ms. The expected
        // 40 can only come from a time noted at sending that such steps do not touch.
        f.clock.stepWallClock(-5000);
        QCOMPARE(f.connection.latencyFor(id), 40);
        // Anybody else's id can only be read against the wall clock.
        QCOMPARE(f.connection.latencyFor(f.clock.nowMs() - 7), 7);
    }

    void authenticationTimesOutForItsGenerationOnly_data() {
        QTest::addColumn<int>("change"); // 0 none, 1 newer generation, 2 manual disconnect, 3 answered
        QTest::addColumn<int>("timeouts");
        QTest::newRow("unanswered") << 0 << 1;
        QTest::newRow("newer attempt") << 1 << 0;
        QTest::newRow("manual disconnect") << 2 << 0;
        QTest::newRow("answered") << 3 << 0;
    }
    void authenticationTimesOutForItsGenerationOnly() {
        QFETCH(int, change);
        QFETCH(int, timeouts);
        Fixture f;
        QSignalSpy timedOut(&f.connection, &LiveConnection::authenticationTimedOut);
        // The timer is bound to the generation just made current, so calling nextGeneration again
        // below turns it into the timer of an abandoned attempt.
        f.connection.startAuthenticationTimer(f.connection.nextGeneration());
        if (change == 1)
            f.connection.nextGeneration();
        else if (change == 2)
            f.connection.setManualDisconnect(true);
        else if (change == 3)
            f.connection.authenticated();
        f.clock.advance(LiveConnection::kAuthenticationTimeoutMs - 1);
        QCOMPARE(timedOut.size(), 0);
        f.clock.advance(1);
        QCOMPARE(timedOut.size(), timeouts);
    }

    void oneOutageNoticePerOutage() {
        Fixture f;
        QVERIFY(f.connection.takeOutageNotice());
        QVERIFY(!f.connection.takeOutageNotice());
        f.connection.authenticated();
        f.connection.setManualDisconnect(true);
        // Authentication has made a new notice available, but a disconnect the user asked for is
        // no outage. The refusal does not use the notice up: it can be taken once the manual flag
        // is cleared.
        QVERIFY(!f.connection.takeOutageNotice());
        f.connection.setManualDisconnect(false);
        QVERIFY(f.connection.takeOutageNotice());
    }

    void writeNeedsAConnection() {
        Fixture f;
        QCOMPARE(f.connection.write("{}"), LiveConnection::Write::noConnection);
    }

    void openFailsAgainstAClosedPort() {
        Fixture f;
        QString failure;
        QWebSocket *socket = nullptr;
        bool done = false;
        // The lambda keeps its name because a coroutine reaches its captures through the closure
        // object, which therefore has to outlive each suspension. A temporary lambda called on the
        // spot would be gone by then.
        const auto run = [&]() -> QCoro::Task<> {
            socket = co_await f.connection.open(f.connection.nextGeneration(), &failure);
            done = true;
        };
        run();
        // Waits for the flag, not the socket, because a null socket is both the starting value and
        // the expected result.
        QTRY_VERIFY(done);
        QVERIFY(!socket);
        QVERIFY(!failure.isEmpty());
    }

    // An attempt abandoned while its socket opens gives nothing and no failure.
    void openForAnAbandonedGenerationGivesNothing() {
        ScriptedGateway server;
        FakeClock clock;
        LiveConnection connection(clock, gatewayUrl(server.url()), QSslConfiguration());
        QString failure;
        bool done = false;
        QWebSocket *socket = nullptr;
        const auto run = [&]() -> QCoro::Task<> {
            socket = co_await connection.open(connection.nextGeneration(), &failure);
            done = true;
        };
        run();
        // The coroutine starts running inside run(), so the first generation has already been
        // passed to open. This call makes it outdated while the socket is still opening.
        connection.nextGeneration();
        QTRY_VERIFY(done);
        QVERIFY(!socket);
        QVERIFY(failure.isEmpty());
    }

    void adoptedSocketDeliversUntilReleased() {
        ScriptedGateway server;
        FakeClock clock;
        LiveConnection connection(clock, gatewayUrl(server.url()), QSslConfiguration());
        QSignalSpy texts(&connection, &LiveConnection::textReceived);
        QSignalSpy ended(&connection, &LiveConnection::streamEnded);
        QWebSocket *socket = nullptr;
        const int generation = connection.nextGeneration();
        const auto run = [&]() -> QCoro::Task<> { socket = co_await connection.open(generation, nullptr); };
        run();
        // Here success is expected, so a socket that is no longer null is itself the sign that
        // open has finished.
        QTRY_VERIFY(socket);
        connection.adopt(socket, generation);
        QCOMPARE(connection.channel(), socket);
        // Adoption alone already counts as inbound; otherwise the watchdog would take a fresh
        // connection for one that never received anything and resume it.
        QVERIFY(connection.lastInboundAt() > 0);
        // Voice is not held back by Nagle's algorithm.
        auto *transport = socket->findChild<QAbstractSocket *>();
        QVERIFY(transport);
        QCOMPARE(transport->socketOption(QAbstractSocket::LowDelayOption).toInt(), 1);
        QCOMPARE(connection.write(R"({"type":"hello"})"), LiveConnection::Write::written);
        // A written result only says that the text was handed to the socket. Its arrival at the
        // server needs the event loop, hence the retrying checks.
        QTRY_COMPARE(server.connectionCount(), 1);
        QTRY_COMPARE(server.messages(0).size(), 1);

        server.send(0, {{"type", "one"}});
        QTRY_COMPARE(texts.size(), 1);
        // Nothing is delivered for a connection the user left.
        connection.setManualDisconnect(true);
        server.send(0, {{"type", "two"}});
        // An absence cannot be polled for, so a wrong delivery is given 50 ms of real time to show
        // up.
        QTest::qWait(50);
        QCOMPARE(texts.size(), 1);

        // The manual flag is still set here: it holds back texts, but the end of the stream is
        // reported all the same.
        server.socket(0)->close();
        QTRY_COMPARE(ended.size(), 1);
        QVERIFY(connection.release(socket, generation));
        QVERIFY(!connection.channel());
        // The error and the close of one loss: only the first release acts.
        QVERIFY(!connection.release(socket, generation));
    }
};

QTEST_GUILESS_MAIN(TestLiveConnection)
#include "tst_live_connection.moc"
