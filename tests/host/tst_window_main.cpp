/*
 * Drives a real MainWindow through showing, moving, minimizing, maximizing and closing, and checks
 * where its outer rectangle ends up and which placement reaches the settings store. Each test
 * starts with an empty INI store from init, may put a placement or option into it, then builds the
 * window with prepared and usually shows it with showFirstFrame. Expected rectangles are computed
 * at run time for the primary screen with the application's own placement functions. One fake
 * clock serves the whole run and drives the delay after a move.
 */
#include "host/main_window.h"
#include "host/screen_metrics.h"
#include "host/window_placement.h"
#include "tests/support/fake_clock.h"

#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using namespace ostrel;
using namespace ostrel::host;

namespace {

const QString windowKey = QStringLiteral("DesktopWindow");

// Swallows the hide-to-tray request, as the desktop shell will.
class TrayTaker : public QObject {
public:
    int taken = 0;
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() != MainWindow::hideToTrayEventType)
            return false;
        // Returning true ends the delivery, so the window does not get its own request back and
        // stays unminimized.
        ++taken;
        return true;
    }
};

} // namespace

namespace ostrel::host {
// QCOMPARE finds this by argument-dependent lookup, so it must stay in the namespace of
// WindowPlacement; otherwise a failed comparison could not print the values. Qt Test frees the
// text with delete[], hence qstrdup.
char *toString(const WindowPlacement &p) {
    return qstrdup(QStringLiteral("{%1, %2, %3x%4, dpi %5, maximized %6}")
                       .arg(p.left)
                       .arg(p.top)
                       .arg(p.width)
                       .arg(p.height)
                       .arg(p.dpi)
                       .arg(p.maximized)
                       .toUtf8()
                       .constData());
}
} // namespace ostrel::host

class TestWindowMain : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _dir;
    // Empty until init has run, and the helpers dereference it unchecked. Test and window share
    // it, so both work on one INI file.
    std::optional<HostRegistry> _registry;
    // Not renewed by init: a window that outlived its test would upset the timer count expected in
    // finishedMoveRefitsAndSaves.
    FakeClock _clock;

    QRect workArea() const { return ScreenMetrics::workArea(QGuiApplication::primaryScreen()); }
    int dpi() const { return ScreenMetrics::dpi(QGuiApplication::primaryScreen()); }
    // The saved placement; a zero record when there is none.
    WindowPlacement saved() const {
        return readWindowPlacement(*_registry->open(), windowKey).value_or(WindowPlacement{});
    }
    void save(const WindowPlacement &placement) {
        writeWindowPlacement(*_registry->open(), windowKey, placement);
    }
    void setOption(const char *name, int value) {
        _registry->open()->setValue(QStringLiteral("DesktopOptions/") + QLatin1String(name), value);
    }
    std::unique_ptr<MainWindow> prepared(const HostOptions &options = {}) {
        auto window = std::make_unique<MainWindow>(*_registry, _clock);
        window->prepare(options);
        return window;
    }
    // Runs the event loop until the frame is reported, or gives false on timeout. Callers wrap it
    // in QVERIFY themselves, since that macro returns only from the function it stands in.
    static bool showFirstFrame(MainWindow &window) {
        window.showOnFirstFrame();
        return QTest::qWaitFor([&] { return window.firstFrameShown(); });
    }

