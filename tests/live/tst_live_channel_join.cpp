/*
 * Checks the ten-second join timeout and the record of a channel authorisation. A fake clock
 * drives the join object, so the timeout is reached by moving time forward and a signal spy counts
 * how often it fires.
 */
#include "app/live/live_channel_join.h"
#include "tests/support/fake_clock.h"

#include <QSignalSpy>
#include <QTest>

using namespace ostrel;

class TestLiveChannelJoin : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void aJoinWaitsTenSeconds() {
        FakeClock clock;
        LiveChannelJoin join(clock);
        QSignalSpy timedOut(&join, &LiveChannelJoin::joinTimedOut);
        join.startJoinTimer();
        clock.advance(6000);
        // A newer join starts its own ten seconds.
        join.startJoinTimer();
        // This is 15999 ms after the first start, so a first timer that had survived the restart
        // would have fired by now.
        clock.advance(9999);
        QCOMPARE(timedOut.size(), 0);
        clock.advance(1);
        QCOMPARE(timedOut.size(), 1);
        clock.advance(60'000);
        QCOMPARE(timedOut.size(), 1);

        join.startJoinTimer();
        join.stopJoinTimer();
        clock.advance(60'000);
        QCOMPARE(timedOut.size(), 1);
    }

    void authorisation_data() {
        QTest::addColumn<bool>("written");
        QTest::addColumn<QString>("awaited");
        QTest::newRow("written") << true << "vault";
        // A failed write also drops the channel set just before, so nothing is left waiting for an
        // answer.
        QTest::newRow("not written") << false << "";
    }
    void authorisation() {
        QFETCH(bool, written);
        QFETCH(QString, awaited);
        FakeClock clock;
        LiveChannelJoin join(clock);
        join.setAuthorizingChannelId(QStringLiteral("vault"));
        join.authorizationWritten(written);
        QCOMPARE(join.authorizingChannelId(), awaited);
        QCOMPARE(join.authorizationSent(), written);
        join.forgetAuthorization();
        QCOMPARE(join.authorizingChannelId(), QString());
        QVERIFY(!join.authorizationSent());
    }
};

QTEST_GUILESS_MAIN(TestLiveChannelJoin)
#include "tst_live_channel_join.moc"
