/*
 * Runs the home screen and the host shell together in one process, joined by a channel registry,
 * and follows the Chat section out into its own window and back. The pop-out preference travels
 * from the application side to the shell, selecting Chat then opens a window which the shell
 * places, and Escape returns the section to Home. A draft text and a scroll position set
 * beforehand are compared after both moves, which shows that the widgets themselves move and are
 * not rebuilt. The program starts its own X server first, because the window geometry has to be
 * real.
 */
#include "app/desktop/desktop_preferences.h"
#include "app/screens/desktop_back.h"
#include "app/screens/desktop_popouts.h"
#include "app/screens/desktop_theme.h"
#include "app/screens/home_state.h"
#include "app/screens/messages_page.h"
#include "app/screens/ostrel_home.h"
#include "bridge/desktop_channel.h"
#include "bridge/method_channel.h"
#include "host/desktop_shell.h"
#include "host/host_registry.h"
#include "host/main_window.h"
#include "host/startup_entry.h"
#include "tests/support/fake_clock.h"
#include "tests/support/screen_fixture.h"
#include "tests/support/signed_in_account.h"
#include "tests/support/task_wait.h"
#include "tests/support/x_tray_display.h"

#include <QApplication>
#include <QDir>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

using namespace ostrel;
using namespace ostrel::host;
using namespace ostrel::test;

namespace {

// The whole display, both windows, when OSTREL_SHOT_DIR names a folder.
void shoot(const QString &name) {
    const QString folder = qEnvironmentVariable("OSTREL_SHOT_DIR");
    // Pictures are optional: with no folder named, or one that cannot be made, the test simply
    // goes on.
    if (folder.isEmpty() || !QDir().mkpath(folder))
        return;
    // Lets pending paints and moves finish, so that the picture shows the state just checked.
    QCoreApplication::processEvents();
    // Window id 0 stands for the whole screen, which gets both windows into one picture.
    QGuiApplication::primaryScreen()->grabWindow(0).save(
        QDir(folder).filePath(name + QStringLiteral(".png")));
}

} // namespace

