/*
 * Runs a client session against a scripted server in the same process and checks how the session
 * ends, breaks off or retries. Each connection test lets the server answer or push JSON messages,
 * waits in real time for the client to react, and then compares the current snapshot, the list of
 * published snapshots and the journal of service calls. Timeouts and retries run on a fake clock,
 * so they come due when a test advances it, while socket traffic still needs the event loop to
 * turn. For that reason a test first waits for the client to notice an event, then advances the
 * clock, then waits briefly before it counts connections.
 */
#include "tests/live/live_gateway_session.h"
#include "tests/live/scripted_gateway.h"

#include <QTest>

using namespace ostrel;
using namespace ostrel::test;

namespace {
const QString kInterrupted = QStringLiteral("Transmission interrupted—release PTT and try again.");

// A connected session on its own scripted server, which grants every press.
struct ConnectedSession {
    // The session takes its address from the server, so the server must be built first. The
    // message handler is installed before connect(), so the first authenticate message already
    // finds an answer.
    explicit ConnectedSession(const QString &station = QStringLiteral("n0call-l")) : session(server.url()) {
        QJsonObject reply = authenticatedReply();
        QJsonObject network = reply.value("network").toObject();
        network.insert("station", station);
        // value() returned a copy of the network object, so the changed copy has to be put back or
        // the station would be lost.
        reply.insert("network", network);
        // The reply is captured by value because the local ends with the constructor. The handler
        // also keeps `this`, so the object must stay at its address while the server runs.
        server.onMessage = [this, reply](int index, const QJsonObject &message) {
            const QString type = message.value("type").toString();
            if (type == QLatin1String("authenticate"))
                server.send(index, reply);
            else if (type == QLatin1String("ptt_start"))
                server.send(index, {{"type", "ptt_ack"},
                                    {"ptt_request_id", message.value("ptt_request_id")},
                                    {"state", "transmitting"}});
        };
        session.platform->microphone = true;
        session.connect();
    }
    // The constructor only starts the connection. A test has to wait for this before it sends
    // anything on connection 0.
    bool ready() const { return session.snapshot().status() == LiveStatus::connected; }
    // Joins a channel and holds a granted press.
    bool transmit() {
        // Needs a ready connection 0. Returns false if the channel or the granted press does not
        // show up within 5 seconds each.
        server.send(0, {{"type", "channel_joined"}, {"channel", QJsonObject{{"channel_id", "chn_1"}}}});
        if (!QTest::qWaitFor([this] { return session.snapshot().channelId() == QLatin1String("chn_1"); },
                             5000))
            return false;
        // Pressed only once the snapshot shows the channel. The handler above echoes the request
        // id of this press in its acknowledgement.
        session.gateway->startPtt();
        return QTest::qWaitFor([this] { return session.snapshot().transmitting(); }, 5000);
    }

    // Declared before the session, so it is built first and destroyed last; the session never
    // outlives its server.
    ScriptedGateway server;
    GatewaySession session;
};
} // namespace

