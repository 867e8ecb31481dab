/*
 * Feeds synthetic audio frames to VoxDetector and checks when it keys, releases or holds back. Rig
 * joins the detector to a fake clock and to a Session that plays its host, so a decision returns
 * as startPtt or stopPtt, changes the session state, and is what the detector reads at its next
 * frame. Time passes solely through the clock, either frame by frame in feed or by a bare advance
 * that lets a pending attack or release come due without audio. Tests that need reception set the
 * session state and report the change through followReception themselves.
 */
#include "app/live/vox_detector.h"
#include "tests/support/fake_clock.h"

#include <QTest>
#include <QtEndian>

#include <cmath>

using namespace ostrel;

namespace {

// A 20 ms frame whose every sample is `value`.
QByteArray constantFrame(qint16 value, int samples = 960) {
    // Two bytes per sample, so the default 960 samples give 1920 bytes. The buffer may start
    // uninitialized because the loop writes all of it.
    QByteArray frame(samples * 2, Qt::Uninitialized);
    for (int i = 0; i < samples; ++i)
        qToLittleEndian<qint16>(value, frame.data() + 2 * i);
    return frame;
}

// -20 dBFS and -80 dBFS (below every threshold).
const QByteArray kLoud = constantFrame(3277);
// 3 / 32768 is about -80.8 dB, under the -70 floor that levelDb reports and that is also the
// default release threshold.
const QByteArray kQuiet = constantFrame(3);
// -50 dBFS: between the default thresholds once activation is -40.
const QByteArray kMiddle = constantFrame(104);

// The session as the detector sees it: the press follows startPtt and stopPtt at once.
struct Session final : VoxDetectorHost {
    LiveSnapshot state;
    bool requested = false;
    bool interrupted = false;
    bool vox = true;
    bool preview = false;
    bool inhibited = false;
    int starts = 0;
    int stops = 0;
    QList<double> levels;

    // Handed out by reference, so a test that replaces `state` between frames changes what the
    // detector sees next.
    const LiveSnapshot &snapshot() const override { return state; }
    bool triggerPttRequested() const override { return requested; }
    bool pttInterrupted() const override { return interrupted; }
    bool voxKeys() const override { return vox; }
    bool voxPreviewActive() const override { return preview; }
    bool automaticPttInhibited() const override { return inhibited; }
    void publishVoxLevel(double levelDb) override { levels.append(levelDb); }
    void startPtt() override {
        ++starts;
        state = state.copyWith({.transmitting = true});
    }
    void stopPtt() override {
        ++stops;
        // Clearing both marks is how a press that ended by itself gets acknowledged;
        // silenceAcknowledgesAnEndedPress relies on it.
        interrupted = false;
        state = state.copyWith({.transmitting = false, .pttTimedOut = false});
    }
    bool talking() const { return state.transmitting(); }
};

struct Rig {
    explicit Rig(VoxSettings settings = {}) { detector.configure(settings); }
    // `ms` of 20 ms frames, the clock moving with them.
    void feed(const QByteArray &frame, int ms) {
        // The frame is handled before the clock moves: feed(x, 100) delivers frames at 0, 20, 40,
        // 60 and 80 and leaves the clock at 100. Deadlines in the tests are counted from this.
        for (int t = 0; t < ms; t += 20) {
            detector.handleFrame(frame);
            clock.advance(20);
        }
    }
    FakeClock clock;
    Session session;
    // Declared last because it is constructed from references to the session and the clock, which
    // must exist first and outlive it.
    VoxDetector detector{session, clock};
};

} // namespace

