/*
 * Tests Latch, LivePending and the time limits valueWithin and finishWithin without depending on
 * real time. start() runs a task detached and leaves its result in a shared Outcome, settle()
 * drains the resumptions queued on the event loop, and FakeClock moves when advance() is called. A
 * test starts a waiter, releases a latch or steps the clock, lets the loop run and then reads the
 * Outcome. The order of release and clock step is what decides most results, so those lines must
 * not be swapped.
 */
#include "app/core/async.h"
#include "app/core/latch.h"
#include "tests/support/fake_clock.h"

#include <QCoreApplication>
#include <QTest>

#include <memory>
#include <optional>
#include <stdexcept>

using namespace ostrel;

namespace {

// What became of a task the test started without awaiting it.
template <typename T> struct Outcome {
    // Set after value, so a test that sees done may read value. It stays false when the awaited
    // task throws.
    bool done = false;
    T value{};
};

template <typename T> std::shared_ptr<Outcome<T>> start(QCoro::Task<T> task) {
    auto out = std::make_shared<Outcome<T>>();
    // The task and the outcome are parameters and not captures: the closure is gone at the end of
    // this statement, while parameters live in the coroutine frame until it finishes. A QCoro task
    // starts running at once and goes on after its handle is dropped.
    [](QCoro::Task<T> task, std::shared_ptr<Outcome<T>> out) -> QCoro::Task<> {
        out->value = co_await task;
        out->done = true;
    }(std::move(task), out);
    return out;
}

// For a task without a result, value turning true stands for a normal finish.
std::shared_ptr<Outcome<bool>> start(QCoro::Task<> task) {
    auto out = std::make_shared<Outcome<bool>>();
    [](QCoro::Task<> task, std::shared_ptr<Outcome<bool>> out) -> QCoro::Task<> {
        co_await task;
        out->value = true;
        out->done = true;
    }(std::move(task), out);
    return out;
}

// A task that finishes (or fails) when the test releases its latch.
QCoro::Task<int> valueOnRelease(Latch go, int value, bool fail) {
    co_await go.wait();
    if (fail)
        throw std::runtime_error("The disk was full.");
    co_return value;
}

// The latch is taken by value, so the coroutine frame keeps its own handle to the shared state
// while it is suspended.
QCoro::Task<> doneOnRelease(Latch go, bool fail) {
    co_await go.wait();
    if (fail)
        throw std::runtime_error("The disk was full.");
}

// Lets queued resumptions run; none of them waits on real time.
void settle() {
    // Several passes leave room for a resumed coroutine that queues a further resumption.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

// Global because a Qt message handler is a plain function and cannot capture anything.
QStringList gatewayWarnings;
// While this handler is installed, messages of other types or categories are dropped.
void keepGatewayWarnings(QtMsgType type, const QMessageLogContext &context, const QString &message) {
    if (type == QtWarningMsg && qstrcmp(context.category, "Ostrel.gateway") == 0)
        gatewayWarnings.append(message);
}

class Emitter : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void happened(int value);
};

} // namespace