// The application's pop-out window against the real host shell on a real X
// server: the host finds the window the home opens, places it, and the
// sections keep their state across the two windows.
class TestPopoutsOnShell : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void chatOpensBesideHomeAndComesBackWithItsState_data() {
        QTest::addColumn<bool>("night");
        QTest::addColumn<QRect>("main");
        QTest::addColumn<QPoint>("popoutAt");
        // 1600 x 1200 at 96 DPI: the main window's default place, a 12 pixel gap.
        QTest::newRow("light, right of Home")
            << false << QRect(620, 220, 360, 760) << QPoint(620 + 360 + 12, 220);
        // On the right the pop-out would end at 1200 + 360 + 12 + 360 = 1932, past the 1600 px
        // screen, so it goes left, to x = 828.
        QTest::newRow("dark, left of Home near the right edge")
            << true << QRect(1200, 100, 360, 760) << QPoint(1200 - 12 - 360, 100);
    }

    void chatOpensBesideHomeAndComesBackWithItsState() {
        QFETCH(bool, night);
        QFETCH(QRect, main);
        QFETCH(QPoint, popoutAt);
        applyDesktopTheme(DesktopTheme::forNightMode(night));

        QTemporaryDir dir;
        // Set before StartupEntry::forCurrentUser() is called below, so that code looking up the
        // XDG configuration folder gets the temporary one.
        qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("config")).toUtf8());
        const HostRegistry registry = HostRegistry::iniFile(dir.filePath(QStringLiteral("host.ini")));
        QSettings settings(dir.filePath(QStringLiteral("prefs.ini")), QSettings::IniFormat);
        FakeClock clock;
        bridge::ChannelRegistry channels;
        MainWindow window(registry, clock);
        window.prepare({});
        DesktopShell shell(&channels, &window, DesktopOptionsStore(registry, StartupEntry::forCurrentUser()),
                           clock);
        bridge::MethodChannel appSide(bridge::DesktopChannel::name(), bridge::ChannelSide::Application,
                                      &channels);
        DesktopPreferences preferences(&appSide);
        waitTask(preferences.load());
        QVERIFY(preferences.loaded());
        QVERIFY(!preferences.value().popouts());
        // The change is saved on the application side and then read back from the shell, which
        // proves that it crossed the channel.
        waitTask(preferences.save(preferences.value().changed(bridge::DesktopKey::popouts(), true)));
        QVERIFY(shell.options().popouts);

        new DesktopBack(&window);
        OstrelHome::Environment environment;
        // The lambda holds a reference to the local settings object, so home must be gone before
        // this function's locals are.
        environment.preferences = [&settings] { return &settings; };
        environment.desktopPreferences = &preferences;
        // Neither password nor token: the home never connects.
        auto *home = new OstrelHome(SignInHandOver{w1ostAccount(), "W1OST", {}, "W1OST", "", ""}, environment,
                                    &window);
        QLayout *layout = window.layout();
        if (!layout) {
            layout = new QVBoxLayout(&window);
            layout->setContentsMargins(0, 0, 0, 0);
        }
        layout->addWidget(home);
        window.showOnFirstFrame();
        QVERIFY(QTest::qWaitFor([&] { return window.firstFrameShown(); }));
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The X server applies geometry asynchronously, hence the retrying comparison on the next
        // line. The pop-out's expected place is derived from this rectangle.
        window.setOuterRect(main);
        QTRY_COMPARE(window.outerRect(), main);

        // A draft, and the thread list scrolled part way, while Chat shows in Home.
        auto *draft = findIn<QPlainTextEdit>(home->chatPage(), "composerText");
        auto *scroll = findIn<QScrollArea>(home->chatPage(), "threadList");
        QVERIFY(draft && scroll);
        // Chat has to be the current page while the scroll position is set, as the scroll range
        // comes from a laid-out view.
        home->pages()->setCurrentIndex(HomeState::ChatPage);
        draft->setPlainText(QStringLiteral("73 de W1OST, QRV on the hour"));
        // Puts the cursor after the text, so that the keys typed later in the pop-out are
        // appended.
        draft->moveCursor(QTextCursor::End);
        // Makes the empty thread list far taller than the window; without it the scroll bar would
        // have no range to hold the value 1200.
        scroll->widget()->setMinimumHeight(4000);
        QTRY_VERIFY(scroll->verticalScrollBar()->maximum() > 1200);
        scroll->verticalScrollBar()->setValue(1200);
        // Leaves Chat again, so that selecting it below starts from Home.
        home->pages()->setCurrentIndex(HomeState::HomePage);

        waitTask(home->state()->_selectPage(HomeState::ChatPage));
        // A QPointer turns null when its widget is deleted, which is how the end of the window is
        // noticed further down.
        QPointer<QWidget> popout = home->popouts()->window();
        QVERIFY(popout);
        QVERIFY(popout->isWindow());
        QVERIFY(QTest::qWaitForWindowExposed(popout));
        QCOMPARE(popout->windowTitle(), QStringLiteral("Ostrel - Chat"));
        QCOMPARE(shell.popouts().size(), 1);
        // Placed by the host beside Home, as tall as the main window's default.
        QTRY_COMPARE(popout->frameGeometry(), QRect(popoutAt, QSize(360, 760)));
        // Opening the pop-out must not move or resize the main window.
        QCOMPARE(window.outerRect(), main);
        // The scroll area found earlier now reports the pop-out as its window: it was moved there,
        // not copied.
        QCOMPARE(scroll->window(), popout.data());
        QVERIFY(scroll->isVisible());
        QTRY_COMPARE(scroll->verticalScrollBar()->value(), 1200);
        QCOMPARE(draft->toPlainText(), QStringLiteral("73 de W1OST, QRV on the hour"));
        shoot(night ? QStringLiteral("dark_chat_left_of_home") : QStringLiteral("light_chat_right_of_home"));

        // Typed in the pop-out, then Escape sends Chat back to Home.
        draft->setFocus();
        QTest::keyClicks(draft, QStringLiteral(" QSL"));
        QTest::keyClick(popout, Qt::Key_Escape);
        // The home lets go of the window at once, while its deletion and the shell's own list may
        // follow later, so those two checks retry.
        QVERIFY(!home->popouts()->window());
        QTRY_VERIFY(!popout);
        QTRY_VERIFY(shell.popouts().isEmpty());

        // With the preference off, selecting Chat shows it as a page of Home instead of opening a
        // window.
        waitTask(preferences.save(preferences.value().changed(bridge::DesktopKey::popouts(), false)));
        waitTask(home->state()->_selectPage(HomeState::ChatPage));
        QCOMPARE(home->pages()->currentWidget(), static_cast<QWidget *>(home->chatPage()));
        QCOMPARE(scroll->window(), static_cast<QWidget *>(&window));
        QTRY_VERIFY(scroll->isVisible());
        QTRY_COMPARE(scroll->verticalScrollBar()->value(), 1200);
        QCOMPARE(draft->toPlainText(), QStringLiteral("73 de W1OST, QRV on the hour QSL"));
        shoot(night ? QStringLiteral("dark_chat_back_in_home") : QStringLiteral("light_chat_back_in_home"));

        // Home goes explicitly, before the locals it was given. As a child of window it would
        // otherwise live until window is destroyed, which comes after preferences, because locals
        // are destroyed in reverse order.
        home->dispose();
        delete home;
    }
};

int main(int argc, char **argv) {
    // This test needs a real X server; the rest of the suite stays offscreen.
    XvfbDisplay display;
    // The display must be up before QApplication is constructed, since that is when Qt connects to
    // the X server. Being declared first, it also outlives the application object.
    if (!display.start()) {
        fprintf(stderr, "Xvfb could not be started\n");
        return 1;
    }
    QApplication application(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
    // Closing a window during the test must not make Qt quit the event loop that the waits depend
    // on.
    QApplication::setQuitOnLastWindowClosed(false);
    TestPopoutsOnShell test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_popouts_on_shell.moc"