private Q_SLOTS:
    void init() {
        _dir = std::make_unique<QTemporaryDir>();
        _registry = HostRegistry::iniFile(_dir->filePath(QStringLiteral("host.ini")));
    }

    void opensHiddenAndShowsOnFirstFrame() {
        auto window = prepared();
        QCOMPARE(window->windowTitle(), QStringLiteral("Ostrel Desktop"));
        window->showOnFirstFrame();
        QVERIFY(!window->isVisible()); // not before the event loop turns
        QTRY_VERIFY(window->isVisible());
        QVERIFY(window->firstFrameShown());
    }

    // Showing must not move the window, so the rectangle is compared before and after. A 360 wide
    // window in a work area of 1281 has 460 pixels free on the left and 461 on the right, hence
    // the tolerance of one.
    void defaultRectangleIsCentred() {
        auto window = prepared();
        const QRect expected = defaultWindowRect(workArea(), dpi());
        QCOMPARE(window->outerRect(), expected);
        QVERIFY(showFirstFrame(*window));
        QCOMPARE(window->outerRect(), expected);
        // Centred: equal room left and right (within integer division).
        QVERIFY(qAbs((expected.left() - workArea().left()) - (workArea().right() - expected.right())) <= 1);
    }

    void savedPlacementIsRestoredAndFitted() {
        const QRect work = workArea();
        // Saved at the current dpi, so no rescaling takes part and only the fit can change the
        // rectangle.
        save({work.left() + 40, work.top() - 300, 380, 600, dpi(), false});
        auto window = prepared();
        const QRect expected =
            fitToWorkArea(QRect(work.left() + 40, work.top() - 300, 380, 600), work, dpi());
        QCOMPARE(window->outerRect(), expected);
        QCOMPARE(expected.top(), work.top() + scaleForDpi(16, dpi())); // pulled down into the work area
        QVERIFY(showFirstFrame(*window));
        QVERIFY(!window->isMaximized());
        QCOMPARE(window->outerRect(), expected);
    }

    void invalidPlacementFallsBackToDefault() {
        save({10, 10, 400, 600, 96, false});
        // One value past the largest accepted width, 99999, makes the whole record count as
        // absent, its good position included.
        _registry->open()->setValue(QStringLiteral("DesktopWindow/Width"), 100000);
        auto window = prepared();
        QCOMPARE(window->outerRect(), defaultWindowRect(workArea(), dpi()));
    }

    void closeSavesPlacement() {
        auto window = prepared();
        QVERIFY(showFirstFrame(*window));
        // With a 1920x1040 work area at 96 dpi this gives 1888x1008 at (16, 16), and the size set
        // next is 380x998, unlike the default 360x760.
        const QRect moved = fitToWorkArea(workArea().adjusted(30, 20, 0, 0), workArea(), dpi());
        window->setOuterRect(QRect(moved.topLeft(), QSize(380, moved.height() - 10)));
        const QRect expected = window->outerRect();
        QVERIFY(window->close());
        QCOMPARE(saved(), (WindowPlacement{expected.left(), expected.top(), expected.width(),
                                           expected.height(), dpi(), false}));
    }

    void rememberLayoutOffNeitherReadsNorWrites() {
        // Off in the store for saving and off in the options for the start. The kept record
        // differs from the default rectangle, so an unwanted read or write would show.
        setOption("rememberLayout", 0);
        const WindowPlacement kept{5, 5, 400, 600, 96, false};
        save(kept);
        auto window = prepared({.rememberLayout = false});
        QCOMPARE(window->outerRect(), defaultWindowRect(workArea(), dpi()));
        QVERIFY(showFirstFrame(*window));
        window->savePlacement();
        QVERIFY(window->close());
        QCOMPARE(saved(), kept);
    }

    // The window is not told of either change, so the differing results must come from
    // savePlacement looking into the store again.
    void rememberLayoutIsReadAtEachSave() {
        auto window = prepared();
        QVERIFY(showFirstFrame(*window));
        setOption("rememberLayout", 0);
        window->savePlacement();
        QCOMPARE(saved(), WindowPlacement{});
        setOption("rememberLayout", 1);
        window->savePlacement();
        QVERIFY(saved().width > 0);
    }

    void maximizedRoundTrip() {
        const QRect restored = defaultWindowRect(workArea(), dpi()).translated(-20, 0);
        save({restored.left(), restored.top(), restored.width(), restored.height(), dpi(), true});
        auto window = prepared();
        QVERIFY(showFirstFrame(*window));
        QTRY_VERIFY(window->isMaximized());
        window->savePlacement();
        // The restored rectangle is what is kept, with the flag.
        QCOMPARE(saved(), (WindowPlacement{restored.left(), restored.top(), restored.width(),
                                           restored.height(), dpi(), true}));
        window->refit(); // leaves a maximized window alone
        QVERIFY(window->isMaximized());
    }

    void refitPullsTheWindowBack() {
        auto window = prepared();
        QVERIFY(showFirstFrame(*window));
        const QRect work = workArea();
        // setOuterRect takes this position as given; only refit corrects it. In a work area 1920
        // wide at 96 dpi, a 360 wide window goes from left 1819 to 1544, and right() becomes 1903,
        // 16 short of 1919.
        const QRect offside(QPoint(work.right() - 100, work.top() + 10),
                            defaultWindowRect(work, dpi()).size());
        window->setOuterRect(offside);
        QCOMPARE(window->outerRect(), offside);
        window->refit();
        QCOMPARE(window->outerRect(), fitToWorkArea(offside, work, dpi()));
        QCOMPARE(window->outerRect().right(), work.right() - scaleForDpi(16, dpi()));
    }