class TestLatch : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs before each test function and each data row, so warnings from one row are not counted
    // in the next.
    void init() { gatewayWarnings.clear(); }

    void everyWaiterResumesOnceReleased() {
        const Latch latch;
        auto first = start(latch.wait());
        auto second = start(latch.wait());
        settle();
        QVERIFY(!first->done && !second->done);
        QVERIFY(!latch.isReleased());

        latch.release();
        // A second release is allowed and changes nothing.
        latch.release();
        QVERIFY(latch.isReleased());
        QTRY_VERIFY(first->done && second->done);
        // Waiting on a released latch does not suspend at all.
        QVERIFY(start(latch.wait())->done);
    }

    void copiesShareOneLatch() {
        const Latch latch;
        const Latch copy = latch;
        QVERIFY(copy == latch);
        // Equality means the same shared latch, not the same state: two fresh latches are both
        // unreleased and still differ.
        QVERIFY(!(Latch() == latch));
        auto waiter = start(latch.wait());
        copy.release();
        QVERIFY(latch.isReleased());
        QTRY_VERIFY(waiter->done);
    }

    // The owner drops its latch while someone waits; the connection that
    // releases it must still reach the waiter.
    void aDroppedLatchStillWakesItsWaiter() {
        Emitter emitter;
        std::optional<Latch> owned = Latch();
        owned->releaseOn(&emitter, &Emitter::happened);
        auto waiter = start(owned->wait());
        owned.reset();
        settle();
        QVERIFY(!waiter->done);
        Q_EMIT emitter.happened(1);
        QTRY_VERIFY(waiter->done);
    }

    void releaseOnEndsWithTheSender() {
        const Latch latch;
        {
            Emitter emitter;
            latch.releaseOn(&emitter, &Emitter::happened);
        }
        // The sender died without emitting happened, and its destruction alone does not release
        // the latch.
        QVERIFY(!latch.isReleased());
        auto *emitter = new Emitter;
        // Here destruction is itself the signal. The latch is released as soon as delete returns,
        // without a pass of the event loop.
        latch.releaseOn(emitter, &QObject::destroyed);
        delete emitter;
        QVERIFY(latch.isReleased());
    }

    void waitWithinTheTimeOut_data() {
        QTest::addColumn<int>("releaseAtMs"); // -1: never; 0: before waiting
        QTest::addColumn<bool>("releasedFirst");
        QTest::addColumn<int>("resumeAtMs");
        QTest::newRow("released before waiting") << 0 << true << 0;
        QTest::newRow("released in time") << 400 << true << 400;
        QTest::newRow("released at the last moment") << 999 << true << 999;
        QTest::newRow("time runs out") << -1 << false << 1000;
        QTest::newRow("released too late") << 1500 << false << 1000;
    }
    void waitWithinTheTimeOut() {
        QFETCH(int, releaseAtMs);
        QFETCH(bool, releasedFirst);
        QFETCH(int, resumeAtMs);
        FakeClock clock;
        const Latch latch;
        if (releaseAtMs == 0)
            latch.release();
        auto waiter = start(latch.wait(clock, 1000));
        int elapsed = 0;
        // Each round releases if due, settles, checks, and only then moves one millisecond, so
        // elapsed is the exact time of resumption. With a release at 1500 the limit fires at 1000
        // and the loop breaks before that release. The bound of 2000 ends the loop if the waiter
        // hangs.
        while (elapsed < 2000) {
            if (elapsed == releaseAtMs)
                latch.release();
            settle();
            if (waiter->done)
                break;
            clock.advance(1);
            ++elapsed;
        }
        QVERIFY(waiter->done);
        QCOMPARE(elapsed, resumeAtMs);
        QCOMPARE(waiter->value, releasedFirst);
        // The time-out timer goes with the wait.
        QTRY_COMPARE(clock.activeTimerCount(), 0);
    }

    // Both happen before the waiter runs again: the time-out, being first, decides.
    void aReleaseAfterTheTimeOutDoesNotCount() {
        FakeClock clock;
        const Latch latch;
        auto waiter = start(latch.wait(clock, 100));
        clock.advance(100);
        latch.release();
        QTRY_VERIFY(waiter->done);
        QCOMPARE(waiter->value, false);
    }

    void pendingKeepsTheFirstResult() {
        FakeClock clock;
        LivePending<QString> pending;
        // The waiter uses the copy and the result is set through the original, which shows that
        // both share one state.
        const LivePending<QString> copy = pending;
        auto waiter = start(copy.wait(clock, 1000));
        pending.complete(QStringLiteral("first"));
        pending.complete(QStringLiteral("second"));
        QVERIFY(copy.isCompleted());
        QTRY_VERIFY(waiter->done);
        QCOMPARE(waiter->value, std::optional<QString>(QStringLiteral("first")));
    }

    void pendingGivesNothingWhenTheTimeRunsOut() {
        FakeClock clock;
        LivePending<QString> pending;
        auto waiter = start(pending.wait(clock, 1000));
        clock.advance(999);
        settle();
        QVERIFY(!waiter->done);
        clock.advance(1);
        QTRY_VERIFY(waiter->done);
        QCOMPARE(waiter->value, std::nullopt);
    }

    void valueWithinTheTimeOut_data() {
        QTest::addColumn<bool>("finishes");
        QTest::addColumn<bool>("fails");
        QTest::addColumn<int>("expected"); // -1: nothing
        QTest::addColumn<QString>("logged");
        QTest::newRow("in time") << true << false << 7 << QString();
        QTest::newRow("fails in time")
            << true << true << -1 << QStringLiteral("Reading the cache failed: The disk was full.");
        QTest::newRow("too late") << false << false << -1 << QString();
    }
    void valueWithinTheTimeOut() {
        QFETCH(bool, finishes);
        QFETCH(bool, fails);
        QFETCH(int, expected);
        QFETCH(QString, logged);
        FakeClock clock;
        const Latch go;
        auto previous = qInstallMessageHandler(keepGatewayWarnings);
        auto waiter = start(valueWithin(clock, 500, valueOnRelease(go, 7, fails), "Reading the cache"));
        // One millisecond before the limit of 500. A release here, followed by settle(), still
        // wins over the step that reaches the limit.
        clock.advance(499);
        if (finishes)
            go.release();
        settle();
        clock.advance(1);
        QTRY_VERIFY(waiter->done);
        // A late result is dropped, not delivered to anyone.
        go.release();
        settle();
        // Put back before the comparisons, because a failed comparison leaves the function at
        // once.
        qInstallMessageHandler(previous);
        // A failure and a time-out both give nothing; the logged warning is what tells them apart.
        QCOMPARE(waiter->value, expected < 0 ? std::nullopt : std::optional<int>(expected));
        QCOMPARE(gatewayWarnings, logged.isEmpty() ? QStringList() : QStringList{logged});
    }

    void finishWithinTheTimeOut_data() {
        QTest::addColumn<bool>("finishes");
        QTest::addColumn<bool>("fails");
        QTest::addColumn<bool>("expected");
        QTest::newRow("in time") << true << false << true;
        // The result says whether the task ended in time, not whether it succeeded, so a failure
        // still gives true and shows up as one warning.
        QTest::newRow("fails in time") << true << true << true;
        QTest::newRow("too late") << false << false << false;
    }
    void finishWithinTheTimeOut() {
        QFETCH(bool, finishes);
        QFETCH(bool, fails);
        QFETCH(bool, expected);
        FakeClock clock;
        const Latch go;
        auto previous = qInstallMessageHandler(keepGatewayWarnings);
        auto waiter = start(finishWithin(clock, 500, doneOnRelease(go, fails), "Closing the store"));
        if (finishes)
            go.release();
        settle();
        clock.advance(500);
        QTRY_VERIFY(waiter->done);
        go.release();
        settle();
        qInstallMessageHandler(previous);
        QCOMPARE(waiter->value, expected);
        QCOMPARE(gatewayWarnings.size(), fails ? 1 : 0);
        QTRY_COMPARE(clock.activeTimerCount(), 0);
    }
};

QTEST_GUILESS_MAIN(TestLatch)
#include "tst_latch.moc"
