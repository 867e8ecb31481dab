/*
 * Checks the placement arithmetic and its storage without a window or screen: work areas and dpi
 * values are plain numbers in tables. Fitting and the default rectangle are tested first, then the
 * rounding beneath them, then initialWindowPlacement, which rescales a saved size to the current
 * dpi and fits the result. The last tests cover the stored form, with the rules by which a record
 * is accepted, repaired or rejected as a whole. Each function ending in _data fills the rows for
 * the test of the same name, and QFETCH must repeat the column's name and type exactly.
 */
#include "host/host_registry.h"
#include "host/window_placement.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <limits>

using namespace ostrel::host;

// Lets the optional record travel as a test column, since Qt Test stores row values by meta type.
Q_DECLARE_METATYPE(std::optional<WindowPlacement>)

namespace {
const QString windowKey = QStringLiteral("DesktopWindow");
// At 96 dpi the margin is 16 on each side, so the largest fitted window here is 1888x1008.
const QRect fullHd(0, 0, 1920, 1040);
} // namespace

class TestWindowPlacement : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void fit_data() {
        QTest::addColumn<QRect>("rectangle");
        QTest::addColumn<QRect>("workArea");
        QTest::addColumn<int>("dpi");
        QTest::addColumn<QRect>("expected");
        QTest::newRow("inside stays")
            << QRect(100, 100, 400, 700) << fullHd << 96 << QRect(100, 100, 400, 700);
        // The size is kept and only the position gives way: 1920 - 16 - 400 = 1504 and 1040 - 16 -
        // 700 = 324.
        QTest::newRow("past right and bottom")
            << QRect(1800, 900, 400, 700) << fullHd << 96 << QRect(1504, 324, 400, 700);
        QTest::newRow("past left and top")
            << QRect(-200, -50, 400, 700) << fullHd << 96 << QRect(16, 16, 400, 700);
        QTest::newRow("dpi 0 is 96") << QRect(-200, -50, 400, 700) << fullHd << 0 << QRect(16, 16, 400, 700);
        // Minimum and margin both scale with dpi: 360x640 becomes 540x960 and 16 becomes 24 at
        // 144.
        QTest::newRow("too small grows, 144 dpi")
            << QRect(0, 0, 300, 300) << fullHd << 144 << QRect(24, 24, 540, 960);
        QTest::newRow("too big shrinks")
            << QRect(0, 0, 5000, 5000) << fullHd << 96 << QRect(16, 16, 1888, 1008);
        // 16 * 99 / 96 is 16.5 and rounds to 17, while 360 * 99 / 96 is 371.25 and rounds to 371.
        QTest::newRow("half pixel rounds up, 99 dpi")
            << QRect(0, 0, 100, 100) << fullHd << 99 << QRect(17, 17, 371, 660);
        QTest::newRow("work area offset by a left taskbar")
            << QRect(0, 0, 400, 700) << QRect(48, 0, 1872, 1040) << 96 << QRect(64, 16, 400, 700);
        QTest::newRow("negative monitor")
            << QRect(-1000, 0, 400, 700) << QRect(-1920, 0, 1920, 1080) << 96 << QRect(-1000, 16, 400, 700);
        // The work area wins over the minimum size: 300 - 32 = 268 and 500 - 32 = 468, although
        // 360x640 would be the usual floor.
        QTest::newRow("small work area: minimum is W - 2 margin")
            << QRect(0, 0, 100, 100) << QRect(0, 0, 300, 500) << 96 << QRect(16, 16, 268, 468);
        // A tenth of 120 is 12, less than 16, so 12 is the margin on both axes and the height left
        // is 120 - 24 = 96.
        QTest::newRow("margin limited to a tenth of the short side")
            << QRect(500, 50, 400, 700) << QRect(0, 0, 1000, 120) << 96 << QRect(500, 12, 400, 96);
        // A tenth of 5 is 0 in integer division; a margin of 16 would leave a negative size.
        QTest::newRow("tiny work area has no margin")
            << QRect(0, 0, 100, 100) << QRect(0, 0, 5, 5) << 96 << QRect(0, 0, 5, 5);
        QTest::newRow("one pixel work area")
            << QRect(10, 10, 0, 0) << QRect(0, 0, 1, 1) << 96 << QRect(0, 0, 1, 1);
        QTest::newRow("empty request gets the minimum")
            << QRect(0, 0, 0, 0) << fullHd << 96 << QRect(16, 16, 360, 640);
    }
    void fit() {
        QFETCH(QRect, rectangle);
        QFETCH(QRect, workArea);
        QFETCH(int, dpi);
        QFETCH(QRect, expected);
        QCOMPARE(fitToWorkArea(rectangle, workArea, dpi), expected);
    }

    void defaultRect_data() {
        QTest::addColumn<QRect>("workArea");
        QTest::addColumn<int>("dpi");
        QTest::addColumn<QRect>("expected");
        // The width is the minimum, 360, and the height 760 scaled by dpi, limited to 90% of the
        // work area. Centring gives (1920 - 360) / 2 = 780 and (1040 - 760) / 2 = 140.
        QTest::newRow("96 dpi, 760 high") << fullHd << 96 << QRect(780, 140, 360, 760);
        // 760 scales to 1140, the limit of 90% cuts it to 936, and the minimum of 960 then raises
        // it again, so the order of the two bounds matters.
        QTest::newRow("144 dpi, minimum height wins over 90%") << fullHd << 144 << QRect(690, 40, 540, 960);
        QTest::newRow("1280x800") << QRect(0, 0, 1280, 800) << 96 << QRect(460, 40, 360, 720);
        // The origin of the work area is added after centring: 100 + 1006 / 2 = 603 and 50 + 73 /
        // 2 = 86.
        QTest::newRow("offset, 90% of height") << QRect(100, 50, 1366, 728) << 96 << QRect(603, 86, 360, 655);
        QTest::newRow("odd width centres down") << QRect(0, 0, 1281, 1040) << 96 << QRect(460, 140, 360, 760);
        QTest::newRow("dpi 0 is 96") << fullHd << 0 << QRect(780, 140, 360, 760);
    }
    void defaultRect() {
        QFETCH(QRect, workArea);
        QFETCH(int, dpi);
        QFETCH(QRect, expected);
        QCOMPARE(defaultWindowRect(workArea, dpi), expected);
    }

    // Halves round away from zero on both sides, so 1.5 gives 2 and -1.5 gives -2. Division by
    // zero and a result beyond int both give -1.
    void mulDivRounds() {
        QCOMPARE(mulDiv(540, 96, 144), 360);
        QCOMPARE(mulDiv(541, 96, 144), 361);
        QCOMPARE(mulDiv(3, 1, 2), 2);
        QCOMPARE(mulDiv(-3, 1, 2), -2);
        QCOMPARE(mulDiv(4, 1, 3), 1);
        QCOMPARE(mulDiv(6, 1, -4), -2);
        QCOMPARE(mulDiv(5, 1, 0), -1);
        QCOMPARE(mulDiv(std::numeric_limits<int>::max(), 2, 1), -1);
        QCOMPARE(scaleForDpi(360, 120), 450);
        QCOMPARE(scaleForDpi(16, 99), 17);
        QCOMPARE(scaleForDpi(16, 0), 16);
    }

    void initial_data() {
        QTest::addColumn<std::optional<WindowPlacement>>("saved");
        QTest::addColumn<QRect>("workArea");
        QTest::addColumn<int>("dpi");
        QTest::addColumn<QRect>("expected");
        QTest::addColumn<bool>("maximized");
        QTest::newRow("none: default centred")
            << std::optional<WindowPlacement>() << fullHd << 96 << QRect(780, 140, 360, 760) << false;
        // Only the size is rescaled, by 96 / 144; the position stays at 100, 80 unless the fit
        // moves it.
        QTest::newRow("144 to 96 shrinks to two thirds")
            << std::optional(WindowPlacement{100, 80, 540, 960, 144, false}) << fullHd << 96
            << QRect(100, 80, 360, 640) << false;
        QTest::newRow("MulDiv rounds to nearest")
            << std::optional(WindowPlacement{100, 80, 541, 961, 144, false}) << fullHd << 96
            << QRect(100, 80, 361, 641) << false;
        QTest::newRow("saved dpi 0: no rescaling")
            << std::optional(WindowPlacement{100, 80, 500, 700, 0, false}) << fullHd << 96
            << QRect(100, 80, 500, 700) << false;
        QTest::newRow("96 to 120 grows")
            << std::optional(WindowPlacement{100, 80, 500, 700, 96, false}) << QRect(0, 0, 2560, 1400) << 120
            << QRect(100, 80, 625, 875) << false;
        // The flag survives the fit, and the rectangle is fitted even when maximized, as it is
        // what the window returns to.
        QTest::newRow("off-screen placement is pulled in")
            << std::optional(WindowPlacement{3000, -500, 400, 700, 96, true}) << fullHd << 96
            << QRect(1504, 16, 400, 700) << true;
    }
    void initial() {
        QFETCH(std::optional<WindowPlacement>, saved);
        QFETCH(QRect, workArea);
        QFETCH(int, dpi);
        QFETCH(QRect, expected);
        QFETCH(bool, maximized);
        const InitialPlacement result = initialWindowPlacement(saved, workArea, dpi);
        QCOMPARE(result.rect, expected);
        QCOMPARE(result.maximized, maximized);
    }

    void read_data() {
        QTest::addColumn<QVariantMap>("values");
        QTest::addColumn<std::optional<WindowPlacement>>("expected");
        const QVariantMap valid{{"Left", "-100"},  {"Top", "20"},  {"Width", "540"},
                                {"Height", "960"}, {"Dpi", "144"}, {"Maximized", "1"}};
        // Changes a single value of the valid record; an invalid QVariant, written {}, removes the
        // key instead. Each row thus tests one rule alone.
        const auto with = [&](const QString &name, const QVariant &value) {
            QVariantMap changed = valid;
            if (value.isValid())
                changed.insert(name, value);
            else
                changed.remove(name);
            return changed;
        };
        const auto placement = [](int dpi, bool maximized = true, int width = 540) {
            return std::optional(WindowPlacement{-100, 20, width, 960, dpi, maximized});
        };
        const std::optional<WindowPlacement> invalid;
        QTest::newRow("valid") << valid << placement(144);
        QTest::newRow("width 0") << with("Width", "0") << invalid;
        QTest::newRow("width 100000") << with("Width", "100000") << invalid;
        QTest::newRow("width 99999") << with("Width", "99999") << placement(144, true, 99999);
        QTest::newRow("width negative") << with("Width", "-5") << invalid;
        QTest::newRow("height missing") << with("Height", {}) << invalid;
        QTest::newRow("left not a number") << with("Left", "abc") << invalid;
        QTest::newRow("left fractional") << with("Left", "1.5") << invalid;
        // This is 2^32 and fits no 32-bit value. The next row, 2^32 - 100, is accepted as the
        // unsigned form of -100.
        QTest::newRow("left beyond 32 bits") << with("Left", "4294967296") << invalid;
        QTest::newRow("left as unsigned DWORD") << with("Left", "4294967196") << placement(144);
        // A bad dpi does not reject the record: numbers outside 48 to 960 become 96, while 0,
        // absent or unreadable values become 0, which means no rescaling later.
        QTest::newRow("dpi 30 reads as 96") << with("Dpi", "30") << placement(96);
        QTest::newRow("dpi 47 reads as 96") << with("Dpi", "47") << placement(96);
        QTest::newRow("dpi 48 kept") << with("Dpi", "48") << placement(48);
        QTest::newRow("dpi 960 kept") << with("Dpi", "960") << placement(960);
        QTest::newRow("dpi 961 reads as 96") << with("Dpi", "961") << placement(96);
        QTest::newRow("dpi 0 means unknown") << with("Dpi", "0") << placement(0);
        QTest::newRow("dpi absent") << with("Dpi", {}) << placement(0);
        QTest::newRow("dpi of another kind") << with("Dpi", "high") << placement(0);
        QTest::newRow("maximized 2 is not 1") << with("Maximized", "2") << placement(144, false);
        QTest::newRow("maximized absent") << with("Maximized", {}) << placement(144, false);
    }
    void read() {
        QFETCH(QVariantMap, values);
        QFETCH(std::optional<WindowPlacement>, expected);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("host.ini"));
        {
            // The block ends the writer's life before the reader opens, so the values have been
            // written out by then.
            QSettings writer(path, QSettings::IniFormat);
            for (auto it = values.cbegin(); it != values.cend(); ++it)
                writer.setValue(windowKey + QLatin1Char('/') + it.key(), it.value());
        }
        QSettings reader(path, QSettings::IniFormat);
        QCOMPARE(readWindowPlacement(reader, windowKey), expected);
    }

    void writeThenReadRoundTrip() {
        QTemporaryDir dir;
        const HostRegistry registry = HostRegistry::iniFile(dir.filePath(QStringLiteral("host.ini")));
        const WindowPlacement placement{-1280, -40, 720, 1280, 192, true};
        writeWindowPlacement(*registry.open(), HostRegistry::popoutKey(2), placement);
        // A fresh store, as at the next start.
        const auto settings = registry.open();
        QCOMPARE(readWindowPlacement(*settings, HostRegistry::popoutKey(2)), std::optional(placement));
        // Popout keys lie below the main window's key, so a stored popout must not be taken for
        // the main window's own placement.
        QVERIFY(!readWindowPlacement(*settings, windowKey));
        QCOMPARE(settings->value(QStringLiteral("DesktopWindow/Popouts/2/Width")).toString(),
                 QStringLiteral("720"));
        QCOMPARE(settings->value(QStringLiteral("DesktopWindow/Popouts/2/Maximized")).toString(),
                 QStringLiteral("1"));
    }
};

// No GUI application is created, so these tests run without a display.
QTEST_GUILESS_MAIN(TestWindowPlacement)
#include "tst_window_placement.moc"
