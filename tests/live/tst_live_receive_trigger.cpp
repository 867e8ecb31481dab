/*
 * Checks how the receive trigger is set, when VOX needs the capture, and when a change in
 * reception asks for a new radio key state. Data rows feed the three tests, and a fresh object is
 * built for each row, so no setting passes from one row to the next. The key decision gets the
 * earlier and the present reception as arguments, so it answers to the change between them.
 */
#include "app/live/live_receive_trigger.h"

#include <QTest>

using namespace ostrel;

class TestLiveReceiveTrigger : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void onlyTheThreeTriggersAreTaken_data() {
        QTest::addColumn<QString>("trigger");
        QTest::addColumn<bool>("taken");
        QTest::newRow("manual") << "manual" << true;
        QTest::newRow("vox") << "vox" << true;
        QTest::newRow("cos") << "cos" << true;
        // The match is case-sensitive: "VOX" is refused although "vox" is taken.
        QTest::newRow("upper case") << "VOX" << false;
        QTest::newRow("empty") << "" << false;
    }
    void onlyTheThreeTriggersAreTaken() {
        QFETCH(QString, trigger);
        QFETCH(bool, taken);
        LiveReceiveTrigger part;
        QCOMPARE(part.receiveTrigger(), QStringLiteral("manual"));
        QCOMPARE(part.setReceiveTrigger(trigger), taken);
        // A refused value must leave the earlier trigger in place, here the default "manual".
        QCOMPARE(part.receiveTrigger(), taken ? trigger : QStringLiteral("manual"));
    }

    void voxOrItsPreviewKeepsTheCapture_data() {
        QTest::addColumn<QString>("trigger");
        QTest::addColumn<bool>("preview");
        QTest::addColumn<bool>("needed");
        QTest::newRow("manual") << "manual" << false << false;
        QTest::newRow("cos") << "cos" << false << false;
        QTest::newRow("vox") << "vox" << false << true;
        // The preview alone is enough, whatever the trigger.
        QTest::newRow("manual with preview") << "manual" << true << true;
    }
    void voxOrItsPreviewKeepsTheCapture() {
        QFETCH(QString, trigger);
        QFETCH(bool, preview);
        QFETCH(bool, needed);
        LiveReceiveTrigger part;
        part.setReceiveTrigger(trigger);
        part.setVoxPreviewActive(preview);
        QCOMPARE(part.captureNeededByVox(), needed);
    }

    void radioFollowsReceptionWhenKeyedOnReceive_data() {
        QTest::addColumn<bool>("keyed");
        QTest::addColumn<bool>("was");
        QTest::addColumn<bool>("now");
        QTest::addColumn<bool>("onAir");
        QTest::addColumn<int>("key"); // -1: left alone
        QTest::newRow("off") << false << false << true << false << -1;
        QTest::newRow("starts") << true << false << true << false << 1;
        QTest::newRow("ends") << true << true << false << false << 0;
        QTest::newRow("unchanged") << true << true << true << false << -1;
        // The same start of reception that gives 1 above gives no key change while an
        // identification is on air.
        QTest::newRow("identification on air") << true << false << true << true << -1;
    }
    void radioFollowsReceptionWhenKeyedOnReceive() {
        QFETCH(bool, keyed);
        QFETCH(bool, was);
        QFETCH(bool, now);
        QFETCH(bool, onAir);
        QFETCH(int, key);
        LiveReceiveTrigger part;
        part.setRadioKeyedOnReceive(keyed);
        const std::optional<bool> result = part.radioKeyFor(was, now, onAir);
        // An empty result means "do not touch the key", which differs from false, "release it"; -1
        // keeps the two apart in an int column.
        QCOMPARE(result.has_value() ? int(*result) : -1, key);
    }
};

QTEST_GUILESS_MAIN(TestLiveReceiveTrigger)
#include "tst_live_receive_trigger.moc"
