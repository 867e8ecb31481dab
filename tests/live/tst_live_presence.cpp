/*
 * Checks the rules LivePresence keeps for one user: listen-only stations, the busy status, which
 * alerts are announced or sounded, and muted stations. Becoming busy takes two calls:
 * setManualBusy() records the wish and applyManualBusy() makes it the current status. Each test
 * starts from a fresh object, so the defaults are part of what is checked.
 */
#include "app/live/live_presence.h"

#include <QTest>

using namespace ostrel;

class TestLivePresence : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void listenOnlyFollowsTheToggle_data() {
        QTest::addColumn<QString>("station");
        QTest::addColumn<bool>("toggles");
        QTest::newRow("link") << "N0CALL-L" << true;
        QTest::newRow("repeater, lower case") << "n0call-r" << true;
        // The ending must match as a whole: -LX begins like -L but does not count as a link.
        QTest::newRow("-LX") << "N0CALL-LX" << false;
        QTest::newRow("personal") << "N0CALL" << false;
    }
    void listenOnlyFollowsTheToggle() {
        QFETCH(QString, station);
        QFETCH(bool, toggles);
        LivePresence presence;
        QVERIFY(!presence.isListenOnly(station));
        // The return value is the new state of the toggle, not its effect. For N0CALL it is true
        // although isListenOnly() stays false.
        QVERIFY(presence.toggleListenOnly(station));
        QCOMPARE(presence.isListenOnly(station), toggles);
        QCOMPARE(presence.isListenOnly(station.toUpper()), toggles);
        // The upper-case spelling switches off what the original spelling switched on, so both
        // share one entry.
        QVERIFY(!presence.toggleListenOnly(station.toUpper()));
        QVERIFY(!presence.isListenOnly(station));
    }

    void busyFollowsTheUsersChoice() {
        LivePresence presence;
        QCOMPARE(presence.presenceStatus(), QStringLiteral("available"));
        QVERIFY(!presence.applyManualBusy());
        presence.setManualBusy(true);
        QVERIFY(presence.applyManualBusy());
        QCOMPARE(presence.presenceStatus(), QStringLiteral("busy"));
        // The result tells whether the status changed; applying the same wish again gives false.
        QVERIFY(!presence.applyManualBusy());
        presence.setManualBusy(false);
        QVERIFY(presence.applyManualBusy());
        QCOMPARE(presence.presenceStatus(), QStringLiteral("available"));
    }

    void alerts_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("busy");
        QTest::addColumn<bool>("announced");
        QTest::addColumn<bool>("sounds");
        QTest::newRow("chat") << "chat" << false << true << true;
        // Being busy silences the sound but keeps the announcement.
        QTest::newRow("chat while busy") << "chat" << true << true << false;
        QTest::newRow("end of reception is off by default") << "rx_end" << false << false << false;
        QTest::newRow("error") << "error" << false << true << true;
    }
    void alerts() {
        QFETCH(QString, kind);
        QFETCH(bool, busy);
        QFETCH(bool, announced);
        QFETCH(bool, sounds);
        LivePresence presence;
        presence.setManualBusy(busy);
        presence.applyManualBusy();
        QCOMPARE(presence.announces(kind), announced);
        QCOMPARE(presence.withSound(kind), sounds);
    }

    void configuredAlerts() {
        LivePresence presence;
        // The given kinds replace the defaults instead of adding to them, so chat is no longer
        // announced.
        presence.configureNotifications({QStringLiteral("rx_end")});
        // With no outputs configured an alert can still be announced, but without sound.
        presence.configureNotificationOutputs({});
        QVERIFY(presence.announces(QStringLiteral("rx_end")));
        QVERIFY(!presence.announces(QStringLiteral("chat")));
        QVERIFY(!presence.withSound(QStringLiteral("rx_end")));
    }

    void mutedStations() {
        LivePresence presence;
        presence.setMuted(QStringLiteral("K1ABC"), true);
        presence.setMuted(QStringLiteral("W2Y"), true);
        QVERIFY(presence.isMuted(QStringLiteral("K1ABC")));
        presence.setMuted(QStringLiteral("K1ABC"), false);
        QCOMPARE(presence.mutedStations(), QSet<QString>({"W2Y"}));
    }
};

QTEST_GUILESS_MAIN(TestLivePresence)
#include "tst_live_presence.moc"
