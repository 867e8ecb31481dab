/*
 * Tests the push-to-talk state machine against a host that stands in for the gateway. A press goes
 * from the floor through the host as a message, the test plays the server by calling the reply
 * handlers, and the floor answers with snapshots, messages and side effects that the host records.
 * Time comes from a fake clock, while the connection probe also needs the event loop. Snapshots
 * must go through publish, since that is where the countdown limit is applied and a waiting
 * request gets its chance to leave.
 */
#include "app/live/live_floor_control.h"
#include "tests/support/fake_clock.h"

#include <QJsonArray>
#include <QLoggingCategory>
#include <QTest>

using namespace ostrel;

namespace {
const QString kInterrupted = QStringLiteral("Transmission interrupted—release PTT and try again.");

// The gateway as floor control sees it: publications keep the countdown and
// let a waiting request go out, as the gateway's own publication does.
class FloorHost : public LiveFloorHost {
public:
    // Filled in by Fixture after both objects exist, because the floor needs the host to be built.
    // It has to be set before the first publish, which uses it unchecked.
    LiveFloorControl *floor = nullptr;
    LiveSnapshot current = LiveSnapshot().copyWith(
        {.status = LiveStatus::connected, .channelId = QStringLiteral("chn_1"), .activeStation = "N0CALL-L"});
    // Messages the floor managed to send, in order. The side effects it asked for are kept apart
    // in events, as short strings the tests can count.
    QList<QJsonObject> sent;
    QStringList events;
    bool sendWorks = true;
    bool permission = true;
    bool captureStarts = true;
    bool open = true;
    bool manual = false;
    // Answers both sessionEnded and disposed, so setting it puts the host in both states at once.
    bool ended = false;
    bool blocks = false;
    qint64 inboundAt = 0;
    QString presence = QStringLiteral("available");
    bool speakerOn = true;
    // First half of each request id: with 3 here, the first press of a test is always 3:1.
    int generation = 3;
    Clock *clock = nullptr;

    const LiveSnapshot &snapshot() const override { return current; }
    void publish(LiveSnapshot next) override {
        // The floor sees the old and the new snapshot together and may change the new one before
        // it is stored.
        next = floor->applyTransmitLimit(current, std::move(next));
        // Stored before the waiting request is tried, so that snapshot() already gives the new
        // channel when the floor asks for it.
        current = next;
        floor->sendRequestedPtt();
    }
    bool send(const LiveMessage &message) override {
        // A failed send leaves no trace in the list and is reported to the floor only through the
        // result.
        if (sendWorks)
            sent.append(message.toObject());
        return sendWorks;
    }
    int connectionGeneration() const override { return generation; }
    bool connectionOpen() const override { return open; }
    qint64 lastInboundAt() const override { return inboundAt; }
    bool manuallyDisconnected() const override { return manual; }
    void resumeConnection(bool force) override { events.append(force ? "resume:force" : "resume"); }
    bool sessionEnded() const override { return ended; }
    bool disposed() const override { return ended; }
    QString savedChannelId() const override { return QStringLiteral("chn_saved"); }
    QString presenceStatus() const override { return presence; }
    // With the speaker off the user stays busy and the press is refused. Otherwise presence
    // changes before the request is built, which is why ptt_start can say available.
    bool leaveBusyToTalk() override {
        if (!speakerOn)
            return false;
        presence = QStringLiteral("available");
        return true;
    }
    // Finishes without suspending, so whoever awaits it carries on at once and a test can check
    // the result right after the call. The same holds for startCapture.
    QCoro::Task<bool> requestPermission() override { co_return permission; }
    QCoro::Task<bool> startCapture() override {
        events.append("capture.start");
        co_return captureStarts;
    }
    void stopCaptureUnlessVox() override { events.append("capture.stop"); }
    void playFailureAlert() override { events.append("alert:ptt_failure"); }
    void notify(const QString &kind) override { events.append("notify:" + kind); }
    bool identificationBlocks() const override { return blocks; }
    void pauseVoiceHistory() override { events.append("history.pause"); }
    void holdOffVox() override { events.append("vox.holdOff"); }
    void transmitGranted() override { events.append("transmit.granted"); }
    void transmitStreamEnded() override { events.append("transmit.streamEnded"); }
    void transmitLevelStopped() override { events.append("transmit.levelStopped"); }

