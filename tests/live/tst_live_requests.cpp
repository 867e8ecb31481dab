/*
 * Drives the bookkeeping of live requests with a fake clock: ids that do not repeat, and password
 * and link requests that wait for an answer. A request is opened under its id, a waiter coroutine
 * is started on it, and then an answer, a change of connection or the time limit ends the wait.
 * The waiter keeps the outcome where the test can read it once the event loop has run. Time limits
 * are reached by advancing the clock, so no test sits through them.
 */
#include "app/live/live_requests.h"
#include "tests/support/fake_clock.h"

#include <QTest>

using namespace ostrel;

namespace {
// Runs a waiting request to its end and keeps what it gave.
template <typename T> struct Waiter {
    bool done = false;
    std::optional<T> value;
    // The coroutine writes to this object after it resumes, so the waiter must stay alive at the
    // same address until done is set. An empty value can mean "still waiting" or "ended without an
    // answer"; done tells the two apart.
    QCoro::Task<> run(QCoro::Task<std::optional<T>> task) {
        value = co_await task;
        done = true;
    }
};
} // namespace

class TestLiveRequests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void requestMicrosIncreaseStrictly() {
        FakeClock clock;
        LiveRequests requests(clock);
        const qint64 first = requests.nextRequestMicros();
        QCOMPARE(first, clock.nowMs() * 1000);
        // The clock has not moved, so its time would give the same number again; the last id plus
        // one is used instead.
        QCOMPARE(requests.nextRequestMicros(), first + 1);
        // A time sync that steps the wall clock back cannot repeat an id.
        clock.stepWallClock(-10'000);
        QCOMPARE(requests.nextRequestMicros(), first + 2);
        clock.stepWallClock(20'000);
        // The two steps leave the clock 10 s ahead of the start. That is first + 10,000,000, past
        // the last id of first + 2, so the clock's time is used again as it stands.
        QCOMPARE(requests.nextRequestMicros(), clock.nowMs() * 1000);
    }

    void chatIdsCarryTheSequence() {
        FakeClock clock;
        LiveRequests requests(clock);
        QCOMPARE(requests.nextChatMessageId(), QStringLiteral("%1_1").arg(clock.nowMs() * 1000));
        // Message ids and the plain sequence share one counter: the first id took 1, this call
        // takes 2, and the next id ends in 3. This call uses up no microsecond number, so the time
        // part of the next id rises by just 1.
        QCOMPARE(requests.nextChatSequence(), 2);
        QCOMPARE(requests.nextChatMessageId(), QStringLiteral("%1_3").arg(clock.nowMs() * 1000 + 1));
        QCOMPARE(requests.chatSequence(), 3);
    }

    void passwordRequestOutcomes_data() {
        QTest::addColumn<QString>("ending"); // answered, refused, connection, time-out
        QTest::addColumn<bool>("answered");
        QTest::addColumn<int>("waitedMs");
        QTest::newRow("answered") << "answered" << true << 0;
        QTest::newRow("refused") << "refused" << false << 0;
        QTest::newRow("connection changed") << "connection" << false << 0;
        QTest::newRow("8 s without answer") << "time-out" << false << LiveRequests::kPasswordRequestTimeoutMs;
    }
    void passwordRequestOutcomes() {
        QFETCH(QString, ending);
        QFETCH(bool, answered);
        QFETCH(int, waitedMs);
        FakeClock clock;
        LiveRequests requests(clock);
        const QString id = requests.newPasswordRequestId();
        QVERIFY(id.contains(u'-'));
        Waiter<QJsonObject> waiter;
        waiter.run(requests.waitForPassword(requests.openPasswordRequest(id)));
        QCOMPARE(requests.pendingPasswordRequests(), 1);
        // An answer under an unknown id is turned down and must leave the open request waiting.
        QVERIFY(!requests.answerPasswordRequest(QStringLiteral("other"), QJsonObject()));

        const QJsonObject answer{{"password", "letmein"}};
        if (ending == "answered")
            QVERIFY(requests.answerPasswordRequest(id, answer));
        else if (ending == "refused")
            QVERIFY(requests.answerPasswordRequest(id, std::nullopt));
        else if (ending == "connection")
            requests.completePendingPasswordRequests();
        else
            clock.advance(waitedMs - 1);
        if (ending == "time-out") {
            // One millisecond before the limit the wait must still be open. The events are
            // processed first so that a wait that ended too early would show here.
            QCoreApplication::processEvents();
            QVERIFY(!waiter.done);
            clock.advance(1);
        }
        QTRY_VERIFY(waiter.done);
        QCOMPARE(waiter.value.has_value(), answered);
        if (answered)
            QCOMPARE(*waiter.value, answer);
        if (ending != "time-out")
            QCOMPARE(requests.pendingPasswordRequests(), 0);
        // Except after a time-out, the request is already gone at this point, so closing must also
        // cope with an id that is no longer pending.
        requests.closePasswordRequest(id);
        QCOMPARE(requests.pendingPasswordRequests(), 0);
    }

    void linkRepliesMatchTheirRequest_data() {
        QTest::addColumn<int>("pending");
        QTest::addColumn<QString>("replyId");
        QTest::addColumn<bool>("matched");
        QTest::newRow("by id") << 2 << "second" << true;
        QTest::newRow("unknown id") << 1 << "other" << false;
        // A reply without an id can be matched while a single request is pending. With two pending
        // it could belong to either, so it is refused and both keep waiting.
        QTest::newRow("no id, one pending") << 1 << "" << true;
        QTest::newRow("no id, two pending") << 2 << "" << false;
    }
    void linkRepliesMatchTheirRequest() {
        QFETCH(int, pending);
        QFETCH(QString, replyId);
        QFETCH(bool, matched);
        FakeClock clock;
        LiveRequests requests(clock);
        const QStringList ids{QStringLiteral("first"), QStringLiteral("second")};
        // The running coroutines hold the address of their waiter. Shared pointers keep that
        // address fixed when the list grows and moves its elements.
        QList<std::shared_ptr<Waiter<LiveRequests::LinkOutcome>>> waiters;
        for (int i = 0; i < pending; ++i) {
            waiters.append(std::make_shared<Waiter<LiveRequests::LinkOutcome>>());
            waiters.last()->run(requests.waitForLink(requests.openLinkRequest(ids.at(i))));
        }
        // Asking must not use up the request, because the answer that follows still has to find
        // it.
        QCOMPARE(requests.awaitsLinkReply(replyId), matched);
        QCOMPARE(requests.answerLinkRequest(replyId, {QStringLiteral("Request sent to Two."), QString()}),
                 matched);
        QCOMPARE(requests.pendingLinkRequests(), matched ? pending - 1 : pending);
        // An empty id stands for the sole request, at index 0. An unknown id gives -1, which is
        // not used because nothing matched.
        const int answered = replyId.isEmpty() ? 0 : int(ids.indexOf(replyId));
        if (matched) {
            QTRY_VERIFY(waiters.at(answered)->done);
            QCOMPARE(waiters.at(answered)->value->message, QStringLiteral("Request sent to Two."));
        }
    }

    void linkRequestsEndWithTheConnectionOrAfter12s() {
        FakeClock clock;
        LiveRequests requests(clock);
        Waiter<LiveRequests::LinkOutcome> cut;
        Waiter<LiveRequests::LinkOutcome> late;
        cut.run(requests.waitForLink(requests.openLinkRequest(requests.newLinkRequestId())));
        requests.failPendingLinkRequests(
            QStringLiteral("The connection changed before the request was confirmed."));
        QTRY_VERIFY(cut.done);
        // A lost connection gives an outcome with an error text, while the time-out further down
        // gives no outcome, so a caller can tell them apart.
        QCOMPARE(cut.value->error,
                 QStringLiteral("The connection changed before the request was confirmed."));
        QCOMPARE(requests.pendingLinkRequests(), 0);

        late.run(requests.waitForLink(requests.openLinkRequest(requests.newLinkRequestId())));
        clock.advance(LiveRequests::kLinkRequestTimeoutMs - 1);
        QCoreApplication::processEvents();
        QVERIFY(!late.done);
        clock.advance(1);
        QTRY_VERIFY(late.done);
        QVERIFY(!late.value.has_value());
    }
};

QTEST_GUILESS_MAIN(TestLiveRequests)
#include "tst_live_requests.moc"
