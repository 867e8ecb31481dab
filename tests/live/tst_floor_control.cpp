/*
 * Checks the push-to-talk path from press to release: request, grant or queue, keepalives, lease,
 * time limits and failures. Each test joins a channel on a VoiceSession, presses through the
 * gateway object, plays the server's answers with reply() and then reads the snapshot, the sent
 * messages and the alert counts. What crosses the socket is awaited with QTRY or waitSent, while
 * effects of clock.advance() and of direct calls are mostly checked at once. A reply has to be
 * processed before the fake clock moves on, or it is booked at the wrong time.
 */
#include "tests/live/voice_gateway_session.h"

#include <QLoggingCategory>
#include <QTest>

using namespace ostrel;
using namespace ostrel::test;

namespace {
const QString kInterrupted = QStringLiteral("Transmission interrupted—release PTT and try again.");

// Any state other than "transmitting" turns this acknowledgement into a refusal;
// refusalAndDenialEndThePress uses "idle" for that.
QJsonObject ack(const QString &requestId, const QString &state = QStringLiteral("transmitting")) {
    return {{"type", "ptt_ack"}, {"state", state}, {"ptt_request_id", requestId}};
}
} // namespace

class TestFloorControl : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QLoggingCategory::setFilterRules(QStringLiteral("Ostrel.*.debug=false")); }

    void grantStartsTransmissionAndReleaseStopsIt() {
        VoiceSession s;
        QVERIFY(s.join());
        const QString requestId = s.press();
        QVERIFY(!requestId.isEmpty());
        const QJsonObject start = s.sent("ptt_start").first();
        QCOMPARE(start.value("channel_id").toString(), QStringLiteral("chn_1"));
        QCOMPARE(start.value("ptt_lease").toBool(), true);
        QCOMPARE(start.value("presence_status").toString(), QStringLiteral("available"));
        const int generation = s.gateway->connection().generation();
        // The id joins the connection's generation and a press counter, so the first press on
        // generation 2 would be "2:1". Answers that belong to an older press or connection can
        // thus be told apart.
        QCOMPARE(requestId, QStringLiteral("%1:1").arg(generation));
        // Sending the request is not enough: the state changes only with the server's grant.
        QVERIFY(!s.snapshot().transmitting());

        s.reply({{"type", "ptt_ack"}, {"state", "transmitting"}, {"ptt_request_id", requestId}});
        QTRY_VERIFY(s.snapshot().transmitting());
        QCOMPARE(s.snapshot().recentSpeaker(), QStringLiteral("N0CALL-L"));
        QCOMPARE(s.snapshot().recentSpeakerSourceChannelId(), QStringLiteral("chn_1"));
        QCOMPARE(s.snapshot().pttRemainingSeconds(), 180);
        QTRY_COMPARE(s.platform->captureStartsRequested, 1);
        QCOMPARE(s.alerts("ptt_start"), 1);
        // The first keepalive goes out with the grant, without waiting for a tick, and has only
        // the type and the channel. The one after the first second also carries confirm and the
        // request id.
        QVERIFY(s.waitSent("ptt_keepalive", 1));
        QCOMPARE(s.sent("ptt_keepalive").first(),
                 QJsonObject({{"type", "ptt_keepalive"}, {"channel_id", "chn_1"}}));

        s.clock.advance(1000);
        QVERIFY(s.waitSent("ptt_keepalive", 2));
        QCOMPARE(s.sent("ptt_keepalive").last(), QJsonObject({{"type", "ptt_keepalive"},
                                                              {"channel_id", "chn_1"},
                                                              {"confirm", false},
                                                              {"ptt_request_id", requestId}}));
        QCOMPARE(s.snapshot().pttRemainingSeconds(), 179);

        // A second grant of the same press changes nothing.
        s.reply(ack(requestId));
        // A late queue message for a press that already has the floor must not push it back into
        // the queue.
        s.reply({{"type", "ptt_queued"}, {"ptt_request_id", requestId}});
        QTest::qWait(50);
        QCOMPARE(s.sent("ptt_keepalive").size(), 2);
        QVERIFY(s.snapshot().transmitting());
        QVERIFY(!s.snapshot().queued());

        // Counted before and after the release, so stops that were journalled earlier do not
        // matter.
        const int stopsBefore = s.journalCount("audio.stopCapture");
        s.gateway->stopPtt();
        // No waiting here: the release takes effect locally at once, whether or not the server has
        // seen ptt_stop.
        QVERIFY(!s.snapshot().transmitting());
        QCOMPARE(s.snapshot().pttRemainingSeconds(), 0);
        QVERIFY(s.journalCount("audio.stopCapture") > stopsBefore);
        QVERIFY(s.waitSent("ptt_stop", 1));
        QCOMPARE(s.sent("ptt_stop").first(),
                 QJsonObject({{"type", "ptt_stop"}, {"channel_id", "chn_1"}, {"ptt_request_id", requestId}}));
        // Three more ticks would bring three more keepalives if the timer still ran.
        s.clock.advance(3000);
        QTest::qWait(50);
        QCOMPARE(s.sent("ptt_keepalive").size(), 2);
        QCOMPARE(s.alerts("ptt_failure"), 0);
    }

    void grantWithoutRequestIdAnnouncesPresence() {
        VoiceSession s;
        QVERIFY(s.join());
        QVERIFY(!s.press().isEmpty());
        const qsizetype presence = s.sent("presence_update").size();
        // An acknowledgement without a request id is taken for the current press. Unlike one with
        // an id, it is followed by a separate presence_update.
        s.reply({{"type", "ptt_ack"}, {"state", "transmitting"}});
        QTRY_VERIFY(s.snapshot().transmitting());
        QVERIFY(s.waitSent("presence_update", presence + 1));
    }

    void repliesForAnotherRequestAreIgnored() {
        VoiceSession s;
        QVERIFY(s.join());
        QVERIFY(!s.press().isEmpty());
        s.reply(ack(QStringLiteral("99:99")));
        s.reply({{"type", "ptt_denied"}, {"ptt_request_id", "99:99"}});
        // An ignored message leaves nothing to wait for, so a short real delay gives the wrong
        // reaction time to appear.
        QTest::qWait(50);
        QVERIFY(!s.snapshot().transmitting());
        QCOMPARE(s.alerts("ptt_failure"), 0);
        // The press is still held: a second press is refused.
        s.gateway->startPtt();
        QTest::qWait(20);
        QCOMPARE(s.sent("ptt_start").size(), 1);
    }

    void queuedThenGranted() {
        VoiceSession s;
        QVERIFY(s.join());
        const QString requestId = s.press();
        s.reply({{"type", "ptt_queued"}, {"ptt_request_id", requestId}});
        QTRY_VERIFY(s.snapshot().queued());
        QCOMPARE(s.snapshot().pttQueueReason(), QStringLiteral("Waiting for the channel"));
        QCOMPARE(s.alerts("ptt_queue"), 1);
        // Waiting in the queue is an answer: the 15 s limit no longer applies.
        s.clock.advance(20'000);
        QVERIFY(s.snapshot().queued());
        QVERIFY(s.snapshot().error().isEmpty());

        s.reply(ack(requestId));
        QTRY_VERIFY(s.snapshot().transmitting());
        QVERIFY(!s.snapshot().queued());
        QVERIFY(s.snapshot().pttQueueReason().isEmpty());
        // A total of one start shows that the microphone stayed off while the press was queued.
        QTRY_COMPARE(s.platform->captureStartsRequested, 1);
    }

    void overrideQueuesAndALaterGrantResumes() {
        VoiceSession s;
        QVERIFY(s.join());
        QVERIFY(s.talk());
        const QString requestId = s.sent("ptt_start").first().value("ptt_request_id").toString();
        QTRY_COMPARE(s.platform->captureStartsRequested, 1);
        const int stopsBefore = s.journalCount("audio.stopCapture");

        s.reply({{"type", "ptt_overridden"}, {"station", "K1ABC"}, {"ptt_request_id", requestId}});
        QTRY_VERIFY(s.snapshot().queued());
        QVERIFY(!s.snapshot().transmitting());
        QCOMPARE(s.snapshot().pttQueueReason(),
                 QStringLiteral("Priority override by K1ABC — waiting to resume"));
        QCOMPARE(s.snapshot().txLevel(), 0.0);
        // Losing the floor in mid-transmission sounds the failure alert, although the press lives
        // on in the queue.
        QCOMPARE(s.alerts("ptt_failure"), 1);
        QVERIFY(s.journalCount("audio.stopCapture") > stopsBefore);
        // The keepalive stopped with the transmission.
        const qsizetype keepalives = s.sent("ptt_keepalive").size();
        s.clock.advance(2000);
        QTest::qWait(20);
        QCOMPARE(s.sent("ptt_keepalive").size(), keepalives);

        // The same request id is granted again, so the transmission resumes without a new press.
        // Capture was stopped by the override and has to start a second time, and the keepalives
        // begin again.
        s.reply(ack(requestId));
        QTRY_VERIFY(s.snapshot().transmitting());
        QTRY_COMPARE(s.platform->captureStartsRequested, 2);
        QVERIFY(s.waitSent("ptt_keepalive", keepalives + 1));
    }

    void overrideWithoutStationSaysSo() {
        VoiceSession s;
        QVERIFY(s.join());
        const QString requestId = s.press();
        s.reply({{"type", "ptt_overridden"}, {"ptt_request_id", requestId}});
        QTRY_VERIFY(s.snapshot().queued());
        // With no station in the message, the "by ..." part is left out of the text.
        QCOMPARE(s.snapshot().pttQueueReason(), QStringLiteral("Priority override — waiting to resume"));
        // Not transmitting yet: the queue chime, not the failure alert.
        QCOMPARE(s.alerts("ptt_queue"), 1);
        QCOMPARE(s.alerts("ptt_failure"), 0);
    }

    void refusalAndDenialEndThePress() {
        VoiceSession s;
        QVERIFY(s.join());
        QString requestId = s.press();
        s.reply(ack(requestId, QStringLiteral("idle")));
        QTRY_COMPARE(s.alerts("ptt_failure"), 1);
        QVERIFY(!s.snapshot().transmitting());
        // A refusal only sounds the alert; no error text is shown.
        QVERIFY(s.snapshot().error().isEmpty());

        // The press is over: the next one is accepted.
        requestId = s.press();
        QVERIFY(!requestId.isEmpty());
        // The reason sent with a denial is not shown either: the error stays empty.
        s.reply({{"type", "ptt_denied"}, {"reason", "ignored"}, {"ptt_request_id", requestId}});
        QTRY_COMPARE(s.alerts("ptt_failure"), 2);
        QVERIFY(s.snapshot().error().isEmpty());
        QVERIFY(!s.press().isEmpty());
    }

    void serverTimeLimitWhileTransmitting() {
        VoiceSession s;
        QVERIFY(s.join());
        QVERIFY(s.talk());
        // The message names no request, so it applies to whichever transmission is running.
        s.reply({{"type", "tx_timeout"}});
        QTRY_VERIFY(!s.snapshot().transmitting());
        QVERIFY(s.snapshot().pttTimedOut());
        QCOMPARE(s.snapshot().error(), QStringLiteral("Transmission stopped after the 10-minute limit."));
        QCOMPARE(s.alerts("ptt_failure"), 1);
        // The client still sends ptt_stop, even though the server ended the transmission itself.
        QVERIFY(s.waitSent("ptt_stop", 1));

        // Refused until released once.
        s.gateway->startPtt();
        QTest::qWait(20);
        QCOMPARE(s.sent("ptt_start").size(), 1);
        // The release clears the timed-out state. Without it a control that is still held down
        // would start the next transmission by itself.
        s.gateway->stopPtt();
        QVERIFY(!s.snapshot().pttTimedOut());
        QVERIFY(!s.press().isEmpty());
    }

    void leaseExpiryWhileWaitingUsesItsReason() {
        VoiceSession s;
        QVERIFY(s.join());
        const QString requestId = s.press();
        // Before the grant there is no transmission to time out: the server's reason becomes the
        // error, pttTimedOut stays false and the next press is accepted without a stopPtt() call
        // in between.
        s.reply({{"type", "ptt_lease_expired"}, {"reason", "Lease lost."}, {"ptt_request_id", requestId}});
        QTRY_COMPARE(s.snapshot().error(), QStringLiteral("Lease lost."));
        QVERIFY(!s.snapshot().pttTimedOut());
        QVERIFY(!s.press().isEmpty());
    }

    void leaseConfirmationKeepsTheFloorAlive() {
        VoiceSession s;
        QVERIFY(s.join());
        QVERIFY(s.talk(true));
        const QString requestId = s.sent("ptt_start").first().value("ptt_request_id").toString();
        // One keepalive came with the grant and each second adds another, so there are 1 + second
        // of them. In this mode they ask for a confirmation.
        for (int second = 1; second <= 3; ++second) {
            s.clock.advance(1000);
            QVERIFY(s.waitSent("ptt_keepalive", 1 + second));
            QCOMPARE(s.sent("ptt_keepalive").last().value("confirm").toBool(), true);
        }
        s.reply({{"type", "ptt_lease_ack"},
                 {"ptt_request_id", requestId},
                 {"channel_id", "chn_1"},
                 {"active", true}});
        // An ack for another channel or request does not count.
        s.reply({{"type", "ptt_lease_ack"},
                 {"ptt_request_id", requestId},
                 {"channel_id", "chn_2"},
                 {"active", false}});
        // Both replies have to be handled while the fake clock still stands at 3 s, because the
        // time of the confirmation counts from there.
        QTest::qWait(50);
        for (int second = 1; second <= 3; ++second) {
            s.clock.advance(1000);
            QVERIFY(s.snapshot().transmitting());
        }
        // The lease lasts 4 s from the last confirmation. That came at 3 s, so seconds 4, 5 and 6
        // pass and this step to 7 s ends it.
        s.clock.advance(1000);
        QVERIFY(!s.snapshot().transmitting());
        QCOMPARE(s.snapshot().error(), kInterrupted);
        QCOMPARE(s.alerts("ptt_failure"), 1);

        // Latched until the control is released.
        s.gateway->startPtt();
        QTest::qWait(20);
        QCOMPARE(s.sent("ptt_start").size(), 1);
        s.gateway->stopPtt();
        QVERIFY(!s.press().isEmpty());
    }

    void unconfirmedLeaseEndsAtTheFirstTickAfterFourSeconds() {
        VoiceSession s;
        QVERIFY(s.join());
        QVERIFY(s.talk(true));
        // With no confirmation the lease counts from the grant. The ticks up to 3 s find it valid,
        // and the one at exactly 4000 ms ends it.
        s.clock.advance(3999);
        QVERIFY(s.snapshot().transmitting());
        s.clock.advance(1);
        QVERIFY(!s.snapshot().transmitting());
        QCOMPARE(s.snapshot().error(), kInterrupted);
    }

    void leaseIsTimedOnTheMonotonicClock_data() {
        QTest::addColumn<qint64>("wallStep");
        // A lease of 4 s measured on the wall clock would look expired after a jump of 6 s. After
        // the 60 s step back in the next row it would seem valid for about a minute too long.
        QTest::newRow("time sync sets the clock forward") << qint64(6000);
        QTest::newRow("time sync sets the clock back") << qint64(-60'000);
    }

    // A time sync during a transmission neither ends the floor early nor keeps a lost one.
    void leaseIsTimedOnTheMonotonicClock() {
        QFETCH(qint64, wallStep);
        VoiceSession s;
        QVERIFY(s.join());
        QVERIFY(s.talk(true));
        const QString requestId = s.sent("ptt_start").first().value("ptt_request_id").toString();
        const QJsonObject confirmed{{"type", "ptt_lease_ack"},
                                    {"ptt_request_id", requestId},
                                    {"channel_id", "chn_1"},
                                    {"active", true}};
        s.clock.advance(1000);
        s.reply(confirmed);
        QVERIFY(s.waitSent("ptt_keepalive", 2));
        // The confirmation has to be booked before the wall clock is stepped, so that the step
        // falls inside a running lease.
        QTest::qWait(20);
        s.clock.stepWallClock(wallStep);
        // At seconds 2, 3 and 4 the confirmation is 1, 2 and 3 s old, which is below the limit of
        // 4 s.
        for (int second = 2; second <= 4; ++second) {
            s.clock.advance(1000);
            QVERIFY2(s.snapshot().transmitting(), qPrintable(QString::number(second)));
        }
        // The last confirmation came at 1 s: the tick at 5 s ends the lease.
        s.clock.advance(1000);
        QVERIFY(!s.snapshot().transmitting());
        QCOMPARE(s.snapshot().error(), kInterrupted);
    }

    void negativeLeaseAckInterrupts() {
        VoiceSession s;
        QVERIFY(s.join());
        QVERIFY(s.talk(true));
        const QString requestId = s.sent("ptt_start").first().value("ptt_request_id").toString();
        s.reply({{"type", "ptt_lease_ack"},
                 {"ptt_request_id", requestId},
                 {"channel_id", "chn_1"},
                 {"active", false}});
        // The fake clock does not move here: a negative answer ends the transmission at once
        // instead of letting the lease run out.
        QTRY_VERIFY(!s.snapshot().transmitting());
        QCOMPARE(s.snapshot().error(), kInterrupted);
    }

    void unansweredPressFailsAfterFifteenSeconds() {
        VoiceSession s;
        QVERIFY(s.join());
        QVERIFY(!s.press().isEmpty());
        // One millisecond before the limit nothing may show yet; the next one completes the 15,000
        // ms.
        s.clock.advance(14'999);
        QVERIFY(s.snapshot().error().isEmpty());
        s.clock.advance(1);
        QCOMPARE(s.snapshot().error(),
                 QStringLiteral("The PTT connection did not respond. Please try again."));
        QCOMPARE(s.alerts("ptt_failure"), 1);
        // The request is withdrawn although it was never granted, so the server does not keep it
        // open.
        QVERIFY(s.waitSent("ptt_stop", 1));
    }

    void refusedPermissionEndsThePress() {
        VoiceSession s;
        QVERIFY(s.join());
        s.platform->permission = false;
        s.gateway->startPtt();
        QTRY_COMPARE(
            s.snapshot().error(),
            QStringLiteral("Unable to prepare the microphone. Check microphone permission and audio route."));
        QCOMPARE(s.alerts("ptt_failure"), 1);
        QTest::qWait(20);
        // Permission comes before the request. As the server never heard of this press, there is
        // no ptt_stop to send either.
        QVERIFY(s.sent("ptt_start").isEmpty());
        QVERIFY(s.sent("ptt_stop").isEmpty());

        s.platform->permission = true;
        QVERIFY(!s.press().isEmpty());
        // An accepted press also clears the error of the previous one.
        QVERIFY(s.snapshot().error().isEmpty());
    }

    void captureThatDoesNotStartEndsThePress() {
        VoiceSession s;
        QVERIFY(s.join());
        // Only the start of the capture fails. Permission is still given, so the request goes out
        // and is granted first.
        s.platform->captureStarts = false;
        QVERIFY(!s.press().isEmpty());
        s.reply(ack(s.sent("ptt_start").first().value("ptt_request_id").toString()));
        QTRY_COMPARE(s.snapshot().error(),
                     QStringLiteral("Unable to start the microphone. Check microphone "
                                    "permission and the audio device, then try PTT again."));
        QVERIFY(!s.snapshot().transmitting());
        // The server has already given the floor, so it has to be handed back, or the channel
        // would stay occupied by a silent station.
        QVERIFY(s.waitSent("ptt_stop", 1));
    }

    void capturePlatformStopSetsItsError() {
        VoiceSession s;
        QVERIFY(s.join());
        QVERIFY(s.talk());
        // The test calls the callback that the platform would use. The handler runs inside this
        // call, so the checks below need no waiting.
        s.platform->callbacks.captureStopped();
        QVERIFY(!s.snapshot().transmitting());
        QCOMPARE(s.snapshot().error(),
                 QStringLiteral("Microphone capture stopped. Check the audio device and try PTT again."));
        QCOMPARE(s.alerts("ptt_failure"), 1);
    }

    void localLimitCountsDownAndEnds() {
        VoiceSession s;
        QVERIFY(s.join());
        s.gateway->configurePttTimeout(3);
        QVERIFY(s.talk());
        QCOMPARE(s.snapshot().pttRemainingSeconds(), 3);
        QList<int> shown{s.snapshot().pttRemainingSeconds()};
        for (int i = 0; i < 3; ++i) {
            s.clock.advance(1000);
            // The third tick ends the transmission, so nothing is added for it and the list stops
            // at 1.
            if (s.snapshot().transmitting())
                shown.append(s.snapshot().pttRemainingSeconds());
        }
        QCOMPARE(shown, QList<int>({3, 2, 1}));
        QVERIFY(!s.snapshot().transmitting());
        QVERIFY(s.snapshot().pttTimedOut());
        // The last second and the end of the transmission have to be published together: no
        // snapshot may show an active transmission with 0 seconds left. The as_const keeps the
        // loop from detaching the list.
        for (const LiveSnapshot &published : std::as_const(s.published))
            QVERIFY(!published.transmitting() || published.pttRemainingSeconds() > 0);

        s.gateway->startPtt();
        QTest::qWait(20);
        QCOMPARE(s.sent("ptt_start").size(), 1);
        s.gateway->stopPtt();
        QVERIFY(!s.snapshot().pttTimedOut());
    }

    void timeoutIsClampedToOneToSixHundredSeconds_data() {
        QTest::addColumn<int>("given");
        QTest::addColumn<int>("limit");
        // Values outside the range are moved to the nearest end instead of being refused: 0 and -5
        // become 1, and 900 becomes 600.
        QTest::newRow("zero") << 0 << 1;
        QTest::newRow("negative") << -5 << 1;
        QTest::newRow("in range") << 42 << 42;
        QTest::newRow("nine hundred") << 900 << 600;
    }
    void timeoutIsClampedToOneToSixHundredSeconds() {
        QFETCH(int, given);
        QFETCH(int, limit);
        VoiceSession s;
        QVERIFY(s.join());
        s.gateway->configurePttTimeout(given);
        QVERIFY(s.talk());
        // Right after the grant the countdown shows the full limit, which makes the clamped value
        // visible.
        QCOMPARE(s.snapshot().pttRemainingSeconds(), limit);
    }

    void quietConnectionIsProbedFirst() {
        VoiceSession s;
        QVERIFY(s.join());
        // Only the probe pings are answered here, each with its own id, because the pong has to
        // match the ping that the press is waiting for.
        s.onMessage = [&s](int index, const QJsonObject &message) {
            if (message.value("type").toString() == QLatin1String("ping") &&
                message.value("id").toString().startsWith(QLatin1String("ptt-probe:")))
                s.server.send(index, {{"type", "pong"}, {"id", message.value("id")}});
        };
        // After just over 10 s of silence the press no longer relies on the connection and sends a
        // ping first.
        s.clock.advance(10'001);
        const QString requestId = s.press();
        QVERIFY(!requestId.isEmpty());
        const QList<QJsonObject> pings = s.sent("ping");
        QVERIFY(!pings.isEmpty());
        // The probe carries the id of the press, so a pong can be matched to it.
        QCOMPARE(pings.last().value("id").toString(), QStringLiteral("ptt-probe:") + requestId);
        QCOMPARE(s.server.connectionCount(), 1);
    }

    void unansweredProbeRestoresTheConnectionAndSendsAfterRejoin() {
        VoiceSession s;
        QVERIFY(s.join());
        s.clock.advance(10'001);
        s.gateway->startPtt();
        // The probe has to be on the wire before the clock moves, since the second allowed for its
        // answer starts with it.
        QVERIFY(QTest::qWaitFor(
            [&] {
                for (const QJsonObject &ping : s.sent("ping"))
                    if (ping.value("id").toString().startsWith(QLatin1String("ptt-probe:")))
                        return true;
                return false;
            },
            5000));
        // With no pong after this second, the client gives the connection up and opens another.
        s.clock.advance(1000);
        QTRY_COMPARE(s.server.connectionCount(), 2);
        QTRY_VERIFY(!s.server.ofType(1, "authenticate").isEmpty());
        QTRY_COMPARE(s.snapshot().status(), LiveStatus::connected);
        // Being connected again is not enough. The request names a channel, so it is held back
        // until the server has put the station into it.
        QVERIFY(s.server.ofType(1, "ptt_start").isEmpty());
        // Rejoining the channel lets the waiting press go out.
        QVERIFY(s.serverJoins(QStringLiteral("chn_1"), 1));
        QTRY_COMPARE(s.server.ofType(1, "ptt_start").size(), 1);
        // The request counted above went out on connection 1 and does not appear in s.sent(), so
        // this checks that the lost connection never carried one.
        QVERIFY(s.sent("ptt_start").isEmpty());
    }

    void queueStateIsPublished() {
        VoiceSession s;
        QVERIFY(s.join());
        // Stations are trimmed and put in upper case, and channel ids are trimmed. The entry
        // without a station and the one that is not an object are dropped from both lists, so
        // index 0 still pairs K1ABC with chn_9 and index 1 pairs W2XYZ with chn_1.
        s.reply({{"type", "ptt_queue_state"},
                 {"channel_id", "chn_1"},
                 {"waiting",
                  QJsonArray{QJsonObject{{"station", " k1abc "}, {"source_channel_id", "chn_9 "}},
                             QJsonObject{{"station", ""}, {"source_channel_id", "chn_9"}},
                             QJsonObject{{"station", "w2xyz"}, {"source_channel_id", "chn_1"}}, "not a map"}},
                 {"activity_order", QJsonArray{"station:K1ABC", "channel:chn_1"}}});
        QTRY_COMPARE(s.snapshot().pttQueue(), QStringList({"K1ABC", "W2XYZ"}));
        QCOMPARE(s.snapshot().pttQueueSourceChannelIds(), QStringList({"chn_9", "chn_1"}));
        QCOMPARE(s.snapshot().activityOrder(), QStringList({"station:K1ABC", "channel:chn_1"}));

        s.reply({{"type", "ptt_queue_state"}, {"channel_id", "chn_2"}, {"waiting", QJsonArray()}});
        // A waiting field that is not a list empties the queue. The activity order is missing from
        // this message and keeps its last value.
        s.reply({{"type", "ptt_queue_state"}, {"channel_id", "chn_1"}, {"waiting", "none"}});
        QTRY_VERIFY(s.snapshot().pttQueue().isEmpty());
        QVERIFY(s.snapshot().pttQueueSourceChannelIds().isEmpty());
        QCOMPARE(s.snapshot().activityOrder(), QStringList({"station:K1ABC", "channel:chn_1"}));

        // Outside a channel there is no queue, whatever the message names.
        QVERIFY(s.serverLeaves());
        // Outside a channel the current id is empty, so a missing or empty channel_id must not be
        // taken as a match for it.
        s.reply({{"type", "ptt_queue_state"}, {"waiting", QJsonArray{QJsonObject{{"station", "K1ABC"}}}}});
        s.reply({{"type", "ptt_queue_state"},
                 {"channel_id", ""},
                 {"waiting", QJsonArray{QJsonObject{{"station", "K1ABC"}}}}});
        QTest::qWait(50);
        QVERIFY(s.snapshot().pttQueue().isEmpty());
    }

    void refusedPresses_data() {
        QTest::addColumn<QString>("why");
        QTest::newRow("channel change pending") << "pending";
        QTest::newRow("listen-only") << "listen-only";
        QTest::newRow("manual disconnect") << "disconnected";
    }
    void refusedPresses() {
        QFETCH(QString, why);
        VoiceSession s;
        QVERIFY(s.join());
        if (why == QLatin1String("pending")) {
            s.gateway->joinChannel(QStringLiteral("chn_2"));
            // The press has to come after the change is visible as pending, or it would be an
            // ordinary press in chn_1.
            QTRY_COMPARE(s.snapshot().pendingChannelId(), QStringLiteral("chn_2"));
        } else if (why == QLatin1String("listen-only"))
            s.gateway->toggleListenOnly();
        else
            s.gateway->disconnect();
        s.gateway->startPtt();
        QTest::qWait(30);
        // The refusal comes before the microphone is touched: not even the permission is
        // requested.
        QCOMPARE(s.platform->permissionRequests, 0);
        QVERIFY(s.sent("ptt_start").isEmpty());
    }

    void busyPressBecomesAvailableUnlessTheSpeakerIsOff() {
        VoiceSession s;
        QVERIFY(s.join());
        s.gateway->updatePresence(QStringLiteral("busy"));
        QTRY_COMPARE(s.gateway->presence().presenceStatus(), QStringLiteral("busy"));
        // A level of 0.001 already counts as off. The press is then refused and the status stays
        // busy.
        s.gateway->setAudioLevels(1.0, 0.001);
        s.gateway->startPtt();
        QTest::qWait(30);
        QCOMPARE(s.platform->permissionRequests, 0);
        QCOMPARE(s.gateway->presence().presenceStatus(), QStringLiteral("busy"));

        s.gateway->setAudioLevels(1.0, 0.5);
        const qsizetype updates = s.sent("presence_update").size();
        QVERIFY(!s.press().isEmpty());
        QCOMPARE(s.gateway->presence().presenceStatus(), QStringLiteral("available"));
        // Counting the updates from before the press shows that the change to available travels in
        // ptt_start and not in a message of its own.
        QCOMPARE(s.sent("ptt_start").first().value("presence_status").toString(),
                 QStringLiteral("available"));
        // The press itself carries the new status.
        QCOMPARE(s.sent("presence_update").size(), updates);
    }

    void identificationOnTheAirBlocksPressesAndFrames() {
        VoiceSession s;
        QVERIFY(s.join());
        s.identification->blocking = true;
        s.gateway->startPtt();
        QTest::qWait(30);
        QCOMPARE(s.platform->permissionRequests, 0);

        s.identification->blocking = false;
        QVERIFY(s.talk());
        s.identification->blocking = true;
        // The transmission is running, but frames are dropped while the identification is on the
        // air, and the level shows 0 instead of the frame's volume.
        s.platform->callbacks.microphoneFrame(constantFrame(5000));
        QTest::qWait(30);
        QVERIFY(s.binary.isEmpty());
        QCOMPARE(s.snapshot().txLevel(), 0.0);
        s.identification->blocking = false;
        // Once the identification is over the next frame goes out, with no new press needed. The
        // single binary message also shows that the blocked frame was not kept for later.
        s.platform->callbacks.microphoneFrame(constantFrame(5000));
        QTRY_COMPARE(s.binary.size(), 1);
    }

    void pressOutsideAChannelWaitsForTheSavedOne() {
        VoiceSession s;
        // chn_42 is this station's last channel.
        QVERIFY(s.join(QStringLiteral("chn_42")));
        QVERIFY(s.serverLeaves());
        s.gateway->startPtt();
        // Permission is settled while the station is still outside the channel; only ptt_start
        // waits for the join.
        QTRY_COMPARE(s.platform->permissionRequests, 1);
        QTest::qWait(20);
        QVERIFY(s.sent("ptt_start").isEmpty());
        QVERIFY(s.serverJoins(QStringLiteral("chn_42")));
        QVERIFY(s.waitSent("ptt_start", 1));
        QCOMPARE(s.sent("ptt_start").first().value("channel_id").toString(), QStringLiteral("chn_42"));
    }

    void overlayPressAsksAtOnceAndBehaviourIsKept() {
        VoiceSession s;
        QVERIFY(s.join());
        s.platform->permission = true;
        s.gateway->startPtt({.fromOverlay = true});
        QVERIFY(s.waitSent("ptt_start", 1));
        // The overlay is told of the request before any answer from the server, and by the
        // channel's name, not its id.
        QVERIFY(s.journal->contains(QStringLiteral("overlay:requesting:Worldwide Channel")));
        s.reply(ack(s.sent("ptt_start").first().value("ptt_request_id").toString()));
        QTRY_VERIFY(s.snapshot().transmitting());
        QTRY_COMPARE(s.platform->captureStartsRequested, 1);

        QCOMPARE(s.gateway->loadOverlayPttBehavior(), QStringLiteral("hold"));
        // An unknown behaviour is not handed on: the list below has only hold and toggle.
        s.gateway->setOverlayPttBehavior(QStringLiteral("sticky"));
        s.gateway->setOverlayPttBehavior(QStringLiteral("toggle"));
        QCOMPARE(s.gateway->loadOverlayPttBehavior(), QStringLiteral("toggle"));
        QCOMPARE(s.platform->overlayBehaviors, QStringList({"hold", "toggle", "toggle"}));
        QCOMPARE(s.settings->value("ostrel.overlay.pttBehavior").toString(), QStringLiteral("toggle"));
    }

    void lostConnectionWhileTransmittingInterrupts() {
        VoiceSession s;
        QVERIFY(s.join());
        QVERIFY(s.talk());
        // The server's end is closed without a ptt_stop or any other message, as in a network
        // loss.
        s.server.socket(0)->close();
        QTRY_VERIFY(!s.snapshot().transmitting());
        // The error can be gone again once the client starts to reconnect, so the test searches
        // the published snapshots instead of reading the current one.
        bool interrupted = false;
        for (const LiveSnapshot &published : std::as_const(s.published))
            interrupted = interrupted || published.error() == kInterrupted;
        QVERIFY(interrupted);
        QCOMPARE(s.alerts("ptt_failure"), 1);
    }
};

QTEST_GUILESS_MAIN(TestFloorControl)
#include "tst_floor_control.moc"