    // Keeps the order of sending, so first() and last() give the earliest and the latest message
    // of a type.
    QList<QJsonObject> ofType(const QString &type) const {
        QList<QJsonObject> out;
        for (const QJsonObject &message : sent)
            if (message.value("type").toString() == type)
                out.append(message);
        return out;
    }
};

struct Fixture {
    FakeClock clock;
    FloorHost host;
    // Has to come after the clock and the host, since members are built in the order of
    // declaration and the floor is constructed from both.
    LiveFloorControl floor{host, clock};
    Fixture() {
        host.floor = &floor;
        host.clock = &clock;
        // Makes the connection look as if it had just been heard from, so a press asks for the
        // floor directly. Tests that want the probe first move the clock past the silence limit.
        host.inboundAt = clock.monotonicMs();
    }
    // Presses and has the server grant; the request id.
    QString talk(bool leaseConfirmation = false) {
        floor.startPtt();
        // A refused press has no id; the fallback then gives an empty one and does not read an
        // empty optional.
        const QString requestId = floor.pttRequestId().value_or(QString());
        floor.handlePttAck({{"type", "ptt_ack"},
                            {"state", "transmitting"},
                            {"lease_confirmation", leaseConfirmation},
                            {"ptt_request_id", requestId}});
        return requestId;
    }
};
} // namespace