#ifndef Q_OS_WIN
    void finishedMoveRefitsAndSaves() {
        auto window = prepared();
        QVERIFY(showFirstFrame(*window));
        QTest::qWait(0);
        const QRect work = workArea();
        const QRect offside(QPoint(work.left() - 200, work.top() + 10),
                            defaultWindowRect(work, dpi()).size());
        window->setOuterRect(offside);
        // The move arrives through the event loop, hence the waiting form. At 499 position and
        // store are untouched; the step to 500 refits and saves inside advance, so plain
        // comparisons suffice after it.
        QTRY_COMPARE(_clock.activeTimerCount(), 1);
        _clock.advance(499);
        QCOMPARE(window->outerRect(), offside);
        QCOMPARE(saved(), WindowPlacement{});
        _clock.advance(1);
        const QRect fitted = fitToWorkArea(offside, work, dpi());
        QCOMPARE(window->outerRect(), fitted);
        QCOMPARE(saved(), (WindowPlacement{fitted.left(), fitted.top(), fitted.width(), fitted.height(),
                                           dpi(), false}));
    }
#endif

    void minimumSizeIsTheFittedEmptyRectangle() {
        auto window = prepared();
        QVERIFY(showFirstFrame(*window));
        // The minimum is for the outer rectangle; Qt's is for the inside.
        const QSize frame = window->frameGeometry().size() - window->geometry().size();
        // Both terms are logical pixels, while fitToWorkArea is compared in physical ones, so the
        // sum is converted first.
        const QSize outer = window->minimumSize() + frame;
        QCOMPARE(ScreenMetrics::toPhysical(QRect(QPoint(), outer), window->screen()).size(),
                 fitToWorkArea(QRect(), workArea(), dpi()).size());
    }

    void startMinimizedWithoutTrayMinimizes() {
        auto window = prepared({.startMinimized = true});
        QVERIFY(showFirstFrame(*window));
        QTRY_VERIFY(window->isMinimized());
    }

    void startMinimizedGoesToTheTrayWhenOneTakesIt() {
        auto window = prepared({.startMinimized = true});
        TrayTaker tray;
        // Installed before the first frame, so that a request made on showing is caught.
        window->installEventFilter(&tray);
        QVERIFY(showFirstFrame(*window));
        QTRY_COMPARE(tray.taken, 1);
        QVERIFY(!window->isMinimized());
    }

    void activationBringsTheWindowBack() {
        auto window = prepared();
        QVERIFY(showFirstFrame(*window));
        window->showMinimized();
        QTRY_VERIFY(window->isMinimized());
        // postEvent takes ownership, so the event must come from new. The same event has to undo
        // two states, minimized here and hidden below.
        QCoreApplication::postEvent(window.get(), new QEvent(MainWindow::activateEventType()));
        QTRY_VERIFY(!window->isMinimized());
        QVERIFY(window->isVisible());

        window->hide(); // as in the tray
        QCoreApplication::postEvent(window.get(), new QEvent(MainWindow::activateEventType()));
        QTRY_VERIFY(window->isVisible());
    }
};

QTEST_MAIN(TestWindowMain)
#include "tst_window_main.moc"
