/*
 * Checks the callsign helpers against tables of inputs: rules() runs one callsign through four
 * functions, and sameStation() compares two callsigns in both directions. A bare -L or -R ending
 * marks a link or repeater and is stripped from the base, while a numbered one such as -L2 stays
 * part of the base.
 */
#include "app/core/callsign.h"

#include <QTest>

using namespace ostrel;

class TestCallsign : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void rules_data() {
        QTest::addColumn<QString>("callsign");
        QTest::addColumn<QString>("base");
        QTest::addColumn<bool>("linkOrRepeater");
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<bool>("radioGateway");
        QTest::newRow("personal") << "w1ost"
                                  << "W1OST" << false << "" << false;
        QTest::newRow("link") << "W1OST-L"
                              << "W1OST" << true << "-L" << true;
        QTest::newRow("repeater, lower case") << "w1ost-r"
                                              << "W1OST" << true << "-R" << true;
        // Padding shows a difference between the helpers: the base and the gateway check look past
        // the spaces, while the link check and the suffix do not.
        QTest::newRow("padded") << " w1ost-r "
                                << "W1OST" << false << "" << true;
        QTest::newRow("numbered link") << "W1OST-L2"
                                       << "W1OST-L2" << false << "" << true;
        QTest::newRow("longer word") << "W1OST-LX"
                                     << "W1OST-LX" << false << "" << false;
        // The gateway check accepts an L followed by a digit or a slash, but not by another letter
        // as in -LX.
        QTest::newRow("suffix in the middle") << "W1OST-L/P"
                                              << "W1OST-L/P" << false << "" << true;
        QTest::newRow("no hyphen") << "W1OSTL"
                                   << "W1OSTL" << false << "" << false;
        QTest::newRow("empty") << ""
                               << "" << false << "" << false;
    }
    void rules() {
        QFETCH(QString, callsign);
        QFETCH(QString, base);
        QFETCH(bool, linkOrRepeater);
        QFETCH(QString, suffix);
        QFETCH(bool, radioGateway);
        QCOMPARE(baseCallsign(callsign), base);
        QCOMPARE(isLinkOrRepeaterCallsign(callsign), linkOrRepeater);
        QCOMPARE(linkOrRepeaterSuffix(callsign), suffix);
        QCOMPARE(isRadioGatewayIdentity(callsign), radioGateway);
    }

    void sameStation_data() {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("same");
        QTest::newRow("link and personal") << "n0call-l"
                                           << "N0CALL" << true;
        QTest::newRow("repeater and link") << " N0CALL-R"
                                           << "n0call-L " << true;
        QTest::newRow("numbered link") << "N0CALL-L2"
                                       << "N0CALL" << false;
        QTest::newRow("other station") << "N0CALL"
                                       << "K2TALK" << false;
    }
    void sameStation() {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, same);
        // The qualified name is needed because the slot of the same name hides the free function
        // inside this class.
        QCOMPARE(ostrel::sameStation(a, b), same);
        QCOMPARE(ostrel::sameStation(b, a), same);
    }
};

// No application object is created, as nothing here uses an event loop.
QTEST_APPLESS_MAIN(TestCallsign)
#include "tst_callsign.moc"