class TestLiveFloorControl : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QLoggingCategory::setFilterRules(QStringLiteral("Ostrel.*=false")); }

    void pressAsksWithGenerationAndCounterAndReleaseStops() {
        Fixture f;
        f.floor.startPtt();
        // The connection generation and the press counter joined by a colon. Replies are matched
        // to the press by this id.
        QCOMPARE(f.floor.pttRequestId(), std::optional<QString>(QStringLiteral("3:1")));
        // Compares the whole list, so a second request or an extra field fails the test as surely
        // as a wrong value.
        QCOMPARE(f.host.ofType("ptt_start"), QList<QJsonObject>({{{"type", "ptt_start"},
                                                                  {"channel_id", "chn_1"},
                                                                  {"ptt_lease", true},
                                                                  {"ptt_request_id", "3:1"},
                                                                  {"presence_status", "available"}}}));
        QVERIFY(f.floor.pttTiming(LiveFloorControl::PttStage::requestSent).has_value());

        f.floor.stopPtt();
        QVERIFY(!f.floor.pttHeld());
        QVERIFY(!f.floor.pttRequestId());
        QCOMPARE(f.host.ofType("ptt_stop").size(), 1);

        // The counter is never reset; the generation is the connection's at the press.
        f.host.generation = 4;
        f.floor.startPtt();
        QCOMPARE(f.floor.pttRequestId(), std::optional<QString>(QStringLiteral("4:2")));
    }

    void refusedPresses_data() {
        QTest::addColumn<QString>("why");
        QTest::newRow("timed out") << "timedOut";
        QTest::newRow("identification") << "identification";
        QTest::newRow("listen-only") << "listenOnly";
        QTest::newRow("session ended") << "ended";
        QTest::newRow("manual disconnect") << "manual";
        QTest::newRow("channel change pending") << "pending";
        QTest::newRow("busy with the speaker off") << "busy";
        QTest::newRow("already transmitting") << "transmitting";
    }
    void refusedPresses() {
        // The row text picks the branch below. Text that matches no branch ends in the last one
        // and runs as already transmitting, so a new row needs its own branch.
        QFETCH(QString, why);
        Fixture f;
        if (why == "timedOut")
            f.host.current = f.host.current.copyWith({.pttTimedOut = true});
        else if (why == "identification")
            f.host.blocks = true;
        else if (why == "listenOnly")
            f.host.current = f.host.current.copyWith({.listenOnly = true});
        else if (why == "ended")
            f.host.ended = true;
        else if (why == "manual")
            f.host.manual = true;
        else if (why == "pending")
            f.host.current = f.host.current.copyWith({.pendingChannelId = QStringLiteral("chn_2")});
        else if (why == "busy") {
            // Being busy alone does not refuse a press. It takes the speaker being off as well,
            // which makes leaveBusyToTalk return false.
            f.host.presence = QStringLiteral("busy");
            f.host.speakerOn = false;
        } else
            f.host.current = f.host.current.copyWith({.transmitting = true});
        f.floor.startPtt();
        QVERIFY(!f.floor.pttHeld());
        QVERIFY(!f.floor.pttRequestId());
        // Nothing at all may go out, neither a request nor a probe.
        QVERIFY(f.host.sent.isEmpty());
    }

    void busyPressWithTheSpeakerOnBecomesAvailable() {
        Fixture f;
        f.host.presence = QStringLiteral("busy");
        f.floor.startPtt();
        QCOMPARE(f.host.ofType("ptt_start").first().value("presence_status").toString(), "available");
    }

    void pressOutsideAChannelWaitsForTheSavedChannel() {
        Fixture f;
        f.host.current = f.host.current.copyWith({.channelId = QString()});
        f.floor.startPtt();
        // With no current channel the press is held for the saved one, and the request waits until
        // that channel is joined.
        QCOMPARE(f.floor.pttChannelId(), QStringLiteral("chn_saved"));
        QVERIFY(f.host.ofType("ptt_start").isEmpty());
        // Goes through publish and does not just set current, because publish is what makes the
        // floor try the waiting request again.
        f.host.publish(f.host.current.copyWith({.channelId = QStringLiteral("chn_saved")}));
        QCOMPARE(f.host.ofType("ptt_start").size(), 1);
    }

    void grantKeepsTheLeaseAndCountsDown() {
        Fixture f;
        f.floor.configurePttTimeout(3);
        const QString requestId = f.talk();
        QVERIFY(f.host.current.transmitting());
        QCOMPARE(f.host.current.pttRemainingSeconds(), 3);
        QCOMPARE(f.host.current.recentSpeaker(), QStringLiteral("N0CALL-L"));
        QVERIFY(f.host.events.contains("transmit.granted"));
        QVERIFY(f.host.events.contains("notify:ptt_start"));
        // The first keepalive names only the channel. The last one, checked further down, also
        // carries the request id.
        QCOMPARE(f.host.ofType("ptt_keepalive").first(),
                 QJsonObject({{"type", "ptt_keepalive"}, {"channel_id", "chn_1"}}));

        QList<int> shown;
        for (int second = 0; second < 3; ++second) {
            f.clock.advance(1000);
            // Read after each full second of a three-second limit: 2, 1, and then 0, which is the
            // state left once the limit has ended the transmission.
            shown.append(f.host.current.pttRemainingSeconds());
        }
        // The count stops at 1; the limit ends the transmission.
        QCOMPARE(shown, QList<int>({2, 1, 0}));
        QVERIFY(!f.host.current.transmitting());
        QVERIFY(f.host.current.pttTimedOut());
        QVERIFY(f.host.ofType("ptt_keepalive").size() >= 3);
        QCOMPARE(f.host.ofType("ptt_keepalive").last().value("ptt_request_id").toString(), requestId);
        // Timed out: no press until a release.
        f.floor.startPtt();
        QVERIFY(!f.floor.pttHeld());
    }

    void configurePttTimeoutClamps_data() {
        QTest::addColumn<int>("given");
        QTest::addColumn<int>("kept");
        // The timeout is held between 1 and 600 seconds: 0 is raised to 1, 900 is cut to 600, and
        // 42 stays as given.
        QTest::newRow("zero") << 0 << 1;
        QTest::newRow("inside") << 42 << 42;
        QTest::newRow("above") << 900 << 600;
    }
    void configurePttTimeoutClamps() {
        QFETCH(int, given);
        QFETCH(int, kept);
        Fixture f;
        f.floor.configurePttTimeout(given);
        QCOMPARE(f.floor.pttTimeoutSeconds(), kept);
    }

    void unconfirmedLeaseInterruptsAndLatches() {
        Fixture f;
        // Passing true makes the grant announce lease confirmations, so from here on the server
        // has to keep confirming that the lease is active.
        const QString requestId = f.talk(true);
        f.clock.advance(3000);
        f.floor.handlePttLeaseAck({{"type", "ptt_lease_ack"},
                                   {"ptt_request_id", requestId},
                                   {"channel_id", "chn_1"},
                                   {"active", true}});
        // This is six seconds after the grant but only three after the lease ack, and the
        // transmission must still run. One more second without another ack has to end it.
        f.clock.advance(3000);
        QVERIFY(f.host.current.transmitting());
        f.clock.advance(1000);
        QVERIFY(!f.host.current.transmitting());
        QCOMPARE(f.host.current.error(), kInterrupted);
        QVERIFY(f.floor.pttInterrupted());
        QCOMPARE(f.host.events.count("alert:ptt_failure"), 1);

        f.floor.startPtt();
        QVERIFY(!f.floor.pttHeld());
        // Nothing is held any more, yet the release matters: it clears the interrupted state that
        // made the press above fail. Without it a key still held down could start a new
        // transmission by itself.
        f.floor.stopPtt();
        QVERIFY(!f.floor.pttInterrupted());
        f.floor.startPtt();
        QVERIFY(f.floor.pttHeld());
    }

    void repliesMatchTheHeldPress_data() {
        QTest::addColumn<QJsonValue>("requestId");
        QTest::addColumn<bool>("matches");
        QTest::newRow("same id") << QJsonValue("3:1") << true;
        QTest::newRow("no id") << QJsonValue() << true;
        QTest::newRow("null id") << QJsonValue(QJsonValue::Null) << true;
        // Same generation but another press counter, so the reply belongs to a different press and
        // must leave the snapshot alone.
        QTest::newRow("other id") << QJsonValue("3:9") << false;
    }
    void repliesMatchTheHeldPress() {
        QFETCH(QJsonValue, requestId);
        QFETCH(bool, matches);
        Fixture f;
        f.floor.startPtt();
        QJsonObject queued{{"type", "ptt_queued"}};
        if (!requestId.isUndefined())
            queued.insert("ptt_request_id", requestId);
        f.floor.handlePttQueued(queued);
        QCOMPARE(f.host.current.queued(), matches);
        // The message gives no reason for queueing, so a matching reply shows the default text and
        // a foreign one leaves the reason empty.
        QCOMPARE(f.host.current.pttQueueReason(),
                 matches ? QStringLiteral("Waiting for the channel") : QString());
    }

    void overriddenPressStaysHeldAndResumesOnTheNextGrant() {
        Fixture f;
        const QString requestId = f.talk();
        f.floor.handlePttOverridden(
            {{"type", "ptt_overridden"}, {"station", "K1ABC"}, {"ptt_request_id", requestId}});
        QVERIFY(!f.host.current.transmitting());
        QVERIFY(f.host.current.queued());
        QCOMPARE(f.host.current.pttQueueReason(),
                 QStringLiteral("Priority override by K1ABC — waiting to resume"));
        QVERIFY(f.floor.pttHeld());
        // The grant names the same request id and is accepted because the press was never
        // released. Capture was stopped by the override, so it has to start a second time, as the
        // counts below show.
        f.floor.handlePttAck({{"type", "ptt_ack"}, {"state", "transmitting"}, {"ptt_request_id", requestId}});
        QVERIFY(f.host.current.transmitting());
        QCOMPARE(f.host.events.count("transmit.granted"), 2);
        QCOMPARE(f.host.events.count("capture.start"), 2);
    }

    void unansweredPressFailsAfterFifteenSeconds() {
        Fixture f;
        f.floor.startPtt();
        // Nothing answers the request in this test. One millisecond before the limit the press is
        // still held, and the next one drops it with an error and a single alert.
        f.clock.advance(LiveFloorControl::kPttResponseTimeoutMs - 1);
        QVERIFY(f.floor.pttHeld());
        f.clock.advance(1);
        QVERIFY(!f.floor.pttHeld());
        QCOMPARE(f.host.current.error(),
                 QStringLiteral("The PTT connection did not respond. Please try again."));
        QCOMPARE(f.host.events.count("alert:ptt_failure"), 1);
    }

    void quietConnectionIsProbedBeforeTheRequest() {
        Fixture f;
        // The silence has to exceed the limit, hence the extra millisecond counted from the
        // inbound time the fixture set.
        f.clock.advance(LiveFloorControl::kProbeAfterSilenceMs + 1);
        f.floor.startPtt();
        // The probe id contains the request id, so an answer can be tied to the very press that is
        // waiting for it.
        QCOMPARE(f.host.ofType("ping"), QList<QJsonObject>({{{"type", "ping"}, {"id", "ptt-probe:3:1"}}}));
        QVERIFY(f.host.ofType("ptt_start").isEmpty());
        f.floor.answerPttProbe(QStringLiteral("ptt-probe:3:9"));
        // Lets pending events run, so that a request wrongly released by the foreign answer would
        // show up before the check.
        QTest::qWait(0);
        QVERIFY(f.host.ofType("ptt_start").isEmpty());
        f.floor.answerPttProbe(QStringLiteral("ptt-probe:3:1"));
        // The answer only wakes the waiting coroutine; the request itself may need a turn of the
        // event loop to leave.
        QTRY_COMPARE(f.host.ofType("ptt_start").size(), 1);
        QVERIFY(!f.host.events.contains("resume:force"));
    }

    void unansweredProbeForcesAReconnect() {
        Fixture f;
        f.clock.advance(LiveFloorControl::kProbeAfterSilenceMs + 1);
        f.floor.startPtt();
        f.clock.advance(LiveFloorControl::kProbeTimeoutMs);
        QTRY_VERIFY(f.host.events.contains("resume:force"));
        QVERIFY(f.host.ofType("ptt_start").isEmpty());
        // The unanswered probe does not cost the user the press: it stays held with its request
        // unsent while the connection is resumed.
        QVERIFY(f.floor.pttHeld());
    }

    void connectionLossInterruptsOnce() {
        Fixture f;
        f.talk();
        // The floor changes the snapshot it is given and hands it back, so the result is read from
        // next. The test never publishes it, and the host still holds the old one.
        const LiveSnapshot next =
            f.floor.interruptForConnectionLoss(f.host.current.copyWith({.status = LiveStatus::connecting}));
        QVERIFY(!next.transmitting());
        QCOMPARE(next.error(), kInterrupted);
        QVERIFY(f.floor.pttInterrupted());
        QCOMPARE(f.host.events.count("alert:ptt_failure"), 1);
        // A stop is still sent for the lost transmission, and just once; the fake host accepts it
        // because its sending still works.
        QCOMPARE(f.host.ofType("ptt_stop").size(), 1);
    }

    void stagesAreTimedFromThePress() {
        Fixture f;
        f.talk();
        f.floor.markFirstFrame();
        QVERIFY(f.floor.pttTiming(LiveFloorControl::PttStage::pressed).has_value());
        QVERIFY(f.floor.pttTiming(LiveFloorControl::PttStage::authorized).has_value());
        QVERIFY(f.floor.pttTiming(LiveFloorControl::PttStage::firstFrame).has_value());
        // The press was granted straight away and never queued, so this stage has no time. The
        // clock does not move in this test, so zero is a valid time and only has_value tells a
        // reached stage from a missed one.
        QVERIFY(!f.floor.pttTiming(LiveFloorControl::PttStage::queued).has_value());
        QVERIFY(f.floor.pttTimingsText().startsWith("{pressed: "));
    }
};

QTEST_GUILESS_MAIN(TestLiveFloorControl)
#include "tst_live_floor_control.moc"
