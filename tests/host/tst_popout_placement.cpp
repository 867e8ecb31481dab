/*
 * Checks the arithmetic that turns plain rectangles and a DPI into the pop-out's first position,
 * so no real window or monitor is needed. One group of rows places it from the main window's
 * rectangle, one from a saved placement, and one from a reset count. A _data function feeds its
 * rows to the test of the same name, and a row holds the complete expected rectangle, so a change
 * of gap, margin, scaling or default size shows up as a failed row.
 */
#include "host/popout_placement.h"

#include <QTest>

using namespace ostrel::host;

// Registers the struct as a metatype so that it can be a column type in savedPlacementWins_data().
Q_DECLARE_METATYPE(WindowPlacement)

class TestPopoutPlacement : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void besideTheMainWindow_data() {
        QTest::addColumn<QRect>("main");
        QTest::addColumn<QRect>("work");
        QTest::addColumn<int>("dpi");
        QTest::addColumn<QRect>("expected");

        // The default window is 360 x 720 on a 1280 x 800 work area at 96 DPI.
        QTest::newRow("right of the main window, 12 px apart")
            << QRect(460, 40, 360, 720) << QRect(0, 0, 1280, 800) << 96 << QRect(832, 40, 360, 720);
        // The right side would end at 900 + 360 + 12 + 360 = 1632, past 1280, so x becomes 900 -
        // 12 - 360 = 528.
        QTest::newRow("left of it when the right side has no room")
            << QRect(900, 40, 360, 720) << QRect(0, 0, 1280, 800) << 96 << QRect(528, 40, 360, 720);
        // 144 DPI is 1.5 times 96, which makes the gap 18: 100 + 540 + 18 = 658.
        QTest::newRow("the gap and size scale with the DPI")
            << QRect(100, 60, 540, 1080) << QRect(0, 0, 1920, 1200) << 144 << QRect(658, 60, 540, 1080);
        // The right edge is 1920 + 1280 = 3200, so a pop-out ending at 3132 fits. Comparing with
        // the width alone would wrongly refuse that side.
        QTest::newRow("a work area away from the origin")
            << QRect(2400, 60, 360, 720) << QRect(1920, 30, 1280, 800) << 96 << QRect(2772, 60, 360, 720);
        // The right side would end at 952 of 800 and the left would start at -152. Position stops
        // at the 16 px margin, and the height is cut to 600 - 2 * 16 = 568.
        QTest::newRow("no room on either side: pulled inside the margin")
            << QRect(220, 30, 360, 540) << QRect(0, 0, 800, 600) << 96 << QRect(16, 16, 360, 568);
    }
    void besideTheMainWindow() {
        QFETCH(QRect, main);
        QFETCH(QRect, work);
        QFETCH(int, dpi);
        QFETCH(QRect, expected);
        const InitialPlacement placed = popoutPlacement(main, {work, dpi}, std::nullopt, {work, dpi});
        QCOMPARE(placed.rect, expected);
        QVERIFY(!placed.maximized);
    }

    void savedPlacementWins_data() {
        QTest::addColumn<WindowPlacement>("saved");
        QTest::addColumn<QRect>("savedWork");
        QTest::addColumn<int>("savedDpi");
        QTest::addColumn<QRect>("expected");

        QTest::newRow("kept as saved") << WindowPlacement{700, 50, 400, 700, 96, false}
                                       << QRect(0, 0, 1280, 800) << 96 << QRect(700, 50, 400, 700);
        // Only the size is scaled, by 96 / 144; the position stays at (100, 50).
        QTest::newRow("saved at 144 DPI shrinks to two thirds on 96")
            << WindowPlacement{100, 50, 540, 1080, 144, true} << QRect(0, 0, 1280, 800) << 96
            << QRect(100, 50, 360, 720);
        QTest::newRow("an unknown DPI is not rescaled")
            << WindowPlacement{100, 50, 540, 1000, 0, false} << QRect(0, 0, 1920, 1200) << 144
            << QRect(100, 50, 540, 1000);
        // x is held at 1888 and y rises from -200 to 16, while the saved height of 600 comes back
        // as 640.
        QTest::newRow("off the monitor: fitted on the one nearest to it")
            << WindowPlacement{1900, -200, 400, 600, 96, false} << QRect(1280, 0, 1024, 768) << 96
            << QRect(1280 + 1024 - 400 - 16, 16, 400, 640);
    }
    void savedPlacementWins() {
        QFETCH(WindowPlacement, saved);
        QFETCH(QRect, savedWork);
        QFETCH(int, savedDpi);
        QFETCH(QRect, expected);
        // The main window's monitor plays no part once a placement is saved.
        const InitialPlacement placed = popoutPlacement(
            QRect(460, 40, 360, 720), {QRect(0, 0, 1280, 800), 96}, saved, {savedWork, savedDpi});
        QCOMPARE(placed.rect, expected);
        QCOMPARE(placed.maximized, saved.maximized);
    }

    void resetOffsets_data() {
        QTest::addColumn<QRect>("work");
        QTest::addColumn<int>("dpi");
        QTest::addColumn<int>("n");
        QTest::addColumn<QRect>("expected");

        // Default on 1600 x 1200 at 96 DPI: 360 x 760 at (620, 220).
        QTest::newRow("first 24 px") << QRect(0, 0, 1600, 1200) << 96 << 1 << QRect(644, 244, 360, 760);
        QTest::newRow("second 48 px") << QRect(0, 0, 1600, 1200) << 96 << 2 << QRect(668, 268, 360, 760);
        QTest::newRow("36 px per step at 144 DPI")
            << QRect(0, 0, 2400, 1800) << 144 << 1 << QRect(930 + 36, 330 + 36, 540, 1140);
        // 360 x 720 at (460, 40): the bottom margin stops the second shift.
        QTest::newRow("held inside the work area")
            << QRect(0, 0, 1280, 800) << 96 << 2 << QRect(508, 64, 360, 720);
    }
    void resetOffsets() {
        QFETCH(QRect, work);
        QFETCH(int, dpi);
        QFETCH(int, n);
        QFETCH(QRect, expected);
        // The axes are held separately. In the last row x takes the full 48 px, 460 to 508, but y
        // would reach 88 and stops at 800 - 16 - 720 = 64.
        QCOMPARE(resetPopoutRect({work, dpi}, n), expected);
    }
};

QTEST_GUILESS_MAIN(TestPopoutPlacement)
#include "tst_popout_placement.moc"
