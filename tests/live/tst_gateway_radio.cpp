/*
 * Checks how the gateway links a radio interface to voice traffic in both directions: the radio's
 * COS signal starts and ends presses, and received speech switches the radio's RTS line. A
 * RadioPlatform takes the place of the hardware and records the calls it gets in lists, which the
 * tests mostly compare whole so that an extra call fails as well. Signals enter through the
 * platform's callbacks and server messages through `reply`; what the gateway sends is read back
 * with `sent`.
 */
#include "tests/live/radio_platform.h"
#include "tests/live/voice_gateway_session.h"
#include "tests/support/task_wait.h"

#include <QLoggingCategory>
#include <QTest>

using namespace ostrel;
using namespace ostrel::test;

namespace {

// Reports that a station began to talk or, with `active` false, that it stopped.
QJsonObject speaking(const QString &station, bool active = true) {
    return {{"type", "ptt_state"}, {"station", station}, {"active", active}, {"channel_id", "chn_1"}};
}

// The base class is initialized first, so `platform` is already set when `radio` is taken from it.
// The cast holds because the factory passed here makes nothing but a RadioPlatform; change both
// together.
struct RadioSession : VoiceSession {
    RadioSession()
        : VoiceSession(false, [](Journal journal) { return std::make_unique<RadioPlatform>(journal); }),
          radio(static_cast<RadioPlatform *>(platform)) {}
    // Calls the callback directly, as the interface would, so its immediate effects can be checked
    // on the next line.
    void cos(bool active) { radio->callbacks.radioCosChanged(active); }
    RadioPlatform *radio;
};

} // namespace