class TestVoxDetector : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void levelOfKnownFrames_data() {
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<double>("levelDb");
        // -32768 has no positive counterpart in 16 bits, so the magnitude has to be taken in a
        // wider type to reach exactly 0 dB.
        QTest::newRow("full scale negative") << constantFrame(-32768) << 0.0;
        // The logarithm of zero is minus infinity; the floor of -70 stands in for it.
        QTest::newRow("digital silence") << constantFrame(0) << -70.0;
        QTest::newRow("below the floor") << constantFrame(1) << -70.0;
        QTest::newRow("a tenth of full scale") << constantFrame(3277) << 20 * std::log10(3277 / 32768.0);
        QTest::newRow("-40 dBFS") << constantFrame(328) << 20 * std::log10(328 / 32768.0);
        QTest::newRow("one sample") << constantFrame(16384, 1) << 20 * std::log10(0.5);
        // Five bytes: two whole samples and a stray byte that must not shift the result.
        QTest::newRow("odd byte ignored")
            << constantFrame(16384, 2) + QByteArray(1, '\x7f') << 20 * std::log10(0.5);
        QTest::newRow("empty") << QByteArray() << -70.0;
    }
    void levelOfKnownFrames() {
        QFETCH(QByteArray, frame);
        QFETCH(double, levelDb);
        QVERIFY2(std::abs(VoxDetector::levelDb(frame) - levelDb) < 1e-9,
                 qPrintable(QString::number(VoxDetector::levelDb(frame))));
    }

    void configureClamps_data() {
        QTest::addColumn<VoxSettings>("given");
        QTest::addColumn<VoxSettings>("stored");
        const double nan = std::nan("");
        QTest::newRow("defaults") << VoxSettings{} << VoxSettings{-60, -70, 0, 0, 0};
        // Activation is capped at -10, and release must stay at least 3 dB below it, hence -13.
        QTest::newRow("too loud") << VoxSettings{-5, -4, 0, 0, 0} << VoxSettings{-10, -13, 0, 0, 0};
        // Activation stops at -67 rather than -70 so that the 3 dB gap still fits above the floor.
        QTest::newRow("too quiet") << VoxSettings{-90, -95, 0, 0, 0} << VoxSettings{-67, -70, 0, 0, 0};
        QTest::newRow("release above activation")
            << VoxSettings{-30, -29, 0, 0, 0} << VoxSettings{-30, -33, 0, 0, 0};
        QTest::newRow("gap kept") << VoxSettings{-40, -45.5, 0, 0, 0} << VoxSettings{-40, -45.5, 0, 0, 0};
        QTest::newRow("times too long")
            << VoxSettings{-60, -70, 2000, 9000, 1500} << VoxSettings{-60, -70, 1000, 5000, 1000};
        QTest::newRow("negative times")
            << VoxSettings{-60, -70, -1, -1, -1} << VoxSettings{-60, -70, 0, 0, 0};
        // Non-finite values fall back to the defaults instead of being clamped: an infinite
        // release treated as a number would end at -63, not -70.
        QTest::newRow("not numbers") << VoxSettings{nan, INFINITY, 0, 0, 0} << VoxSettings{-60, -70, 0, 0, 0};
    }
    void configureClamps() {
        QFETCH(VoxSettings, given);
        QFETCH(VoxSettings, stored);
        Rig rig;
        rig.detector.configure(given);
        const VoxSettings &s = rig.detector.settings();
        QCOMPARE(s.activationDb, stored.activationDb);
        QCOMPARE(s.releaseDb, stored.releaseDb);
        QCOMPARE(s.attackMs, stored.attackMs);
        QCOMPARE(s.releaseMs, stored.releaseMs);
        QCOMPARE(s.antiTripMs, stored.antiTripMs);
    }

    void attackNeedsASustainedSignal() {
        Rig rig({.attackMs = 200});
        // The last loud frame is at 140 and the clock stops at 160, short of the 200 ms attack.
        rig.feed(kLoud, 160);
        rig.feed(kQuiet, 100);
        QCOMPARE(rig.session.starts, 0);
        QVERIFY2(!rig.detector.attackPending(), "a quiet frame cancels the attack");
        rig.feed(kLoud, 260);
        QCOMPARE(rig.session.starts, 1);
        QVERIFY(rig.session.talking());
    }

    void withoutAttackTheFirstLoudFrameKeys() {
        Rig rig;
        rig.feed(kLoud, 20);
        QCOMPARE(rig.session.starts, 1);
        rig.feed(kLoud, 200);
        QCOMPARE(rig.session.starts, 1);
        // A press on its way counts as a press.
        rig.session.stopPtt();
        // The session is no longer transmitting here, so the outstanding request alone has to
        // prevent a second start.
        rig.session.requested = true;
        rig.feed(kLoud, 100);
        QCOMPARE(rig.session.starts, 1);
    }

    void releaseWaitsOutShortPauses() {
        Rig rig({.activationDb = -40, .releaseDb = -60, .releaseMs = 800});
        rig.feed(kLoud, 100);
        QVERIFY(rig.session.talking());
        rig.feed(kQuiet, 500);
        QVERIFY(rig.detector.releasePending());
        rig.feed(kLoud, 100);
        QVERIFY2(!rig.detector.releasePending(), "speech again cancels the release");
        rig.feed(kQuiet, 500);
        // Between the thresholds: neither speech nor silence, the release is cancelled.
        rig.feed(kMiddle, 1000);
        QVERIFY(rig.session.talking());
        QVERIFY(!rig.detector.releasePending());
        // The release starts over with this silence. After 780 ms it is 20 ms short of 800, and
        // the next feed carries it past.
        rig.feed(kQuiet, 780);
        QVERIFY(rig.session.talking());
        rig.feed(kQuiet, 40);
        QVERIFY(!rig.session.talking());
        QCOMPARE(rig.session.stops, 1);
        QCOMPARE(rig.session.starts, 1);
    }

    void withoutReleaseTimeSilenceReleasesAtOnce() {
        Rig rig;
        rig.feed(kLoud, 20);
        rig.feed(kQuiet, 20);
        QCOMPARE(rig.session.stops, 1);
    }

    void silenceAcknowledgesAnEndedPress_data() {
        QTest::addColumn<bool>("timedOut");
        QTest::addColumn<bool>("interrupted");
        QTest::newRow("limit reached") << true << false;
        QTest::newRow("interrupted") << false << true;
    }
    void silenceAcknowledgesAnEndedPress() {
        QFETCH(bool, timedOut);
        QFETCH(bool, interrupted);
        Rig rig({.releaseMs = 500});
        rig.session.state = rig.session.state.copyWith({.pttTimedOut = timedOut});
        rig.session.interrupted = interrupted;
        // One frame is enough despite the 500 ms release time: with no press running, the stop is
        // an acknowledgement and does not wait.
        rig.feed(kQuiet, 20);
        QCOMPARE(rig.session.stops, 1);
        QVERIFY(!rig.session.state.pttTimedOut());
        QVERIFY(!rig.session.interrupted);
        QVERIFY(!rig.detector.releasePending());
    }

    void antiTripHoldsAfterReception() {
        Rig rig({.antiTripMs = 600});
        rig.session.state = rig.session.state.copyWith({.receiving = true});
        rig.feed(kLoud, 200);
        QCOMPARE(rig.session.starts, 0);
        QVERIFY2(rig.session.levels.isEmpty(), "the channel's own audio is not metered");
        rig.session.state = rig.session.state.copyWith({.receiving = false});
        rig.detector.followReception(true, false);
        QCOMPARE(rig.detector.antiTripUntil(), rig.clock.monotonicMs() + 600);
        // The squelch tail.
        rig.feed(kLoud, 580);
        QCOMPARE(rig.session.starts, 0);
        QVERIFY2(!rig.session.levels.isEmpty(), "the level still shows");
        // These frames fall 580 and 600 ms after reception ended. The second lands exactly on the
        // deadline and must key, so the hold excludes its own end.
        rig.feed(kLoud, 40);
        QCOMPARE(rig.session.starts, 1);
    }

    void receptionCancelsPendingDecisions() {
        Rig rig({.attackMs = 300, .releaseMs = 300});
        rig.feed(kLoud, 100);
        QVERIFY(rig.detector.attackPending());
        rig.detector.followReception(false, true);
        QVERIFY(!rig.detector.attackPending());
        // Runs well past the 300 ms attack. The session never says it is receiving, so nothing but
        // the cancelled attack keeps it from keying.
        rig.clock.advance(1000);
        QCOMPARE(rig.session.starts, 0);
    }

    void antiTripOnlyUnderVox() {
        Rig rig({.antiTripMs = 600});
        rig.session.vox = false;
        rig.detector.followReception(true, false);
        // Zero means no hold is set.
        QCOMPARE(rig.detector.antiTripUntil(), 0);
        rig.session.vox = true;
        rig.detector.followReception(false, true);
        QCOMPARE(rig.detector.antiTripUntil(), 0);
        rig.detector.followReception(true, false);
        QCOMPARE(rig.detector.antiTripUntil(), rig.clock.monotonicMs() + 600);
    }

    void failureHoldOffTakesTheLongerAndNeverShortens() {
        Rig rig({.antiTripMs = 1000});
        const qint64 start = rig.clock.monotonicMs();
        rig.detector.holdOffAfterFailure();
        // The hold-off is at least 1500 ms, which wins over the 1000 ms anti-trip.
        QCOMPARE(rig.detector.holdOffUntil(), start + 1500);
        rig.clock.advance(100);
        rig.detector.holdOffAfterFailure();
        QCOMPARE(rig.detector.holdOffUntil(), start + 1600);
        // A reception that ends meanwhile with a shorter anti-trip leaves it as it is.
        rig.detector.configure({});
        rig.detector.followReception(true, false);
        // The clock stands at start + 100, so the last of these frames is at start + 1560. The
        // next feed reaches start + 1600, where keying is allowed again.
        rig.feed(kLoud, 1480);
        QCOMPARE(rig.session.starts, 0);
        rig.feed(kLoud, 40);
        QCOMPARE(rig.session.starts, 1);
    }

    void inhibitedHistoryCancelsTheAttack() {
        Rig rig({.attackMs = 200});
        rig.feed(kLoud, 100);
        QVERIFY(rig.detector.attackPending());
        rig.session.inhibited = true;
        rig.feed(kLoud, 20);
        QVERIFY(!rig.detector.attackPending());
        rig.feed(kLoud, 400);
        QCOMPARE(rig.session.starts, 0);
        // The first 100 ms publish at 0 and 80 at most; the 420 ms under inhibition must add
        // nothing.
        QVERIFY2(rig.session.levels.size() <= 2, "nothing measured while inhibited");
        // An attack that fires while a recording starts playing does not key either.
        rig.session.inhibited = false;
        rig.feed(kLoud, 100);
        rig.session.inhibited = true;
        // No frame arrives in this step, so the inhibition has to be checked again when the attack
        // comes due, not just per frame.
        rig.clock.advance(200);
        QCOMPARE(rig.session.starts, 0);
    }

    void previewMetersWithoutKeying() {
        Rig rig;
        rig.session.vox = false;
        rig.feed(kLoud, 100);
        QVERIFY(rig.session.levels.isEmpty());
        rig.session.preview = true;
        rig.feed(kLoud, 1000);
        QCOMPARE(rig.session.starts, 0);
        // At most every 70 ms: frames every 20 ms publish every fourth (0, 80, 160 ... 960).
        QCOMPARE(rig.session.levels.size(), 13);
        QCOMPARE(rig.session.levels.first(), VoxDetector::levelDb(kLoud));
    }

    void tooShortAFrameIsSkipped() {
        Rig rig;
        // A single byte holds no whole sample. Unlike levelDb, which gives the floor for an empty
        // frame, handleFrame must publish nothing at all.
        rig.detector.handleFrame(QByteArray(1, '\x7f'));
        QVERIFY(rig.session.levels.isEmpty());
        QCOMPARE(rig.session.starts, 0);
    }
};

// Runs the slots under a QCoreApplication, with no display needed. The moc include below is
// required because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestVoxDetector)
#include "tst_vox_detector.moc"
