/*
 * Drives a gateway session against a scripted server and checks how the connection starts,
 * authenticates, measures latency, fails, retries and ends. Two kinds of time are at work: the
 * session's timers follow session.clock, which the tests move by hand, while socket traffic needs
 * the real event loop. So a test advances the clock to make a timer fire, then polls with QTRY_
 * macros or waits with qWait until the messages have travelled. Results are read from the current
 * snapshot, the list of published snapshots, the journal counts and the messages the server
 * received.
 */
#include "tests/live/live_gateway_session.h"
#include "tests/live/scripted_gateway.h"

#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTest>

using namespace ostrel;
using namespace ostrel::test;

namespace {
// Kept at file scope because qInstallMessageHandler takes a plain function, which has no test
// object to store into.
QStringList logLines;

// Nothing is passed on to the previous handler, so while this one is installed Qt messages end up
// in logLines only.
void keepLog(QtMsgType, const QMessageLogContext &, const QString &message) {
    logLines.append(message);
}

// Answers "authenticate" with the given reply.
void answerWith(ScriptedGateway &server, const QJsonObject &reply) {
    // The reply is captured by value because the caller's object may be gone when a message
    // arrives; the server is captured by reference because the handler is stored in that same
    // server. Answering on the index the message came from means a reconnect is authenticated too,
    // without further scripting.
    server.onMessage = [&server, reply](int index, const QJsonObject &message) {
        // Other message types get no answer. Pings therefore go without a pong unless a test sends
        // one, which silenceRestoresTheConnection relies on.
        if (message.value("type").toString() == QLatin1String("authenticate"))
            server.send(index, reply);
    };
}

// Takes a fresh snapshot at each call, so it can be polled inside QTRY_VERIFY.
bool connected(const GatewaySession &session) {
    return session.snapshot().status() == LiveStatus::connected;
}
} // namespace