class TestGatewayRadio : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QLoggingCategory::setFilterRules(QStringLiteral("Ostrel.*.debug=false")); }

    void triggerChoice_data() {
        QTest::addColumn<QString>("trigger");
        QTest::addColumn<bool>("taken");
        // The calls expected on the platform: true arms COS monitoring, false disarms it, and an
        // empty list means it was not touched.
        QTest::addColumn<QList<bool>>("cosMonitoring");
        QTest::newRow("cos arms the squelch") << "cos" << true << QList<bool>{true};
        // A new session already starts in "manual", so there is nothing to disarm.
        QTest::newRow("manual disarms it") << "manual" << true << QList<bool>{};
        QTest::newRow("vox asks the VOX monitor") << "vox" << false << QList<bool>{false};
        QTest::newRow("unknown") << "radio" << false << QList<bool>{};
    }
    void triggerChoice() {
        QFETCH(QString, trigger);
        QFETCH(bool, taken);
        QFETCH(QList<bool>, cosMonitoring);
        RadioSession s;
        QCOMPARE(waitTask(s.gateway->configurePttTrigger(trigger)), taken);
        // A refused "vox" (this VOX monitor does not start) still is the trigger chosen.
        const bool chosen = taken || trigger == "vox";
        // An unknown trigger is refused and leaves the session at its initial "manual".
        QCOMPARE(s.gateway->receiveTrigger().receiveTrigger(), chosen ? trigger : QStringLiteral("manual"));
        QCOMPARE(s.radio->cosMonitoring, cosMonitoring);
    }

    void leavingCosDisarmsAndStopsCapture() {
        RadioSession s;
        QVERIFY(waitTask(s.gateway->configurePttTrigger("cos")));
        QVERIFY(waitTask(s.gateway->configurePttTrigger("cos")));
        // Choosing "cos" a second time succeeds but does not arm the monitoring again.
        QCOMPARE(s.radio->cosMonitoring, QList<bool>({true}));
        QVERIFY(waitTask(s.gateway->configurePttTrigger("manual")));
        QCOMPARE(s.radio->cosMonitoring, QList<bool>({true, false}));
        QCOMPARE(s.radio->stopCaptures, 2);
    }

    // Without a VOX monitor, "vox" starts the capture itself.
    void voxWithoutAMonitorStartsCaptureOnly() {
        FakeClock clock;
        Journal journal = std::make_shared<QStringList>();
        // The raw pointer is taken before ownership moves to the services and on to the gateway.
        // It stays usable because the gateway lives to the end of the test.
        auto made = std::make_unique<RadioPlatform>(journal);
        RadioPlatform *platform = made.get();
        LiveGatewayServices services;
        services.platform = std::move(made);
        LiveGateway gateway(std::nullopt, {}, ServiceHost::parse(QStringLiteral("https://127.0.0.1:9")),
                            std::move(services), clock);
        QVERIFY(waitTask(gateway.configurePttTrigger("vox")));
        QCOMPARE(platform->captureStartsRequested, 1);
        QCOMPARE(platform->cosMonitoring, QList<bool>({false}));
        // From here the platform refuses to start capturing, and without a monitor the whole
        // choice then fails.
        platform->captureStarts = false;
        QVERIFY2(!waitTask(gateway.configurePttTrigger("vox")), "capture that does not start is refused");
        QVERIFY(waitTask(gateway.configurePttTrigger("manual")));
        QCOMPARE(platform->stopCaptures, 1);
    }

    void cosStartsAndReleasesThePress() {
        RadioSession s;
        QVERIFY(s.join());
        QVERIFY(waitTask(s.gateway->configurePttTrigger("cos")));
        s.cos(true);
        QVERIFY(s.waitSent("ptt_start", 1));
        QVERIFY(s.gateway->receiveTrigger().radioCosActive());
        // The queue answer has to carry the id the gateway made up for this press.
        const QString requestId = s.sent("ptt_start").last().value("ptt_request_id").toString();
        s.reply({{"type", "ptt_queued"}, {"ptt_request_id", requestId}, {"position", 1}});
        QTRY_VERIFY(s.snapshot().queued());
        // Released while only queued still ends the press.
        s.cos(false);
        QVERIFY(s.waitSent("ptt_stop", 1));
    }

    void cosIgnoredUnlessTheTriggerIsCosOrWhileIdentifying() {
        RadioSession s;
        QVERIFY(s.join());
        // The trigger is still "manual": the signal is remembered as active but starts no press.
        s.cos(true);
        QVERIFY(s.gateway->receiveTrigger().radioCosActive());
        // Switching to "cos" while the signal is already active does not start a press by itself;
        // the count of 0 below covers this case too.
        QVERIFY(waitTask(s.gateway->configurePttTrigger("cos")));
        s.identification->blocking = true;
        s.cos(true);
        QTest::qWait(50);
        QCOMPARE(s.sent("ptt_start").size(), 0);
        s.identification->blocking = false;
        // The signal has to be reported again after the identification. It was active all along,
        // and the repeated report is enough to start the press.
        s.cos(true);
        QVERIFY(s.waitSent("ptt_start", 1));
    }

    void radioTxFollowsReception() {
        RadioSession s;
        QVERIFY(s.join());
        waitTask(s.gateway->setRadioGatewayRts(true));
        // Turning the function on first puts the line into its released state, hence the leading
        // false.
        QCOMPARE(s.radio->rts, QList<bool>({false}));
        s.reply(speaking("K1ABC"));
        QTRY_COMPARE(s.radio->rts, QList<bool>({false, true}));
        s.reply(speaking("K1ABC", false));
        QTRY_COMPARE(s.radio->rts, QList<bool>({false, true, false}));
        // Off: reception keys nothing.
        waitTask(s.gateway->setRadioGatewayRts(false));
        s.reply(speaking("K1ABC"));
        // Waits until the reception shows, so that the missing RTS call means something. The
        // fourth entry, false, comes from turning the function off.
        QTRY_VERIFY(s.snapshot().receiving());
        QTest::qWait(20);
        QCOMPARE(s.radio->rts, QList<bool>({false, true, false, false}));
    }

    void radioTxNeedsAConnectedInterface_data() {
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("shown");
        QTest::newRow("host's reason") << "Cannot open ttyUSB0."
                                       << "Cannot open ttyUSB0.";
        // An empty reason from the host is replaced by a general message.
        QTest::newRow("no reason") << ""
                                   << "USB serial adapter is not connected.";
    }
    void radioTxNeedsAConnectedInterface() {
        QFETCH(QString, error);
        QFETCH(QString, shown);
        RadioSession s;
        s.radio->state = {{"connected", false}, {"error", error}};
        try {
            waitTask(s.gateway->setRadioGatewayRts(true));
            // Reached only if nothing was thrown; waitTask passes the task's exception on to the
            // caller.
            QFAIL("turning on without an interface fails");
        } catch (const LiveStateError &failure) {
            QCOMPARE(QString::fromStdString(failure.what()), shown);
        }
        QVERIFY(!s.gateway->radioGatewayEnabled());
        // Turning off must work without an interface: an exception here would not be caught and
        // would fail the test.
        waitTask(s.gateway->setRadioGatewayRts(false));
    }

    void connectAndRestoreTurnRadioTxOn() {
        RadioSession s;
        QVariantMap state = waitTask(s.gateway->connectUsbRadio(1));
        QCOMPARE(s.radio->connects, QList<std::optional<int>>({1}));
        QVERIFY(s.gateway->radioGatewayEnabled());
        QCOMPARE(state.value("name").toString(), QStringLiteral("ttyUSB0"));

        // A fresh session, so the function is not already on from the connect above. The refused
        // case comes first for the same reason.
        RadioSession other;
        waitTask(other.gateway->restoreUsbRadio(false));
        QVERIFY2(!other.gateway->radioGatewayEnabled(), "not for an identity that is no gateway");
        waitTask(other.gateway->restoreUsbRadio(true));
        QVERIFY(other.gateway->radioGatewayEnabled());
        // Restoring without a connected interface leaves the function off without throwing, unlike
        // setRadioGatewayRts(true).
        RadioSession third;
        third.radio->state.insert("connected", false);
        waitTask(third.gateway->restoreUsbRadio(true));
        QVERIFY(!third.gateway->radioGatewayEnabled());
    }

    void lostInterfaceReleasesRadioTx() {
        RadioSession s;
        QVERIFY(s.join());
        waitTask(s.gateway->setRadioGatewayRts(true));
        s.radio->callbacks.radioDisconnected();
        QVERIFY(!s.gateway->radioGatewayEnabled());
        QCOMPARE(s.snapshot().error(),
                 QStringLiteral("Radio interface disconnected. Radio PTT was released."));
        s.reply(speaking("K1ABC"));
        QTRY_VERIFY(s.snapshot().receiving());
        QTest::qWait(20);
        // Only the false from turning the function on: nothing more is sent to the lost interface,
        // and later speech no longer keys it.
        QCOMPARE(s.radio->rts, QList<bool>({false}));
    }

    void leavingTheSessionUnkeys() {
        RadioSession s;
        QVERIFY(s.join());
        waitTask(s.gateway->setRadioGatewayRts(true));
        s.reply(speaking("K1ABC"));
        QTRY_COMPARE(s.radio->rts, QList<bool>({false, true}));
        // Leaves while K1ABC is still talking and the line is keyed. No end of speech will arrive
        // any more, so disconnecting itself must release the radio.
        waitTask(s.gateway->disconnect());
        QCOMPARE(s.radio->rts.last(), false);
    }
};

QTEST_MAIN(TestGatewayRadio)
#include "tst_gateway_radio.moc"
