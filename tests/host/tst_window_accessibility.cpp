/*
 * Checks when the accessibility tree is offered: isForcedOn() turns a raw setting into a flag, and
 * a gate built from such a flag and a callback decides, asking the callback only when the flag is
 * off.
 */
#include "host/accessibility_gate.h"

#include <QTest>

using namespace ostrel::host;

class TestWindowAccessibility : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void forcedOnlyByExactlyOne_data() {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("forced");
        QTest::newRow("1") << QByteArray("1") << true;
        QTest::newRow("true") << QByteArray("true") << false;
        // A null QByteArray is what qgetenv() returns for a variable that is not set.
        QTest::newRow("unset") << QByteArray() << false;
        QTest::newRow("0") << QByteArray("0") << false;
        // The value is compared untrimmed, so one trailing space is enough to refuse it.
        QTest::newRow("1 with space") << QByteArray("1 ") << false;
        QTest::newRow("01") << QByteArray("01") << false;
        QTest::newRow("long") << QByteArray("1111111111111111") << false;
    }
    void forcedOnlyByExactlyOne() {
        QFETCH(QByteArray, value);
        QFETCH(bool, forced);
        QCOMPARE(AccessibilityGate::isForcedOn(value), forced);
    }

    void treeOfferedWhenForcedOrReaderRuns_data() {
        QTest::addColumn<bool>("forced");
        QTest::addColumn<bool>("reader");
        QTest::addColumn<bool>("offered");
        QTest::newRow("neither") << false << false << false;
        QTest::newRow("screen reader") << false << true << true;
        QTest::newRow("forced") << true << false << true;
    }
    void treeOfferedWhenForcedOrReaderRuns() {
        QFETCH(bool, forced);
        QFETCH(bool, reader);
        QFETCH(bool, offered);
        int asked = 0;
        // The callback counts its calls, so the test can tell a forced answer from one that
        // consulted the reader.
        const AccessibilityGate gate(forced, [&] {
            ++asked;
            return reader;
        });
        QCOMPARE(gate.offersTree(), offered);
        // The reader is asked each time: one can start while the program runs.
        QCOMPARE(asked, forced ? 0 : 1);
    }
};

QTEST_GUILESS_MAIN(TestWindowAccessibility)
#include "tst_window_accessibility.moc"
