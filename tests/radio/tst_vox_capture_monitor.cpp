/*
 * Checks a monitor that keeps an audio capture running: it starts the capture, notices failures
 * and missing frames, and restarts it after growing delays. Capture decides how a start ends, and
 * Rig joins it to the monitor and a fake clock, so retries and stalls happen when a test advances
 * the clock. A restart runs detached, so a test calls settle after the advance that triggers it.
 */
#include "app/core/latch.h"
#include "app/radio/vox_capture_monitor.h"
#include "tests/support/fake_clock.h"
#include "tests/support/task_wait.h"

#include <QCoreApplication>
#include <QTest>

#include <stdexcept>

using namespace ostrel;
using namespace ostrel::test;

namespace {

// The audio facet: starts succeed or fail as told, a start can be held open,
// and every call is counted.
struct Capture {
    bool starts = true;
    bool throws = false;
    std::optional<Latch> hold;
    int startCalls = 0;
    int stopCalls = 0;

    QCoro::Task<bool> start() {
        ++startCalls;
        if (hold) {
            // Copied because a test may reset hold while this start is suspended, as
            // reenabledDuringAStartStartsAgain does. The flags throws and starts are read after
            // the wait, so they count as they stand at release.
            const Latch held = *hold;
            QCoro::Task<> waiting = held.wait();
            co_await waiting;
        }
        if (throws)
            throw std::runtime_error("audio_busy");
        co_return starts;
    }
    QCoro::Task<> stop() {
        ++stopCalls;
        co_return;
    }
};

struct Rig {
    Rig() {
        monitor.setCaptureRestoredListener([this] { ++restored; });
    }
    // Lets detached starts run to their end.
    void settle() {
        // Resuming a coroutine can post further events, so one pass may not finish a start. No
        // pass waits, so a held start stays held.
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }
    // 20 ms frames for `ms`, the clock moving with them.
    void frames(int ms) {
        for (int t = 0; t < ms; t += 20) {
            monitor.receivedFrame();
            clock.advance(20);
        }
    }

    // Clock and capture are declared before the monitor that uses them, so they are built first
    // and destroyed last.
    FakeClock clock;
    Capture capture;
    VoxCaptureMonitor monitor{{[this] { return capture.start(); }, [this] { return capture.stop(); }}, clock};
    int restored = 0;
};

} // namespace

