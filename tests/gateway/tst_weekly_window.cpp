/*
 * Puts weekly time windows through two tables: one parses a window and asks whether a UTC instant
 * falls inside, the other expects the parse to be refused. Each _data slot fills the columns that
 * the slot of the same name fetches row by row, so names and types must agree between the two.
 * Weekdays count from Monday as 0, and the start belongs to the window while the end does not.
 */
#include "gateway/weekly_window.h"

#include <QTest>

using namespace ostrel::gateway;

class TestWeeklyWindow : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void contains_data() {
        QTest::addColumn<int>("weekday");
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("end");
        QTest::addColumn<QString>("zone");
        QTest::addColumn<QString>("moment");
        QTest::addColumn<bool>("inside");
        // 2024-01-01 was a Monday.
        QTest::newRow("monday evening") << 0 << "19:55"
                                        << "22:00"
                                        << "UTC"
                                        << "2024-01-01T20:00:00Z" << true;
        QTest::newRow("at the start") << 0 << "19:55"
                                      << "22:00"
                                      << "UTC"
                                      << "2024-01-01T19:55:00Z" << true;
        // With the row above, this pins a half-open range: 19:55:00 is in, 22:00:00 is already
        // out.
        QTest::newRow("at the end") << 0 << "19:55"
                                    << "22:00"
                                    << "UTC"
                                    << "2024-01-01T22:00:00Z" << false;
        QTest::newRow("other day") << 0 << "19:55"
                                   << "22:00"
                                   << "UTC"
                                   << "2024-01-02T20:00:00Z" << false;
        // An end earlier than the start runs into the next day. Weekday 1 is Tuesday 2 January, so
        // the window closes at 01:00 on Wednesday the 3rd.
        QTest::newRow("past midnight") << 1 << "23:00"
                                       << "01:00"
                                       << "UTC"
                                       << "2024-01-03T00:30:00Z" << true;
        // The day after weekday 6 is weekday 0 again: the window opens on Sunday 7 January at
        // 23:00 and still holds on Monday at 00:30.
        QTest::newRow("sunday into monday") << 6 << "23:00"
                                            << "01:00"
                                            << "UTC"
                                            << "2024-01-08T00:30:00Z" << true;
        QTest::newRow("after sunday's window") << 6 << "23:00"
                                               << "01:00"
                                               << "UTC"
                                               << "2024-01-08T01:00:00Z" << false;
        // Phoenix is at UTC-7, so 02:30Z on Tuesday is 19:30 on Monday there. Both the time and
        // the weekday must be taken in the window's zone.
        QTest::newRow("local zone") << 0 << "19:00"
                                    << "20:00"
                                    << "America/Phoenix"
                                    << "2024-01-02T02:30:00Z" << true;
        // The reverse: 19:30Z is 12:30 in Phoenix, outside, though it would pass if the window
        // were read as UTC.
        QTest::newRow("local zone, utc time") << 0 << "19:00"
                                              << "20:00"
                                              << "America/Phoenix"
                                              << "2024-01-01T19:30:00Z" << false;
    }
    void contains() {
        QFETCH(int, weekday);
        QFETCH(QString, start);
        QFETCH(QString, end);
        QFETCH(QString, zone);
        QFETCH(QString, moment);
        QFETCH(bool, inside);
        QString error;
        const auto window = WeeklyWindow::parse(weekday, start, end, zone, &error);
        // Ends the row when the parse fails, so the next line never dereferences an empty result.
        QVERIFY2(window, qPrintable(error));
        QCOMPARE(window->contains(QDateTime::fromString(moment, Qt::ISODate)), inside);
    }

    void malformed_data() {
        QTest::addColumn<int>("weekday");
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("end");
        QTest::addColumn<QString>("zone");
        QTest::newRow("weekday 7") << 7 << "19:00"
                                   << "20:00"
                                   << "UTC";
        QTest::newRow("hour 24") << 0 << "24:00"
                                 << "20:00"
                                 << "UTC";
        QTest::newRow("one-digit hour") << 0 << "7:00"
                                        << "20:00"
                                        << "UTC";
        // Equal times are refused, not read as a whole day.
        QTest::newRow("empty window") << 0 << "20:00"
                                      << "20:00"
                                      << "UTC";
        QTest::newRow("unknown zone") << 0 << "19:00"
                                      << "20:00"
                                      << "Nowhere/City";
        QTest::newRow("no zone") << 0 << "19:00"
                                 << "20:00"
                                 << "";
    }
    void malformed() {
        QFETCH(int, weekday);
        QFETCH(QString, start);
        QFETCH(QString, end);
        QFETCH(QString, zone);
        QString error;
        QVERIFY(!WeeklyWindow::parse(weekday, start, end, zone, &error));
        // A refusal must also give the caller a reason.
        QVERIFY(!error.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestWeeklyWindow)
#include "tst_weekly_window.moc"