// Each test builds its own objects on the stack. Where there is a server it is declared before the
// session, both to supply the URL and so that the session is destroyed first, while the server
// still exists.
class TestGatewayConnection : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        // Turns on every level of the Ostrel categories, debug included, so that the search for
        // secrets in the log covers the most detailed lines as well.
        QLoggingCategory::setFilterRules(QStringLiteral("Ostrel.*=true"));
        qInstallMessageHandler(keepLog);
    }
    // Qt Test calls this before each test function and before each data row, so no test sees the
    // log of an earlier one.
    void init() { logLines.clear(); }

    // The order is checked on the raw text because QJsonObject sorts its keys and would lose it.
    // The server has no answer scripted here, so the session stays in the connecting state
    // throughout.
    void authenticateKeepsItsKeyOrder() {
        ScriptedGateway server;
        GatewaySession session(server.url());
        session.connect(QStringLiteral("pw-Secret-42"), QStringLiteral("tok_abc"), true);
        QTRY_VERIFY(!server.raw().isEmpty());

        QStringList keys;
        // Matches a quoted name directly followed by a colon, so it depends on compact JSON
        // without a space before the colon. From "type":"authenticate", it takes type and leaves
        // the value, which has no colon after it.
        static const QRegularExpression key(QStringLiteral("\"([a-z0-9_]+)\":"));
        for (auto it = key.globalMatch(server.raw().first()); it.hasNext();)
            keys.append(it.next().captured(1));
        QCOMPARE(keys, QStringList({"type", "avatar_cache_v1", "avatar_thumbnails_v1", "avatar_cache_known",
                                    "voice_bitrate", "receive_bitrate", "audio_transport_version",
                                    "audio_codecs", "identifier", "password", "station_callsign",
                                    "session_token", "device_id", "takeover_existing_session"}));
        const QJsonObject sent = server.messages(0).first();
        QCOMPARE(sent.value("type").toString(), QStringLiteral("authenticate"));
        // A missing key would also read as an empty array; that the key is really sent is proved
        // by the key list above.
        QCOMPARE(sent.value("avatar_cache_known").toArray(), QJsonArray());
        QCOMPARE(sent.value("voice_bitrate").toInt(), 12000);
        QCOMPARE(sent.value("receive_bitrate").toInt(), 12000);
        QCOMPARE(sent.value("audio_codecs").toArray(), QJsonArray({"pcm"}));
        QCOMPARE(sent.value("password").toString(), QStringLiteral("pw-Secret-42"));
        QCOMPARE(sent.value("station_callsign").toString(), QStringLiteral("N0CALL-L"));
        QCOMPARE(sent.value("device_id").toString(), QStringLiteral("device-7"));
        QCOMPARE(sent.value("takeover_existing_session").toBool(), true);

        QCOMPARE(session.published.first().status(), LiveStatus::connecting);
        QCOMPARE(session.snapshot().status(), LiveStatus::connecting);
        // The password and token were passed to connect, and the password was just seen in the
        // sent message, yet neither may show up in the log. On failure the offending line is
        // printed.
        for (const QString &line : std::as_const(logLines)) {
            QVERIFY2(!line.contains(QLatin1String("pw-Secret-42")), qPrintable(line));
            QVERIFY2(!line.contains(QLatin1String("tok_abc")), qPrintable(line));
        }
    }

    // Follows one successful sign-in: first what the reply puts into the snapshot, then what the
    // client sends to the server in return.
    void authenticatedPublishesTheSession() {
        ScriptedGateway server;
        answerWith(server, authenticatedReply());
        GatewaySession session(server.url());
        session.connect();
        QTRY_VERIFY(connected(session));

        const LiveSnapshot &s = session.snapshot();
        QCOMPARE(s.activeStation(), QStringLiteral("N0CALL-L"));
        QCOMPARE(s.activeCountry(), QStringLiteral("CA"));
        QCOMPARE(s.accountEmail(), QStringLiteral("n0call@example.org"));
        QCOMPARE(s.identities().size(), 2);
        QVERIFY(s.preferencesLoaded());
        QCOMPARE(s.dashboardChannelIds(), QStringList({"chn_1"}));
        QCOMPARE(s.favoriteChannelIds(), QStringList({"chn_2"}));
        QCOMPARE(s.lastChannelIds(), LiveStringMap({{"N0CALL-L", "chn_42"}}));
        const LiveSwitchMap switches{
            {"chat", true}, {"ptt_start", false}, {"ptt_queue", false}, {"rx_end", true}, {"error", false}};
        // The setting is optional, so the expected map is wrapped as well: a value that was never
        // loaded differs from a map whose switches are all false.
        QCOMPARE(s.notificationSettings(), std::optional<LiveSwitchMap>(switches));
        QCOMPARE(s.error(), QString());
        // Agrees with the lastChannelIds entry for the active station: N0CALL-L maps to chn_42.
        QCOMPARE(session.gateway->channelJoin().savedChannelId(), QStringLiteral("chn_42"));

        // Only the presence update is waited for. The audio_quality and avatar_request checks
        // below read at once, so they depend on those messages arriving no later than this one.
        QTRY_COMPARE(server.ofType(0, "presence_update").size(), 1);
        QCOMPARE(server.ofType(0, "audio_quality").first().value("bitrate").toInt(), 12000);
        QCOMPARE(server.ofType(0, "presence_update").first().value("status").toString(),
                 QStringLiteral("available"));
        const auto avatars = server.ofType(0, "avatar_request");
        QCOMPARE(avatars.size(), 2);
        QCOMPARE(avatars.at(0).value("callsign").toString(), QStringLiteral("N0CALL-L"));
        QCOMPARE(avatars.at(1).value("callsign").toString(), QStringLiteral("N0CALL"));
        QCOMPARE(session.journalCount("background.live"), 1);
        // Milliseconds. The ping tests advance the clock in steps of this length, so a new
        // interval means changing them too.
        QCOMPARE(session.gateway->connection().pingTimer().interval(), 5000);
    }

    // Latency is the clock's time at the pong minus the id it carries, and it has no value until
    // the first pong.
    void pingsMeasureLatency() {
        ScriptedGateway server;
        answerWith(server, authenticatedReply());
        GatewaySession session(server.url());
        session.connect();
        QTRY_VERIFY(connected(session));
        QVERIFY(!session.snapshot().latencyMs().has_value());

        session.clock.advance(5000);
        QTRY_COMPARE(server.ofType(0, "ping").size(), 1);
        const QJsonValue id = server.ofType(0, "ping").first().value("id");
        // The ping's id is the sending time in milliseconds. JSON numbers are doubles, hence the
        // conversion back to a whole number before comparing.
        QCOMPARE(qint64(id.toDouble()), session.clock.nowMs());
        // With a ping sent at time t, the pong arrives at t + 40 and carries t, which gives 40.
        session.clock.advance(40);
        server.send(0, {{"type", "pong"}, {"id", id}});
        QTRY_COMPARE(session.snapshot().latencyMs(), std::optional<int>(40));
        // A probe's pong is not a latency sample.
        server.send(0, {{"type", "pong"}, {"id", "ptt-probe:1:1"}});
        // No ping was sent with this id, so the sample comes from the id alone: now - (now - 7) =
        // 7.
        server.send(0, {{"type", "pong"}, {"id", double(session.clock.nowMs() - 7)}});
        QTRY_COMPARE(session.snapshot().latencyMs(), std::optional<int>(7));
    }

    // A session built with the default arguments offers pcm only, so a reply that selects opus
    // does not complete the sign-in. The attempt stays open until the answer timeout ends it.
    void unrequestedOpusIsRefused() {
        ScriptedGateway server;
        QJsonObject reply = authenticatedReply();
        reply.insert("audio_transport", QJsonObject{{"version", 1}, {"codec", "opus"}});
        answerWith(server, reply);
        GatewaySession session(server.url());
        session.connect();
        QTRY_COMPARE(server.ofType(0, "audio_quality").size(), 1);
        // Polling cannot prove that a status does not change, so this leaves time for a late
        // change to connected to show.
        QTest::qWait(50);
        QCOMPARE(session.snapshot().status(), LiveStatus::connecting);

        // Drops what was published so far, leaving only the effects of the timeout to compare.
        session.published.clear();
        // Ten seconds without an accepted answer end the attempt.
        session.clock.advance(10'000);
        // Closing the silent connection is part of the same failure: one retry, after 1 s.
        QTRY_VERIFY(server.socket(0)->state() == QAbstractSocket::UnconnectedState);
        QTest::qWait(50);
        QCOMPARE(session.errors(), QStringList({"The server did not answer. Trying again...",
                                                "Connecting to Ostrel - attempt 1..."}));
        // The full second is still left after the real waits above, as the timer follows the test
        // clock. A second failure for the same loss would have moved on to attempt 2 and its 2 s
        // delay.
        QCOMPARE(session.gateway->connection().reconnectTimer().remainingTime(), 1000);
        QVERIFY(!connected(session));
    }

    // Uses the same reply as unrequestedOpusIsRefused. The third constructor argument makes the
    // session offer opus ahead of pcm, and the reply is then accepted.
    void opusIsOfferedWhenTheWorkerRuns() {
        ScriptedGateway server;
        QJsonObject reply = authenticatedReply();
        reply.insert("audio_transport", QJsonObject{{"version", 1}, {"codec", "opus"}});
        answerWith(server, reply);
        GatewaySession session(server.url(), testAccount(), true);
        session.connect();
        QTRY_VERIFY(connected(session));
        QCOMPARE(server.ofType(0, "authenticate").first().value("audio_codecs").toArray(),
                 QJsonArray({"opus", "pcm"}));
        QCOMPARE(session.gateway->audioCodec(), QStringLiteral("opus"));
    }

    // A connect call during a young attempt starts nothing, while one during an old attempt
    // replaces it. The calls come at 1 s and at 1 + 24 = 25 s after the first.
    void aSecondConnectWaitsForAStaleAttempt() {
        SilentServer server;
        GatewaySession session(server.url());
        session.connect();
        QTRY_COMPARE(server.connectionCount(), 1);
        const int generation = session.gateway->connection().generation();

        session.clock.advance(1000);
        session.connect();
        QTest::qWait(100);
        QCOMPARE(server.connectionCount(), 1);
        QCOMPARE(session.gateway->connection().generation(), generation);

        session.clock.advance(24'000);
        session.connect();
        QTRY_COMPARE(server.connectionCount(), 2);
        // Replacing an attempt raises the generation by two, not one.
        QCOMPARE(session.gateway->connection().generation(), generation + 2);
        // Gives the dropped socket time to report its end, which must not be shown as a failure of
        // the new attempt.
        QTest::qWait(100);
        QVERIFY(!session.errors().contains(
            QStringLiteral("Unable to reach the Ostrel live gateway. Reconnecting...")));
        QCOMPARE(session.snapshot().status(), LiveStatus::connecting);
    }

    // Each refused attempt plans the next with a longer delay, up to 30 s. Attempt 3, for example,
    // reads delays[2] and expects 5 * 1000 = 5000 ms.
    void retriesBackOff() {
        GatewaySession session(refusingUrl());
        session.connect();
        // Seconds. The repeated 30 checks that the delay stops growing.
        const int delays[] = {1, 2, 5, 10, 30, 30};
        for (int attempt = 1; attempt <= 6; ++attempt) {
            // The counter already has its new value while the retry is waiting, so it names the
            // coming attempt. The refusal arrives through the event loop and has to be polled for.
            QTRY_COMPARE(session.gateway->connection().reconnectAttempt(), attempt);
            QCOMPARE(session.snapshot().status(), LiveStatus::connecting);
            QCOMPARE(session.snapshot().error(),
                     QStringLiteral("Connecting to Ostrel - attempt %1...").arg(attempt));
            const ClockTimer &timer = session.gateway->connection().reconnectTimer();
            QVERIFY(timer.isActive());
            QCOMPARE(timer.interval(), delays[attempt - 1] * 1000);
            // Advancing by exactly the interval fires the timer and starts the attempt whose
            // refusal the next round waits for.
            session.clock.advance(timer.interval());
        }
        QVERIFY(session.errors().contains(
            QStringLiteral("Unable to reach the Ostrel live gateway. Reconnecting...")));
        // One alert per outage.
        QCOMPARE(session.journalCount("alert:error:sound"), 1);
    }

    // The session has no account and connect is never called, so nothing may be published, either
    // right after construction or after a minute of clock time.
    void noRetryWithoutCredentials() {
        GatewaySession session(refusingUrl(), std::nullopt);
        QVERIFY(!session.gateway->connection().reconnectTimer().isActive());
        QCOMPARE(session.gateway->connection().reconnectAttempt(), 0);
        QVERIFY(session.published.isEmpty());
        session.clock.advance(60'000); // the watchdog does nothing either
        QVERIFY(session.published.isEmpty());
    }

    // While an attempt is still open, the watchdog must not plan a retry beside it or raise the
    // counter.
    void noRetryWhileConnecting() {
        SilentServer server;
        GatewaySession session(server.url());
        session.connect();
        QTRY_VERIFY(session.gateway->connection().connecting());
        session.clock.advance(15'000); // the watchdog ticks during the attempt
        QVERIFY(!session.gateway->connection().reconnectTimer().isActive());
        QCOMPARE(session.gateway->connection().reconnectAttempt(), 0);
    }

    // A disconnect asked for by the user is final: neither an explicit reconnect call nor two
    // minutes of clock time may open a second connection.
    void noRetryAfterManualDisconnect() {
        ScriptedGateway server;
        answerWith(server, authenticatedReply());
        GatewaySession session(server.url());
        session.connect();
        QTRY_VERIFY(connected(session));
        session.gateway->disconnect();
        // The server may already have let go of its socket, so a null pointer counts as closed and
        // is tested before the state is read.
        QTRY_VERIFY(!server.socket(0) || server.socket(0)->state() == QAbstractSocket::UnconnectedState);
        QVERIFY(session.gateway->connection().manualDisconnect());
        session.gateway->reconnect();
        QVERIFY(!session.gateway->connection().reconnectTimer().isActive());
        session.clock.advance(120'000);
        QTest::qWait(50);
        QCOMPARE(server.connectionCount(), 1);
        QCOMPARE(session.journalCount("background.ended"), 1);
        // The user's disconnect publishes nothing about the connection itself.
        QCOMPARE(session.snapshot().status(), LiveStatus::connected);
    }

    // The test runs once per row, with the value fetched by QFETCH.
    void streamErrorReportsOnce_data() {
        QTest::addColumn<bool>("continuedElsewhere");
        QTest::newRow("live") << false;
        QTest::newRow("after the session continued elsewhere") << true;
    }
    // One loss reported twice, as an error and as an end, must give one message, one retry and one
    // alert. Once the session has continued elsewhere, the same events must give none of these.
    void streamErrorReportsOnce() {
        QFETCH(bool, continuedElsewhere);
        ScriptedGateway server;
        answerWith(server, authenticatedReply());
        GatewaySession session(server.url());
        session.connect();
        QTRY_VERIFY(connected(session));
        if (continuedElsewhere) {
            server.send(0, {{"type", "session_replaced"}, {"same_device", true}});
            QTRY_COMPARE(session.snapshot().status(), LiveStatus::offline);
        }
        // The session may have recorded errors before the loss, so the checks below compare
        // against this list instead of an empty one.
        const QStringList before = session.errors();
        // Qt reports a broken link as an error; the connection then ends as well.
        Q_EMIT session.gateway->connection().channel()->error(QAbstractSocket::NetworkError);
        server.socket(0)->abort();
        QTest::qWait(100);
        // In both rows the gateway lets go of the channel once the connection has ended.
        QVERIFY(!session.gateway->connection().channel());
        const ClockTimer &timer = session.gateway->connection().reconnectTimer();
        if (continuedElsewhere) {
            QCOMPARE(session.errors(), before);
            QCOMPARE(session.snapshot().status(), LiveStatus::offline);
            QVERIFY(!timer.isActive());
            return;
        }
        QCOMPARE(session.errors(), before + QStringList({"Live connection failed. Reconnecting...",
                                                         "Connecting to Ostrel - attempt 1..."}));
        QCOMPARE(session.gateway->connection().reconnectAttempt(), 1);
        QCOMPARE(timer.remainingTime(), 1000);
        QCOMPARE(session.journalCount("alert:error:sound"), 1);
    }

    void serverCloseReconnects_data() {
        QTest::addColumn<bool>("closeFrame");
        QTest::newRow("close frame") << true;
        // A crash or a dropped link: Qt reports RemoteHostClosedError, then the end.
        QTest::newRow("no close frame") << false;
    }
    // Both kinds of loss must look the same to the user: a single interruption message, then one
    // planned retry.
    void serverCloseReconnects() {
        QFETCH(bool, closeFrame);
        ScriptedGateway server;
        answerWith(server, authenticatedReply());
        GatewaySession session(server.url());
        session.connect();
        QTRY_VERIFY(connected(session));
        // Makes published.first() below the first snapshot after the loss, which shows that
        // offline is published before connecting.
        session.published.clear();
        if (closeFrame)
            server.socket(0)->close();
        else
            server.socket(0)->abort();
        QTRY_COMPARE(session.snapshot().error(), QStringLiteral("Connecting to Ostrel - attempt 1..."));
        QTest::qWait(50); // a second report of the same loss would land here
        QCOMPARE(session.errors(), QStringList({"Connection interrupted. Reconnecting...",
                                                "Connecting to Ostrel - attempt 1..."}));
        QCOMPARE(session.published.first().status(), LiveStatus::offline);
        QCOMPARE(session.snapshot().status(), LiveStatus::connecting);
        QCOMPARE(session.gateway->connection().reconnectAttempt(), 1);
        QCOMPARE(session.journalCount("alert:error:sound"), 1);

        // Checks the edge of the 1 s delay: nothing happens at 999 ms, and one more millisecond
        // opens the second connection.
        session.clock.advance(999);
        QTest::qWait(50);
        QCOMPARE(server.connectionCount(), 1);
        session.clock.advance(1);
        QTRY_COMPARE(server.connectionCount(), 2);
        QTRY_VERIFY(connected(session));
        // Success resets the counter, so the next outage starts again with the shortest delay.
        QCOMPARE(session.gateway->connection().reconnectAttempt(), 0);
    }

    // The server never answers a ping. After 12 * 5 s = 60 s of silence the connection is still
    // kept; the next step, at 65 s, replaces it.
    void silenceRestoresTheConnection() {
        ScriptedGateway server;
        answerWith(server, authenticatedReply());
        GatewaySession session(server.url());
        session.connect();
        QTRY_VERIFY(connected(session));
        for (int i = 0; i < 12; ++i)
            session.clock.advance(5000);
        QTest::qWait(50);
        QCOMPARE(server.connectionCount(), 1);
        QCOMPARE(server.ofType(0, "ping").size(), 12);
        QVERIFY(connected(session));

        session.clock.advance(5000);
        // Checked without polling, so the message has to be published during the advance call
        // itself.
        QVERIFY(session.errors().contains(QStringLiteral("Restoring the live connection...")));
        QTRY_COMPARE(server.connectionCount(), 2);
        QTRY_VERIFY(connected(session));
    }

    // A plain resume only pings a working connection and keeps it. With force set, the connection
    // is replaced even though it is live.
    void resumeConnectionPingsALiveConnection() {
        ScriptedGateway server;
        answerWith(server, authenticatedReply());
        GatewaySession session(server.url());
        session.connect();
        QTRY_VERIFY(connected(session));
        session.gateway->resumeConnection();
        QTRY_COMPARE(server.ofType(0, "ping").size(), 1);
        QCOMPARE(server.connectionCount(), 1);

        session.gateway->resumeConnection({.force = true});
        QVERIFY(session.errors().contains(QStringLiteral("Restoring the live connection...")));
        QTRY_COMPARE(server.connectionCount(), 2);
        QTRY_VERIFY(connected(session));
    }

    // Takes the maintenance call through three states: without credentials it does nothing, when
    // connected it sends a ping, and after a loss it reconnects.
    void backgroundMaintenance() {
        ScriptedGateway server;
        answerWith(server, authenticatedReply());
        GatewaySession session(server.url());
        session.gateway->maintainBackgroundConnection(); // no credentials yet: nothing
        QTest::qWait(20);
        QCOMPARE(server.connectionCount(), 0);

        session.connect();
        QTRY_VERIFY(connected(session));
        session.gateway->maintainBackgroundConnection();
        QTRY_COMPARE(server.ofType(0, "ping").size(), 1);

        session.gateway->reconnect(); // connected: nothing to do
        QTest::qWait(20);
        QCOMPARE(server.connectionCount(), 1);

        server.socket(0)->close();
        // A retry is now waiting, but the clock is not advanced, so the second connection must
        // come from the maintenance call below and not from the timer.
        QTRY_COMPARE(session.snapshot().status(), LiveStatus::connecting);
        session.gateway->maintainBackgroundConnection(); // not connected: resumes at once
        QTRY_COMPARE(server.connectionCount(), 2);
        QTRY_VERIFY(connected(session));
    }

    // The mismatch is found before any traffic: the error is there as soon as connect returns, and
    // the server never sees a connection.
    void accountMismatchAtConnect() {
        ScriptedGateway server;
        GatewaySession session(server.url());
        session.connect(QString(), QStringLiteral("tok_other"));
        QCOMPARE(session.snapshot().status(), LiveStatus::error);
        QCOMPARE(session.snapshot().error(),
                 QStringLiteral("Authenticated account identity could not be verified. Sign in again."));
        QTest::qWait(50);
        QCOMPARE(server.connectionCount(), 0);
    }

    // Here the mismatch shows only in the server's reply. It ends the session for good: the
    // failure is reported, storage is closed, the token is cleared and no retry follows.
    void mismatchedAuthenticationEndsTheSession() {
        ScriptedGateway server;
        QJsonObject reply = authenticatedReply();
        // Inserting under an existing key replaces the whole account object, not just its id.
        reply.insert("account", QJsonObject{{"account_id", "acct_99999999"}});
        answerWith(server, reply);
        GatewaySession session(server.url());
        session.connect();
        // The reason reported here differs from the text shown in the snapshot, so both are
        // checked.
        QTRY_COMPARE(session.authenticationFailures,
                     QStringList({"The server account or session did not match."}));
        QCOMPARE(session.snapshot().status(), LiveStatus::error);
        QCOMPARE(session.snapshot().error(),
                 QStringLiteral("Authenticated account identity could not be verified. Sign in again."));
        QCOMPARE(session.journalCount("storage.close"), 1);
        QVERIFY(session.gateway->session().accountClosed());
        QVERIFY(session.gateway->session().sessionToken().isEmpty());
        // Well beyond the longest retry delay of 30 s, so a planned retry would have fired by now.
        session.clock.advance(60'000);
        QCOMPARE(server.connectionCount(), 1);
    }

    // Sending without a connection returns false and leaves the published state untouched.
    void sendNeedsAConnection() {
        GatewaySession session(refusingUrl());
        QVERIFY(!session.gateway->send(LiveMessage{{"type", "ping"}}));
        QVERIFY(session.published.isEmpty());
    }
};

// Runs the tests with a core application, without any GUI. The moc include has to follow the
// class, because Q_OBJECT is used in a source file.
QTEST_GUILESS_MAIN(TestGatewayConnection)
#include "tst_gateway_connection.moc"