class TestVoxCaptureMonitor : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void enableStartsCaptureOnce() {
        Rig rig;
        QVERIFY(waitTask(rig.monitor.enable()));
        QVERIFY(rig.monitor.isEnabled());
        QVERIFY(rig.monitor.isRunning());
        QCOMPARE(rig.capture.stopCalls, 1);
        QCOMPARE(rig.capture.startCalls, 1);
        const int generation = rig.monitor.generation();
        QVERIFY(waitTask(rig.monitor.enable()));
        QVERIFY(waitTask(rig.monitor.ensureRunning()));
        QCOMPARE(rig.capture.startCalls, 1);
        QCOMPARE(rig.monitor.generation(), generation);
    }

    void concurrentRequestsShareOneStart() {
        Rig rig;
        // Holding the start keeps the first request under way when the second arrives, which then
        // has to join it instead of calling start again.
        rig.capture.hold = Latch();
        QCoro::Task<bool> first = rig.monitor.enable();
        QCoro::Task<bool> second = rig.monitor.ensureRunning();
        rig.settle();
        QVERIFY(rig.monitor.startPending());
        rig.capture.hold->release();
        QVERIFY(waitTask(std::move(first)));
        QVERIFY(waitTask(std::move(second)));
        QCOMPARE(rig.capture.startCalls, 1);
        QVERIFY(!rig.monitor.startPending());
    }

    void retriesBackOffAndGoodFramesResetThem() {
        Rig rig;
        rig.capture.starts = false;
        QVERIFY(!waitTask(rig.monitor.enable()));
        QList<int> delays;
        // Each round passes the current delay and lets the restart fail. The delay doubles from
        // 500 to 8000 ms, then stops at 10000 instead of 16000. With the start from enable that
        // makes eight calls.
        for (int i = 0; i < 7; ++i) {
            const std::optional<int> delay = rig.monitor.retryDelayMs();
            QVERIFY(delay);
            delays << *delay;
            rig.clock.advance(*delay);
            rig.settle();
        }
        QCOMPARE(delays, QList<int>({500, 1000, 2000, 4000, 8000, 10000, 10000}));
        QCOMPARE(rig.capture.startCalls, 8);

        // The device comes back; the next restart succeeds.
        rig.capture.starts = true;
        rig.clock.advance(*rig.monitor.retryDelayMs());
        rig.settle();
        QVERIFY(rig.monitor.isRunning());
        QVERIFY(!rig.monitor.retryDelayMs());
        // A successful start does not clear the count by itself, or a capture that dies soon after
        // each start would be retried every 500 ms. Here 2000 ms of frames are too few and 3100
        // are enough.
        rig.frames(2000);
        QVERIFY2(rig.monitor.retryCount() > 0, "two seconds of frames are not yet steady");
        rig.frames(1100);
        QCOMPARE(rig.monitor.retryCount(), 0);
        rig.monitor.failed();
        QCOMPARE(rig.monitor.retryDelayMs(), std::optional<int>(500));
    }

    void recoveryIsAnnouncedOnceByTheFirstFrame() {
        Rig rig;
        QVERIFY(waitTask(rig.monitor.enable()));
        rig.frames(100);
        QCOMPARE(rig.restored, 0);
        rig.monitor.failed();
        QVERIFY(!rig.monitor.isRunning());
        rig.frames(100);
        QCOMPARE(rig.restored, 0); // frames of a failed capture do not count
        rig.clock.advance(500);
        rig.settle();
        QVERIFY(rig.monitor.isRunning());
        rig.frames(100);
        QCOMPARE(rig.restored, 1);
    }

    void stalledCaptureIsRestarted() {
        Rig rig;
        QVERIFY(waitTask(rig.monitor.enable()));
        rig.frames(200);
        // Four seconds without a frame is not yet a stall; a little more is.
        rig.clock.advance(3800);
        QVERIFY(rig.monitor.isRunning());
        // Counted from the start of the test, the last frame came at 180 ms and the clock now goes
        // from 4000 to 5000, so the gap grows from 3820 to 4820 ms and passes the limit.
        rig.clock.advance(1000);
        QVERIFY(!rig.monitor.isRunning());
        QCOMPARE(rig.monitor.retryDelayMs(), std::optional<int>(500));
        rig.clock.advance(500);
        rig.settle();
        QVERIFY(rig.monitor.isRunning());
        QCOMPARE(rig.capture.startCalls, 2);
        rig.frames(100);
        QCOMPARE(rig.restored, 1);
    }

    void failedStartIsRetried() {
        Rig rig;
        rig.capture.throws = true;
        // An exception from start reaches the caller as false and leads to the same first retry as
        // a refused start.
        QVERIFY(!waitTask(rig.monitor.enable()));
        QCOMPARE(rig.monitor.retryDelayMs(), std::optional<int>(500));
        rig.capture.throws = false;
        rig.clock.advance(500);
        rig.settle();
        QVERIFY(rig.monitor.isRunning());
    }

    void disableDuringAStartLeavesCaptureStopped() {
        Rig rig;
        rig.capture.hold = Latch();
        QCoro::Task<bool> enabling = rig.monitor.enable();
        rig.settle();
        rig.monitor.disable();
        rig.capture.hold->release();
        QVERIFY(!waitTask(std::move(enabling)));
        rig.settle();
        QVERIFY(!rig.monitor.isRunning());
        // One stop belongs to the enable, as in enableStartsCaptureOnce; the second makes sure
        // that a start finishing after the disable does not leave capture open.
        QCOMPARE(rig.capture.stopCalls, 2);
        QVERIFY(!rig.monitor.retryDelayMs());
        QCOMPARE(rig.clock.activeTimerCount(), 0);
    }

    void reenabledDuringAStartStartsAgain() {
        Rig rig;
        rig.capture.hold = Latch();
        QCoro::Task<bool> enabling = rig.monitor.enable();
        rig.settle();
        rig.monitor.disable();
        // Asked for while the old start is still held. It may not join that start, since the
        // disable has made it stale.
        QCoro::Task<bool> again = rig.monitor.enable();
        rig.capture.hold->release();
        // The old start goes on through its own copy of the latch, while the second one finds none
        // to wait on.
        rig.capture.hold.reset();
        QVERIFY2(!waitTask(std::move(enabling)), "the older start is stale");
        QVERIFY2(waitTask(std::move(again)), "the new enable waits for a start of its own");
        QVERIFY(rig.monitor.isRunning());
        QCOMPARE(rig.capture.startCalls, 2);
        QVERIFY(!rig.monitor.retryDelayMs());
    }

    void disposedAnswersFalse() {
        Rig rig;
        QVERIFY(waitTask(rig.monitor.enable()));
        // Disposal is final: after a disable the monitor can be enabled again, but from here on
        // requests answer false and a reported failure schedules no retry.
        rig.monitor.dispose();
        QVERIFY(!rig.monitor.isEnabled());
        QVERIFY(!waitTask(rig.monitor.enable()));
        QVERIFY(!waitTask(rig.monitor.ensureRunning()));
        rig.monitor.failed();
        QVERIFY(!rig.monitor.retryDelayMs());
        QCOMPARE(rig.clock.activeTimerCount(), 0);
    }
};

QTEST_GUILESS_MAIN(TestVoxCaptureMonitor)
#include "tst_vox_capture_monitor.moc"