class TestGatewaySessionEnd : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void sessionReplacedOnAnotherDevice_data() {
        QTest::addColumn<QJsonObject>("message");
        QTest::addColumn<QString>("text");
        QTest::newRow("with text") << QJsonObject{{"type", "session_replaced"},
                                                  {"message", "Signed in elsewhere."}}
                                   << "Signed in elsewhere.";
        // Here same_device is the string "true", not a boolean. The expected result is the one for
        // another device, so a string must not count as a yes.
        QTest::newRow("default text") << QJsonObject{{"type", "session_replaced"}, {"same_device", "true"}}
                                      << "This station identity signed in on another device.";
    }
    // A replaced session is final: the token is dropped, the status is an error, and the
    // connection is marked as manually disconnected so that no retry follows.
    void sessionReplacedOnAnotherDevice() {
        QFETCH(QJsonObject, message);
        QFETCH(QString, text);
        ConnectedSession c;
        QTRY_VERIFY(c.ready());
        c.server.send(0, message);
        QTRY_COMPARE(c.session.sessionsReplaced, QStringList({text}));
        QCOMPARE(c.session.snapshot().status(), LiveStatus::error);
        QCOMPARE(c.session.snapshot().error(), text);
        QVERIFY(c.session.gateway->session().sessionToken().isEmpty());
        QVERIFY(c.session.gateway->connection().manualDisconnect());
        // The check asks for at least one entry, so it does not depend on how often a teardown
        // step is repeated.
        for (const char *entry :
             {"vox.disable", "audio.stopCapture", "audio.resetPlayback", "audio.stopPlayback"})
            QVERIFY2(c.session.journalCount(entry) >= 1, entry);

        // The server then drops the connection without a close frame: nothing changes, nothing reconnects.
        c.server.socket(0)->abort();
        // The client must have noticed the loss before the clock moves. Otherwise a retry timer
        // might be set only after the advance, and the count below would prove nothing.
        QTRY_VERIFY(!c.session.gateway->connection().channel());
        // Two minutes is far beyond the first retry, which gatewayErrorRetries sees after 1000 ms.
        // The short real wait gives a wrongly opened socket time to reach the server.
        c.session.clock.advance(120'000);
        QTest::qWait(50);
        QCOMPARE(c.server.connectionCount(), 1);
        QCOMPARE(c.session.snapshot().status(), LiveStatus::error);
        QCOMPARE(c.session.snapshot().error(), text);
    }

    // With a boolean true the session ends as offline instead of as an error, and the token is
    // kept. The replacement callback is not called either.
    void sessionContinuedOnThisDevice() {
        ConnectedSession c;
        QTRY_VERIFY(c.ready());
        // The message text is sent to show that it is not used: the notice below is a fixed one.
        c.server.send(0, {{"type", "session_replaced"}, {"same_device", true}, {"message", "ignored"}});
        QTRY_COMPARE(c.session.snapshot().status(), LiveStatus::offline);
        const QString continued = QStringLiteral("Connection continued in the resumed Ostrel app.");
        QCOMPARE(c.session.snapshot().error(), continued);
        QVERIFY(c.session.sessionsReplaced.isEmpty());
        QCOMPARE(c.session.gateway->session().sessionToken(), QStringLiteral("tok_abc"));
        QVERIFY(!c.session.gateway->connection().pingTimer().isActive());

        // A drop without a close frame afterwards keeps the notice and does not reconnect.
        c.server.socket(0)->abort();
        QTRY_VERIFY(!c.session.gateway->connection().channel());
        c.session.clock.advance(120'000);
        QTest::qWait(50);
        QCOMPARE(c.server.connectionCount(), 1);
        QCOMPARE(c.session.snapshot().status(), LiveStatus::offline);
        QCOMPARE(c.session.snapshot().error(), continued);
        QCOMPARE(c.session.journalCount("alert:error:sound"), 0);
    }

    // Uses its own server, since ConnectedSession would accept the sign-in. The refusal carries no
    // message, so the default text is expected both in the callback and in the snapshot.
    void authErrorGoesBackToSignIn() {
        ScriptedGateway server;
        server.onMessage = [&server](int index, const QJsonObject &) {
            server.send(index, {{"type", "auth_error"}});
        };
        GatewaySession session(server.url());
        session.connect();
        QTRY_COMPARE(session.authenticationFailures, QStringList({"Sign in failed."}));
        QCOMPARE(session.snapshot().status(), LiveStatus::error);
        QCOMPARE(session.snapshot().error(), QStringLiteral("Sign in failed."));
        QVERIFY(session.gateway->session().sessionToken().isEmpty());
        QVERIFY(!session.gateway->connection().connecting());
        // A refused sign-in must not be retried: after a minute of fake time the server has still
        // seen one connection.
        session.clock.advance(60'000);
        QTest::qWait(50);
        QCOMPARE(server.connectionCount(), 1);
    }

    void gatewayErrorRetries_data() {
        QTest::addColumn<QJsonObject>("message");
        QTest::addColumn<QString>("text");
        QTest::newRow("with text") << QJsonObject{{"type", "gateway_error"}, {"message", "Database down."}}
                                   << "Database down.";
        QTest::newRow("default text") << QJsonObject{{"type", "gateway_error"}} << "Live connection failed.";
    }
    // Unlike auth_error, a gateway_error in answer to the sign-in leads to another attempt.
    void gatewayErrorRetries() {
        QFETCH(QJsonObject, message);
        QFETCH(QString, text);
        ScriptedGateway server;
        server.onMessage = [&server, message](int index, const QJsonObject &received) {
            if (received.value("type").toString() == QLatin1String("authenticate"))
                server.send(index, message);
        };
        GatewaySession session(server.url());
        session.connect();
        // The retry notice replaces the gateway's own text in the current snapshot, so that text
        // is looked up in the collected errors instead.
        QTRY_COMPARE(session.snapshot().error(), QStringLiteral("Connecting to Ostrel - attempt 1..."));
        QVERIFY(session.errors().contains(text));
        QCOMPARE(session.journalCount("alert:error:sound"), 1);
        // The retry closes the old connection and opens a new one.
        session.clock.advance(1000);
        QTRY_COMPARE(server.connectionCount(), 2);
        QTRY_VERIFY(server.socket(0)->state() == QAbstractSocket::UnconnectedState);
    }

    void transmitCountdownStopsAtOne() {
        ConnectedSession c;
        GatewaySession &session = c.session;
        QTRY_VERIFY(c.ready());
        // Set before the press, so that this press already counts down from 3.
        session.gateway->configurePttTimeout(3);
        QVERIFY(c.transmit());
        for (int i = 0; i < 3; ++i)
            session.clock.advance(1000);
        QList<int> shown;
        for (const auto &snapshot : std::as_const(session.published)) {
            // Several snapshots can carry the same second, so repeats in a row are dropped: 3, 3,
            // 2, 1 becomes 3, 2, 1. Snapshots without transmission are skipped, and a 0 shown
            // while still transmitting would make the comparison fail.
            if (snapshot.transmitting() &&
                (shown.isEmpty() || shown.last() != snapshot.pttRemainingSeconds()))
                shown.append(snapshot.pttRemainingSeconds());
        }
        QCOMPARE(shown, QList<int>({3, 2, 1}));
        QVERIFY(!session.snapshot().transmitting());
        QVERIFY(session.snapshot().pttTimedOut());
        QCOMPARE(session.snapshot().pttRemainingSeconds(), 0);
        // Time alone does not clear the timeout flag.
        session.clock.advance(5000);
        QVERIFY(session.snapshot().pttTimedOut());
    }

    void pttTimeoutIsClamped() {
        ConnectedSession c;
        GatewaySession &session = c.session;
        QTRY_VERIFY(c.ready());
        // A timeout of 0 is raised to 1 second, so the press starts with 1 remaining and ends
        // after a single step of 1000 ms.
        session.gateway->configurePttTimeout(0);
        QVERIFY(c.transmit());
        QCOMPARE(session.snapshot().pttRemainingSeconds(), 1);
        session.clock.advance(1000);
        QVERIFY(session.snapshot().pttTimedOut());
    }

    void losingTheConnectionInterruptsOnce() {
        ConnectedSession c;
        QTRY_VERIFY(c.ready());
        QVERIFY(c.transmit());
        // Drops the snapshots of the granted press, so everything in the list from here on was
        // published after it and must not show transmission.
        c.session.published.clear();
        c.server.socket(0)->close();
        // The retry notice comes after the interruption text and overwrites it. That is why the
        // text is counted in the published list and not read from the current snapshot.
        QTRY_COMPARE(c.session.snapshot().error(), QStringLiteral("Connecting to Ostrel - attempt 1..."));
        int interrupted = 0;
        for (const auto &snapshot : std::as_const(c.session.published)) {
            interrupted += snapshot.error() == kInterrupted ? 1 : 0;
            QVERIFY(!snapshot.transmitting());
        }
        QCOMPARE(interrupted, 1);
        QCOMPARE(c.session.journalCount("alert:ptt_failure:sound"), 1);
        // Transmitting at the moment of loss: the outage alert stays silent.
        QCOMPARE(c.session.journalCount("alert:error:sound"), 0);
    }

    void manualDisconnectDoesNotInterrupt() {
        ConnectedSession c;
        QTRY_VERIFY(c.ready());
        QVERIFY(c.transmit());
        c.session.published.clear();
        c.session.gateway->disconnect();
        QTRY_VERIFY(!c.session.gateway->connection().channel());
        // Without this check the loop below would also pass on an empty list.
        QVERIFY(!c.session.published.isEmpty());
        for (const auto &snapshot : std::as_const(c.session.published))
            QVERIFY(snapshot.error() != kInterrupted);
        QVERIFY(!c.session.snapshot().transmitting());
    }

    void listenOnlyFollowsTheToggle_data() {
        QTest::addColumn<QString>("station");
        QTest::addColumn<bool>("toggles");
        QTest::newRow("link") << "N0CALL-L" << true;
        QTest::newRow("repeater, lower case") << "n0call-r" << true;
        // The suffix must match to the end: "-LX" begins like "-L" but does not qualify. The lower
        // case row shows that case does not matter.
        QTest::newRow("-LX") << "N0CALL-LX" << false;
        QTest::newRow("personal") << "N0CALL" << false;
    }
    void listenOnlyFollowsTheToggle() {
        QFETCH(QString, station);
        QFETCH(bool, toggles);
        ConnectedSession c(station);
        GatewaySession &session = c.session;
        QTRY_VERIFY(c.ready());
        QCOMPARE(session.snapshot().activeStation(), station.toUpper());
        QVERIFY(!session.snapshot().listenOnly());
        session.gateway->toggleListenOnly();
        // The first call switches listen-only on for a qualifying station and changes nothing for
        // the others. The second call leads back to false in every row.
        QCOMPARE(session.snapshot().listenOnly(), toggles);
        session.gateway->toggleListenOnly();
        QVERIFY(!session.snapshot().listenOnly());
    }

    void everyUpdateIsPublished() {
        GatewaySession session(refusingUrl());
        // Clearing a search that never ran publishes an unchanged snapshot, twice.
        session.gateway->searchUsers(QString());
        session.gateway->searchUsers(QString());
        // Equal snapshots are not merged: two calls give two entries.
        QCOMPARE(session.published.size(), 2);
        QCOMPARE(session.published.first(), LiveSnapshot());
    }

    void overlayHearsStateChangesOnly() {
        ConnectedSession c;
        GatewaySession &session = c.session;
        QTRY_VERIFY(c.ready());
        // A channel without a name is shown as the worldwide one: the overlay text stays.
        c.server.send(0, {{"type", "channel_joined"}, {"channel", QJsonObject{{"channel_id", "chn_1"}}}});
        QTRY_COMPARE(session.snapshot().channelId(), QStringLiteral("chn_1"));
        // This changes the snapshot's error but not what the overlay shows, so the idle entry must
        // still be counted once below.
        c.server.send(0, {{"type", "error"}, {"message", "x"}});
        QTRY_COMPARE(session.snapshot().error(), QStringLiteral("x"));
        c.server.send(0, {{"type", "ptt_state"}, {"station", "K2TALK"}, {"active", true}});
        QTRY_VERIFY(session.snapshot().receiving());
        QCOMPARE(session.journalCount("overlay:idle:Worldwide Channel"), 1);
        QCOMPARE(session.journalCount("overlay:receiving:K2TALK"), 1);
    }

    void disposeTwiceTearsDownOnce() {
        ConnectedSession c;
        QTRY_VERIFY(c.ready());
        QFuture<void> first = c.session.gateway->dispose();
        // Called before the event loop has run again, so it overlaps the first call. Both futures
        // must finish, yet each service is closed once.
        QFuture<void> second = c.session.gateway->dispose();
        QTRY_VERIFY(first.isFinished());
        QVERIFY(second.isFinished());
        for (const char *entry :
             {"vox.dispose", "identification.dispose", "platform.dispose", "storage.close"})
            QCOMPARE(c.session.journalCount(entry), 1);
        QTRY_VERIFY(c.server.socket(0)->state() == QAbstractSocket::UnconnectedState);
        QVERIFY(c.session.gateway->session().accountClosed());

        // After disposal the account is closed, so connect() reports an error at once and opens no
        // socket. The one connection counted below is the earlier one.
        c.session.connect();
        QCOMPARE(c.session.snapshot().error(),
                 QStringLiteral("Authenticated account identity could not be verified. Sign in again."));
        c.session.clock.advance(120'000);
        QTest::qWait(50);
        QCOMPARE(c.server.connectionCount(), 1);
    }

    void stopAccountPersistenceClosesTheStores() {
        GatewaySession session(refusingUrl());
        QFuture<void> stopped = session.gateway->stopAccountPersistence();
        QTRY_VERIFY(stopped.isFinished());
        QCOMPARE(session.journalCount("storage.close"), 1);
        QCOMPARE(session.journalCount("vox.disable"), 1);
        QVERIFY(session.gateway->session().accountClosed());
    }
};

// A core application is enough: the sockets need an event loop but no display. The include below
// is needed because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestGatewaySessionEnd)
#include "tst_gateway_session_end.moc"
