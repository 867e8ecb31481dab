/*
 * Feeds microphone frames of constant level into a gateway and checks when voice control opens or
 * closes a press, and what level it reports. One fixture has no server and runs a real capture
 * monitor, for preview and capture recovery; the other has a joined session with a fake monitor,
 * for everything that involves the server. A frame enters through the platform callback, the
 * gateway judges it, and the results appear as sent messages, binary packets and snapshot values.
 * Hold-off times and the level's publishing rate follow the fake clock, which a test moves itself
 * or by feeding frames.
 */
#include "app/radio/vox_capture_monitor.h"
#include "tests/live/radio_platform.h"
#include "tests/live/voice_gateway_session.h"
#include "tests/support/task_wait.h"

#include <QLoggingCategory>
#include <QTest>

using namespace ostrel;
using namespace ostrel::test;

namespace {

// 3277 of 32768 is about 0.1, and 20 * log10(0.1) is -20. That lies above both levels, -40 and
// -60, that VoxSession::start() configures.
const QByteArray kLoud = constantFrame(3277); // -20 dBFS
// Silence has no finite decibel value; it is reported as -70.0.
const QByteArray kQuiet = constantFrame(0);

QJsonObject speaking(const QString &station, bool active = true) {
    return {{"type", "ptt_state"}, {"station", station}, {"active", active}, {"channel_id", "chn_1"}};
}

// A gateway with no server behind it, on the scripted radio platform, with a
// real VOX capture monitor over that platform.
struct MonitoredGateway {
    MonitoredGateway() {
        auto made = std::make_unique<RadioPlatform>(journal);
        // Raw pointers are kept because ownership moves on to the gateway. This one must be set
        // before the monitor can call its capture functions, which go through it.
        platform = made.get();
        LiveGatewayServices services;
        services.platform = std::move(made);
        auto madeMonitor = std::make_unique<VoxCaptureMonitor>(
            VoxCaptureMonitor::Capture{[this] { return platform->startCapture(); },
                                       [this] { return platform->stopCapture(); }},
            clock);
        monitor = madeMonitor.get();
        services.vox = std::move(madeMonitor);
        gateway = std::make_unique<LiveGateway>(std::nullopt, LiveGatewayCallbacks{},
                                                ServiceHost::parse(QStringLiteral("https://127.0.0.1:9")),
                                                std::move(services), clock);
    }
    // Does not move the clock, unlike the frame() of VoxSession.
    void frame(const QByteArray &pcm) { platform->callbacks.microphoneFrame(pcm); }

    FakeClock clock;
    Journal journal = std::make_shared<QStringList>();
    RadioPlatform *platform = nullptr;
    VoxCaptureMonitor *monitor = nullptr;
    // Declared last, so it is destroyed before the clock it works with.
    std::unique_ptr<LiveGateway> gateway;
};

struct VoxSession : VoiceSession {
    // Joined, trigger "vox" (the fake monitor does not run, the trigger is taken anyway).
    bool start() {
        if (!join())
            return false;
        waitTask(gateway->configurePttTrigger(QStringLiteral("vox")));
        gateway->configureVox(0, 0, 0, -40, -60);
        return gateway->receiveTrigger().isVox();
    }
    // The frame is judged at the current time and the clock moves 20 ms afterwards, so n frames in
    // a row span offsets 0 to (n - 1) * 20 ms.
    void frame(const QByteArray &pcm) {
        platform->callbacks.microphoneFrame(pcm);
        clock.advance(20);
    }
    // The answer repeats the id of the latest press request, so call this right after the frame or
    // call that started the press.
    bool grant() {
        if (!waitSent(QStringLiteral("ptt_start"), 1))
            return false;
        reply({{"type", "ptt_ack"},
               {"state", "transmitting"},
               {"ptt_request_id", sent(QStringLiteral("ptt_start")).last().value("ptt_request_id")}});
        return QTest::qWaitFor([this] { return snapshot().transmitting(); }, 5000);
    }
};

} // namespace

class TestGatewayVox : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QLoggingCategory::setFilterRules(QStringLiteral("Ostrel.*.debug=false")); }

    void loudAudioOpensAndSilenceClosesThePress() {
        VoxSession s;
        QVERIFY(s.start());
        s.frame(kQuiet);
        QTest::qWait(20);
        QCOMPARE(s.sent("ptt_start").size(), 0);
        QCOMPARE(s.snapshot().voxLevelDb(), -70.0);
        // Within 70 ms of that level the next one is not published yet.
        s.frame(kLoud);
        QCOMPARE(s.snapshot().voxLevelDb(), -70.0);
        QVERIFY(s.grant());
        // Counted from the quiet frame at 0 ms, two frames have moved the clock to 40 ms. With 40
        // more the next frame falls at 80 ms, past the 70 ms limit, and its level is published.
        s.clock.advance(40);
        s.frame(kLoud);
        QCOMPARE(s.snapshot().voxLevelDb(), VoxDetector::levelDb(kLoud));
        for (int i = 0; i < 4; ++i)
            s.frame(kLoud);
        // One loud frame plus four since the grant make five packets. The frame that opened the
        // press came before the grant and is not sent.
        QTRY_COMPARE(s.binary.size(), 5);
        QCOMPARE(s.binary.last().right(1920), kLoud);
        // One quiet frame is enough to end the press with the zeros that start() configures.
        s.frame(kQuiet);
        QVERIFY(s.waitSent("ptt_stop", 1));
        QVERIFY(!s.snapshot().transmitting());
        QCOMPARE(s.sent("ptt_start").size(), 1);
    }

    void blockedIdentificationDropsEveryFrame() {
        VoxSession s;
        QVERIFY(s.start());
        s.frame(kLoud);
        QVERIFY(s.grant());
        s.identification->blocking = true;
        const double level = s.snapshot().voxLevelDb();
        // Moves past the 70 ms publishing limit, so an unchanged level below can only mean that
        // the frames were dropped.
        s.clock.advance(100);
        for (int i = 0; i < 5; ++i)
            s.frame(kQuiet);
        QTest::qWait(50);
        QVERIFY2(s.binary.isEmpty(), "no frame is transmitted while identification has the channel");
        QCOMPARE(s.sent("ptt_stop").size(), 0);
        QCOMPARE(s.snapshot().voxLevelDb(), level);
        s.identification->blocking = false;
        s.frame(kLoud);
        QTRY_COMPARE(s.binary.size(), 1);
    }

    void playingHistoryKeepsVoxQuiet() {
        VoxSession s;
        QVERIFY(s.start());
        s.history->inhibiting = true;
        for (int i = 0; i < 5; ++i)
            s.frame(kLoud);
        QTest::qWait(50);
        QCOMPARE(s.sent("ptt_start").size(), 0);
        s.history->inhibiting = false;
        s.frame(kLoud);
        QVERIFY(s.waitSent("ptt_start", 1));
    }

    void manualTriggerNeverKeys() {
        VoxSession s;
        // Joins without start(), so the trigger stays manual and loud frames neither key nor
        // meter.
        QVERIFY(s.join());
        for (int i = 0; i < 5; ++i)
            s.frame(kLoud);
        QTest::qWait(50);
        QCOMPARE(s.sent("ptt_start").size(), 0);
        QCOMPARE(s.snapshot().voxLevelDb(), VoxDetector::kIdleLevelDb);
    }

    void receptionAndFailuresHoldVoxOff() {
        VoxSession s;
        QVERIFY(s.start());
        s.gateway->configureVox(600, 0, 0, -40, -60);
        s.reply(speaking("K1ABC"));
        QTRY_VERIFY(s.snapshot().receiving());
        s.frame(kLoud);
        s.reply(speaking("K1ABC", false));
        QTRY_VERIFY(!s.snapshot().receiving());
        // The hold-off runs from the end of the reception, not from the loud frame that came
        // during it.
        QCOMPARE(s.gateway->voxDetector().antiTripUntil(), s.clock.monotonicMs() + 600);
        // 30 frames of 20 ms fill the 600 ms: they arrive at offsets 0 to 580 and are all ignored.
        // The next one arrives at exactly 600 and opens the press.
        for (int i = 0; i < 30; ++i)
            s.frame(kLoud);
        QTest::qWait(50);
        QCOMPARE(s.sent("ptt_start").size(), 0);
        s.frame(kLoud);
        QVERIFY(s.waitSent("ptt_start", 1));

        // A refused press holds VOX off for 1.5 s.
        s.reply({{"type", "ptt_denied"}, {"reason", "busy"}});
        QTRY_VERIFY(s.gateway->voxDetector().holdOffUntil() > 0);
        // An exact comparison works because the clock has not moved since the refusal.
        QCOMPARE(s.gateway->voxDetector().holdOffUntil(), s.clock.monotonicMs() + 1500);
    }

    void previewMetersAndStopsUnderManual() {
        MonitoredGateway g;
        QVERIFY(waitTask(g.gateway->startVoxPreview()));
        QVERIFY(g.monitor->isRunning());
        QVERIFY(g.gateway->receiveTrigger().voxPreviewActive());
        g.frame(kLoud);
        QCOMPARE(g.gateway->snapshot().voxLevelDb(), VoxDetector::levelDb(kLoud));
        const int stops = g.platform->stopCaptures;
        waitTask(g.gateway->stopVoxPreview());
        QVERIFY(!g.monitor->isEnabled());
        QCOMPARE(g.platform->stopCaptures, stops + 1);
        QCOMPARE(g.gateway->snapshot().voxLevelDb(), -70.0);
        // No restart of the capture may be pending once the preview is over.
        QVERIFY(!g.monitor->retryDelayMs());

        // Under "vox" the preview's end leaves capture and monitor running.
        QVERIFY(waitTask(g.gateway->configurePttTrigger(QStringLiteral("vox"))));
        QVERIFY(waitTask(g.gateway->startVoxPreview()));
        // Counted afresh, since under "vox" the capture belongs to the trigger and the end of the
        // preview must not stop it.
        const int before = g.platform->stopCaptures;
        waitTask(g.gateway->stopVoxPreview());
        QVERIFY(g.monitor->isRunning());
        QCOMPARE(g.platform->stopCaptures, before);
    }

    void previewClosedDuringAPressLeavesNoLevel() {
        VoxSession s;
        QVERIFY(s.join());
        // Makes the fake monitor report that it runs, so that the preview can start.
        s.vox->runs = true;
        QVERIFY(waitTask(s.gateway->startVoxPreview()));
        s.gateway->startPtt();
        QVERIFY(s.grant());
        s.frame(kLoud);
        QCOMPARE(s.snapshot().voxLevelDb(), VoxDetector::levelDb(kLoud));
        QTRY_COMPARE(s.binary.size(), 1);
        const qsizetype stops = s.journal->count(QStringLiteral("audio.stopCapture"));
        waitTask(s.gateway->stopVoxPreview());
        QCOMPARE(s.snapshot().voxLevelDb(), -70.0);
        // The press keeps its audio.
        QVERIFY(s.snapshot().transmitting());
        // The frame is still transmitted, but with the preview closed and a manual trigger it no
        // longer sets a level.
        s.frame(kLoud);
        QTRY_COMPARE(s.binary.size(), 2);
        QCOMPARE(s.snapshot().voxLevelDb(), -70.0);
        QCOMPARE(s.journal->count(QStringLiteral("audio.stopCapture")), stops);
    }

    void previewWithoutCaptureIsRefused() {
        MonitoredGateway g;
        g.platform->captureStarts = false;
        QVERIFY(!waitTask(g.gateway->startVoxPreview()));
        QVERIFY(!g.gateway->receiveTrigger().voxPreviewActive());
        QVERIFY2(!g.monitor->isEnabled(), "no retries for a preview that never started");
    }

    void restoredCaptureClearsItsError() {
        MonitoredGateway g;
        QVERIFY(waitTask(g.gateway->configurePttTrigger(QStringLiteral("vox"))));
        g.frame(kQuiet);
        // Stands for a capture that ends by itself. The monitor stays responsible for it and asks
        // for a new start after 500 ms.
        g.platform->callbacks.captureStopped();
        QVERIFY(g.gateway->snapshot().error().startsWith(QStringLiteral("Microphone capture stopped.")));
        QVERIFY(!g.monitor->isRunning());
        const int starts = g.platform->captureStartsRequested;
        g.clock.advance(500);
        QTRY_COMPARE(g.platform->captureStartsRequested, starts + 1);
        QVERIFY(g.monitor->isRunning());
        // The error is checked after a frame has arrived, which proves that the restarted capture
        // delivers audio.
        g.frame(kQuiet);
        QCOMPARE(g.gateway->snapshot().error(), QString());
    }

    void leavingVoxResetsTheLevel() {
        MonitoredGateway g;
        QVERIFY(waitTask(g.gateway->configurePttTrigger(QStringLiteral("vox"))));
        g.frame(kLoud);
        QVERIFY(g.gateway->snapshot().voxLevelDb() > -70.0);
        QVERIFY(waitTask(g.gateway->configurePttTrigger(QStringLiteral("manual"))));
        QVERIFY(!g.monitor->isEnabled());
        // Without the reset the meter would keep showing the last loud frame, as no further frames
        // are measured.
        QCOMPARE(g.gateway->snapshot().voxLevelDb(), -70.0);
    }
};

QTEST_MAIN(TestGatewayVox)
#include "tst_gateway_vox.moc"
