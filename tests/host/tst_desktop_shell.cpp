/*
 * Drives a real main window and its shell on a private X display, with a tray that can be started
 * and stopped. Most tests send a method call over the channel, as a host-side caller would, wait
 * for the answer, then look at the windows, the settings file and the autostart entry. Every test
 * gets a new directory, registry, channel set, window and shell, while the clock and the tray host
 * live as long as the test object. The first test needs the tray to be absent, so the order of the
 * tests matters.
 */
#include "app/screens/desktop_theme.h"
#include "bridge/desktop_channel.h"
#include "bridge/method_channel.h"
#include "host/desktop_shell.h"
#include "host/main_window.h"
#include "host/single_instance.h"
#include "host/window_placement.h"
#include "tests/support/fake_clock.h"
#include "tests/support/x_tray_display.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QProcess>
#include <QScreen>
#include <QSettings>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

using namespace ostrel;
using namespace ostrel::host;
using bridge::MethodResult;

namespace {

// The shell finds a pop-out by its window title, so the widget and the attach call have to use the
// same text.
const QString popoutTitle = QStringLiteral("Ostrel Chat");

// The complete default set, with one flag adjustable. Answers carry all the options and not just
// the changed ones, so tests compare against the whole map.
QVariantMap allOptions(bool alwaysOnTop = false) {
    return {{"startWithWindows", false},      {"startMinimized", false},    {"popouts", false},
            {"rememberLayout", true},         {"alwaysOnTop", alwaysOnTop}, {"minimizeToTray", false},
            {"allowMultipleInstances", false}};
}

// Clicks on the display with a real X pointer.
bool click(const QPoint &at, int button) {
    return QProcess::execute(QStringLiteral("xdotool"),
                             {QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
                              QStringLiteral("click"), QString::number(button)}) == 0;
}

} // namespace

class TestDesktopShell : public QObject {
    Q_OBJECT

    test::TrayHost _trayHost;
    std::unique_ptr<QTemporaryDir> _dir;
    std::optional<HostRegistry> _registry;
    // Not reset between tests; it moves only when a test advances it, so timed work in the window
    // or the shell waits for that.
    FakeClock _clock;
    std::unique_ptr<bridge::ChannelRegistry> _channels;
    std::unique_ptr<MainWindow> _window;
    std::unique_ptr<DesktopShell> _shell;
    // Owns the pop-outs, since the shell is only given their titles. Growing the vector moves the
    // pointers and not the widgets, so pointers handed out earlier stay valid until cleanup().
    std::vector<std::unique_ptr<QWidget>> _popouts;

    QString entryPath() const { return _dir->filePath(QStringLiteral("config/autostart/ostrel.desktop")); }
    QRect workArea() const { return QGuiApplication::primaryScreen()->availableGeometry(); }

    // The main window shown at its default place and the shell on it.
    void start(const HostRegistry &registry) {
        // The shell is built between prepare() and the first frame, so stored options such as
        // always on top are already applied when the window appears. Returning only after exposure
        // lets tests read geometry at once.
        _window = std::make_unique<MainWindow>(registry, _clock);
        _window->prepare({});
        _shell = std::make_unique<DesktopShell>(_channels.get(), _window.get(),
                                                DesktopOptionsStore(registry, StartupEntry::forCurrentUser()),
                                                _clock);
        _window->showOnFirstFrame();
        QVERIFY(QTest::qWaitFor([&] { return _window->firstFrameShown(); }));
        QVERIFY(QTest::qWaitForWindowExposed(_window.get()));
    }
    // Turns an answer that may arrive later into a return value by running the event loop until it
    // is there. With no answer in qWaitFor's default five seconds, the result is an error with the
    // code "test", which none of the expected codes match.
    MethodResult call(const QString &method, const QVariant &arguments = {}) {
        std::optional<MethodResult> result;
        _channels->send(bridge::DesktopChannel::name(), bridge::ChannelSide::Host, method, arguments, this,
                        [&](MethodResult answer) { result = std::move(answer); });
        if (!QTest::qWaitFor([&] { return result.has_value(); }))
            return MethodResult::error(QStringLiteral("test"), QStringLiteral("no answer"));
        return *result;
    }
    // Leaves the widget hidden, so that a test can attach it first and have it placed before it is
    // shown.
    QWidget *openPopout(const QString &title) {
        auto popout = std::make_unique<QWidget>();
        popout->setWindowTitle(title);
        popout->resize(200, 200);
        _popouts.push_back(std::move(popout));
        return _popouts.back().get();
    }
    MethodResult attach(int page, const QString &title) {
        return call(bridge::DesktopMethod::attachPopout(), QVariantMap{{"page", page}, {"title", title}});
    }
    // Matches the exact menu text and gives null when there is no such entry, so callers check the
    // pointer before triggering it.
    QAction *trayAction(const QString &text) const {
        const auto actions = _shell->trayMenu()->actions();
        for (QAction *action : actions) {
            if (action->text() == text)
                return action;
        }
        return nullptr;
    }
    // Called by each test that needs a tray and not from init(), so that the first test can run
    // without one.
    bool requireTray() { return _trayHost.start(); }
    // The icon once docked, the only one in the tray; empty when it does not dock.
    QRect dockedIcon() {
        QRect area;
        // An empty tray is a sliver a few pixels wide.
        const bool docked = QTest::qWaitFor([&] {
            area = _trayHost.iconArea();
            return area.width() >= 16;
        });
        // The width test tells a docked icon from an empty tray; on a timeout the last narrow area
        // is discarded, so callers can use isEmpty() as the failure sign.
        return docked ? area : QRect();
    }
    QPoint trayIconCentre() { return dockedIcon().center(); }
    // The icon is mapped a moment after the tray makes room for it: a click
    // that comes too early is repeated, as a user would.
    template <typename Done> bool clickIconUntil(int button, Done done) {
        // Up to five clicks, with a second for each to take effect. The icon's position is read
        // again every time because it may still be moving, and a click that cannot be sent ends
        // the attempts at once.
        for (int attempt = 0; attempt < 5; ++attempt) {
            if (!click(trayIconCentre(), button))
                return false;
            if (QTest::qWaitFor(done, 1000))
                return true;
        }
        return false;
    }

private Q_SLOTS:
    void init() {
        _dir = std::make_unique<QTemporaryDir>();
        // Has to come before start(), which builds the entry for the current user from this
        // variable. It also keeps the tests out of the real user's autostart folder.
        qputenv("XDG_CONFIG_HOME", _dir->filePath(QStringLiteral("config")).toUtf8());
        _registry = HostRegistry::iniFile(_dir->filePath(QStringLiteral("host.ini")));
        _channels = std::make_unique<bridge::ChannelRegistry>();
        start(*_registry);
    }
    // The shell was given plain pointers to the window and the channels, so it goes before both.
    // Resetting an empty pointer does nothing, so a test may call this itself and Qt Test can
    // still call it again afterwards.
    void cleanup() {
        _popouts.clear();
        _shell.reset();
        _window.reset();
        _channels.reset();
    }

    // Runs before the tray host starts.
    void withoutATrayHidingFailsAndTheCloseGoesThrough() {
        // Qt Test runs the slots in the order they are declared, which is why this one stays
        // first: later tests start the tray host and leave it running.
        QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
        // The option is accepted even with no tray to hide in; only the hiding itself fails.
        QVERIFY(call(bridge::DesktopMethod::setOptions(), QVariantMap{{"minimizeToTray", true}}).isSuccess());
        QVERIFY(!_shell->hideToTray());
        QVERIFY(_window->isVisible());
        QVERIFY(!_shell->trayIcon());
        // Start minimised asks for the tray too: without one the window is
        // only minimised, still reachable from the task bar.
        QCoreApplication::postEvent(_window.get(), new QEvent(MainWindow::hideToTrayEventType));
        QTRY_VERIFY(_window->isMinimized());
        QVERIFY(_window->isVisible());
        QVERIFY(!_shell->trayIcon());
        // With minimizeToTray on, a close would normally become hiding. Here hiding is impossible,
        // so the close has to succeed or the user could not get rid of the window.
        QVERIFY(_window->close());
        QVERIFY(!_window->isVisible());
    }

    void hidingToTrayTakesThePopoutsAndOpenBringsThemBack() {
        QVERIFY(requireTray());
        QWidget *popout = openPopout(popoutTitle);
        // Attaching is what ties the pop-out to the shell; without it the pop-out would not be
        // hidden and shown along with the main window.
        QVERIFY(attach(1, popoutTitle).isSuccess());
        popout->show();
        QVERIFY(QTest::qWaitForWindowExposed(popout));
        QVERIFY(call(bridge::DesktopMethod::setOptions(), QVariantMap{{"minimizeToTray", true}}).isSuccess());

        // QWidget::close() returns false when the close event is ignored, which is how the test
        // tells hiding from closing.
        QVERIFY(!_window->close()); // swallowed: hidden instead
        QVERIFY(!_window->isVisible());
        QVERIFY(!popout->isVisible());
        QVERIFY(_shell->trayIcon() && _shell->trayIcon()->isVisible());
        QCOMPARE(_shell->trayIcon()->toolTip(), QStringLiteral("Ostrel - running in background"));

        QAction *open = trayAction(QStringLiteral("Open Ostrel"));
        QVERIFY(open);
        open->trigger();
        QVERIFY(_window->isVisible());
        QVERIFY(popout->isVisible());
        QVERIFY(_shell->trayIcon()->isVisible()); // stays once added

        // A left click on the icon itself brings the window back too.
        QVERIFY(_shell->hideToTray());
        QVERIFY(!_window->isVisible());
        // Button 1 is the left button. The lambda is polled while events run, so the click can
        // travel through the X server and back.
        QVERIFY(clickIconUntil(1, [&] { return _window->isVisible(); }));
        QTRY_VERIFY(popout->isVisible());

        // "Exit Ostrel" closes for good, tray or not.
        QAction *exit = trayAction(QStringLiteral("Exit Ostrel"));
        QVERIFY(exit);
        exit->trigger();
        // Polled, so the exit may finish in a later turn of the event loop.
        QTRY_VERIFY(!_window->isVisible());
        // From now on a close is not turned into hiding.
        QVERIFY(_window->close());
    }

    void theTrayMenuOpensAtTheIcon() {
        QVERIFY(requireTray());
        QVERIFY(_shell->hideToTray());
        const QString shots = qEnvironmentVariable("OSTREL_SHOTS_DIR");
        // The theme is applied before the menu opens, so both passes check a newly opened menu in
        // their own colours.
        for (const bool dark : {false, true}) {
            applyDesktopTheme(dark ? DesktopTheme::dark() : DesktopTheme::light());
            const QPoint icon = trayIconCentre();
            // Button 3 is the right button, which opens the menu. The centre is taken before the
            // click so it can be compared with the menu's place afterwards.
            QVERIFY(clickIconUntil(3, [&] { return _shell->trayMenu()->isVisible(); }));
            // At the pointer, moved only as far as the screen edge asks.
            QVERIFY(_shell->trayMenu()->geometry().adjusted(-2, -2, 2, 2).contains(icon));
            // Pictures are taken only when the variable names a folder; an ordinary run does the
            // position checks alone.
            if (!shots.isEmpty()) {
                // Gives the menu time to be painted, since a visible widget may not have reached
                // the screen yet.
                QTest::qWait(200);
                QDir().mkpath(shots);
                // The corner with the tray and the menu, with some room around them.
                const QRect corner = _shell->trayMenu()
                                         ->geometry()
                                         .united(_trayHost.iconArea())
                                         .adjusted(-160, 0, 0, 80)
                                         .intersected(QGuiApplication::primaryScreen()->geometry());
                QVERIFY(QGuiApplication::primaryScreen()
                            ->grabWindow(0, corner.x(), corner.y(), corner.width(), corner.height())
                            .save(shots + (dark ? QStringLiteral("/tray_menu_dark.png")
                                                : QStringLiteral("/tray_menu_light.png"))));
            }
            // Without this the second pass would find the menu still visible, and its wait would
            // succeed without a new opening.
            _shell->trayMenu()->hide();
        }
        // Puts the light theme back for the tests that follow, because the dark pass comes last.
        applyDesktopTheme(DesktopTheme::light());
    }

    void aLaterStartBringsTheWindowBack() {
        QVERIFY(requireTray());
        QVERIFY(_shell->hideToTray());
        QVERIFY(!_window->isVisible());
        const QString runtime = _dir->filePath(QStringLiteral("runtime"));
        QVERIFY(QDir().mkpath(runtime));
        // Two objects over one folder stand in for two program starts: the first claims it and
        // listens, the second finds it taken and sends a message instead of opening its own
        // window.
        SingleInstance first(runtime, _clock);
        QCOMPARE(first.claim(), SingleInstance::Claim::First);
        QVERIFY(first.listen());
        // As the program wires it: the message becomes the window's activation event.
        connect(&first, &SingleInstance::activationRequested, _window.get(), [this] {
            QCoreApplication::postEvent(_window.get(), new QEvent(MainWindow::activateEventType()));
        });
        SingleInstance later(runtime, _clock);
        QCOMPARE(later.claim(), SingleInstance::Claim::AlreadyRunning);
        // Waiting this way keeps the event loop running. The listener lives in the same thread, so
        // a plain blocking wait would keep it from ever receiving the message.
        QVERIFY(QCoro::waitFor(later.activateRunningInstance()));
        QTRY_VERIFY(_window->isVisible());
    }

    void aRestartedTrayGetsTheIconBack() {
        QVERIFY(requireTray());
        QVERIFY(_shell->hideToTray());
        // Brings the window back before the tray restarts, so the later visibility check shows
        // that losing the tray did not hide it.
        _shell->focusHome();
        // The icon must be seen docked before the stop; otherwise finding it after the restart
        // would not prove that it came back.
        QVERIFY(!dockedIcon().isEmpty());
        QVERIFY(_trayHost.stop());
        QVERIFY(_trayHost.start());
        QVERIFY(!dockedIcon().isEmpty());
        QVERIFY(_window->isVisible());
        // And it answers as before.
        QVERIFY(_shell->hideToTray());
        QVERIFY(clickIconUntil(1, [&] { return _window->isVisible(); }));
    }

    void startAtLoginWritesAValidEntryAndOffRemovesIt() {
        const MethodResult on =
            call(bridge::DesktopMethod::setOptions(), QVariantMap{{"startWithWindows", true}});
        QVERIFY(on.isSuccess());
        QVariantMap expected = allOptions();
        expected["startWithWindows"] = true;
        QCOMPARE(on.value().toMap(), expected);
        QVERIFY(QFile::exists(entryPath()));
        QProcess validate;
        validate.start(QStringLiteral("desktop-file-validate"), {entryPath()});
        QVERIFY(validate.waitForFinished(20000));
        QCOMPARE(QString::fromUtf8(validate.readAll()), QString());
        QCOMPARE(validate.exitCode(), 0);
        QFile entry(entryPath());
        QVERIFY(entry.open(QIODevice::ReadOnly));
        // The entry is expected to hold the resolved path, so a test binary started through a
        // symbolic link still matches.
        const QString executable = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
        // The line breaks on both sides make this match a whole line, so extra arguments or a
        // prefix on the key would fail.
        QVERIFY(QString::fromUtf8(entry.readAll())
                    .contains(QStringLiteral("\nExec=\"%1\" --startup\n").arg(executable)));

        QVERIFY(
            call(bridge::DesktopMethod::setOptions(), QVariantMap{{"startWithWindows", false}}).isSuccess());
        QVERIFY(!QFile::exists(entryPath()));
        QCOMPARE(call(bridge::DesktopMethod::getOptions()).value().toMap(), allOptions());
    }

    void alwaysOnTopChangesOnlyThatAndKeepsTheWindowStill() {
        // Taken before the change because altering a widget's window flags hides it in Qt and it
        // has to be shown again, which could also move it.
        const QRect before = _window->geometry();
        const MethodResult result =
            call(bridge::DesktopMethod::setOptions(), QVariantMap{{"alwaysOnTop", true}});
        QVERIFY(result.isSuccess());
        QCOMPARE(result.value().toMap(), allOptions(true));
        QVERIFY(_window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        // The widget's flags and those of its native window are separate, so both are checked: the
        // first alone could be set without the window on screen following.
        QVERIFY(_window->windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint));
        QVERIFY(_window->isVisible());
        QCOMPARE(_window->geometry(), before);
        QCOMPARE(_registry->open()->value(QStringLiteral("DesktopOptions/alwaysOnTop")).toInt(), 1);
        // Only alwaysOnTop was sent, yet the other options are stored as well, with rememberLayout
        // at its default of 1.
        QCOMPARE(_registry->open()->value(QStringLiteral("DesktopOptions/rememberLayout")).toInt(), 1);

        QVERIFY(call(bridge::DesktopMethod::setOptions(), QVariantMap{{"alwaysOnTop", false}}).isSuccess());
        QVERIFY(!_window->windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint));
        QVERIFY(_window->isVisible());
        // A new shell applies the saved state at once.
        QVERIFY(call(bridge::DesktopMethod::setOptions(), QVariantMap{{"alwaysOnTop", true}}).isSuccess());
        // Shell before window, as in cleanup(). The registry and the channels are kept, so the new
        // shell reads what the old one saved and answers on the same channel set.
        _shell.reset();
        _window.reset();
        start(*_registry);
        QVERIFY(_window->windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint));
    }

    void badOptionsAreRefusedAndNothingIsWritten_data() {
        QTest::addColumn<QVariant>("arguments");
        QTest::addColumn<QString>("message");
        // The first flag is valid and the second is not, so this row shows that a single bad value
        // refuses the whole map and alwaysOnTop is not applied on its own.
        QTest::newRow("a string for a flag")
            << QVariant(QVariantMap{{"alwaysOnTop", true}, {"popouts", "yes"}})
            << "Expected boolean options.";
        QTest::newRow("a number for a flag")
            << QVariant(QVariantMap{{"minimizeToTray", 1}}) << "Expected boolean options.";
        QTest::newRow("not a map") << QVariant(QVariantList{true}) << "Expected desktop options.";
        QTest::newRow("nothing") << QVariant() << "Expected desktop options.";
    }
    void badOptionsAreRefusedAndNothingIsWritten() {
        QFETCH(QVariant, arguments);
        QFETCH(QString, message);
        const MethodResult result = call(bridge::DesktopMethod::setOptions(), arguments);
        QCOMPARE(result.code(), QStringLiteral("invalid_options"));
        QCOMPARE(result.message(), message);
        _registry->open()->sync();
        QVERIFY(!_registry->open()->childGroups().contains(QStringLiteral("DesktopOptions")));
        QVERIFY(!_window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        // A method the channel does not know gets a "not implemented" answer, which differs from
        // the error for bad arguments.
        QVERIFY(call(QStringLiteral("minimize")).isNotImplemented());
    }

    void aFailingOptionsWriteLeavesNoStartupEntry() {
        // init() has already started everything on a writable file, so that set is taken down
        // first. The directory and XDG_CONFIG_HOME stay, so entryPath() still points to the right
        // place.
        cleanup();
        // A folder with the settings file's name makes every write to it fail.
        const QString blocked = _dir->filePath(QStringLiteral("blocked.ini"));
        QVERIFY(QDir().mkpath(blocked));
        _channels = std::make_unique<bridge::ChannelRegistry>();
        start(HostRegistry::iniFile(blocked));
        const MethodResult result = call(bridge::DesktopMethod::setOptions(),
                                         QVariantMap{{"startWithWindows", true}, {"alwaysOnTop", true}});
        QCOMPARE(result.code(), QStringLiteral("save_failed"));
        QCOMPARE(result.message(), QStringLiteral("The system could not save desktop options."));
        QVERIFY(!QFile::exists(entryPath()));
        // Both flags came in one call, so neither may take effect: the window must not stay on top
        // when the option could not be saved.
        QVERIFY(!_window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        QCOMPARE(call(bridge::DesktopMethod::getOptions()).value().toMap(), allOptions());
    }

    void attachPopoutRefusesWhatItCannotPlace_data() {
        QTest::addColumn<QVariant>("arguments");
        QTest::addColumn<QString>("code");
        const QString unavailable = QStringLiteral("window_unavailable");
        QTest::newRow("page 4") << QVariant(QVariantMap{{"page", 4}, {"title", popoutTitle}}) << unavailable;
        QTest::newRow("page 0") << QVariant(QVariantMap{{"page", 0}, {"title", popoutTitle}}) << unavailable;
        // QVariant could convert the text "1" to a number, so this row requires the type itself to
        // be checked.
        QTest::newRow("page as text")
            << QVariant(QVariantMap{{"page", "1"}, {"title", popoutTitle}}) << unavailable;
        QTest::newRow("no title") << QVariant(QVariantMap{{"page", 1}}) << unavailable;
        QTest::newRow("unknown title")
            << QVariant(QVariantMap{{"page", 1}, {"title", "Ostrel Friends"}}) << unavailable;
        // Would match the untitled widget made in the test below if an empty title were searched
        // for like any other.
        QTest::newRow("an empty title")
            << QVariant(QVariantMap{{"page", 1}, {"title", QString()}}) << unavailable;
        // The main window is a top-level window with a title too, and must not be taken for a
        // pop-out.
        QTest::newRow("the main window")
            << QVariant(QVariantMap{{"page", 1}, {"title", "Ostrel Desktop"}}) << unavailable;
        QTest::newRow("not a map") << QVariant(QStringLiteral("Ostrel Chat"))
                                   << QStringLiteral("invalid_window");
    }
    void attachPopoutRefusesWhatItCannotPlace() {
        QFETCH(QVariant, arguments);
        QFETCH(QString, code);
        // A pop-out with the usual title exists in every row, so a refusal comes from the
        // arguments and not from a missing window, and its unchanged geometry shows that nothing
        // was moved.
        QWidget *popout = openPopout(popoutTitle);
        const QRect before = popout->geometry();
        // Like the window Qt docks into the tray: no title of its own.
        QWidget *untitled = openPopout(QString());
        const QRect untitledBefore = untitled->geometry();
        const MethodResult result = call(bridge::DesktopMethod::attachPopout(), arguments);
        QCOMPARE(result.code(), code);
        QCOMPARE(result.message(), code == QLatin1String("invalid_window")
                                       ? QStringLiteral("Expected a pop-out window.")
                                       : QStringLiteral("The pop-out window could not be placed."));
        QVERIFY(_shell->popouts().isEmpty());
        QCOMPARE(popout->geometry(), before);
        QCOMPARE(untitled->geometry(), untitledBefore);
    }

    void aPopoutOpensBesideTheMainWindow() {
        // 1600 x 1200 at 96 DPI: the main window is 360 x 760 at (620, 220).
        QCOMPARE(_window->outerRect(), QRect(620, 220, 360, 760));
        QWidget *popout = openPopout(popoutTitle);
        QVERIFY(attach(1, popoutTitle).isSuccess());
        popout->show();
        QVERIFY(QTest::qWaitForWindowExposed(popout));
        // It starts at x = 992, after a gap of 12, and ends at 1352, which fits in the width of
        // 1600. Its height and top edge follow the main window.
        QCOMPARE(popout->frameGeometry(), QRect(620 + 360 + 12, 220, 360, 760));
        QVERIFY(!popout->windowIcon().isNull());

        // Near the right edge it goes to the left instead.
        _window->setOuterRect(QRect(1200, 100, 360, 760));
        QWidget *second = openPopout(QStringLiteral("Ostrel Friends"));
        QVERIFY(attach(2, QStringLiteral("Ostrel Friends")).isSuccess());
        // On the right it would end at 1200 + 360 + 12 + 360 = 1932, past the edge at 1600, so it
        // is put at x = 828. The place is set by attaching, before the widget is shown.
        QCOMPARE(second->frameGeometry(), QRect(1200 - 12 - 360, 100, 360, 760));
    }

    void aPopoutRemembersWhereItWas() {
        QWidget *popout = openPopout(popoutTitle);
        QVERIFY(attach(3, popoutTitle).isSuccess());
        popout->show();
        QVERIFY(QTest::qWaitForWindowExposed(popout));
        popout->setGeometry(100, 150, 420, 700);
        // Settled once it keeps still.
        QTRY_COMPARE(popout->geometry(), QRect(100, 150, 420, 700));
        // The placement is saved only after the window has kept still for this long. Moving the
        // fake clock triggers that save with no real waiting, and the stored place must have the
        // final geometry.
        _clock.advance(WindowFrame::settleMs);
        QCOMPARE(readWindowPlacement(*_registry->open(), HostRegistry::popoutKey(3)),
                 (WindowPlacement{100, 150, 420, 700, 96, false}));

        // Maximised when it closes: reopens maximised over the same restored rectangle.
        popout->showMaximized();
        QTRY_VERIFY(popout->isMaximized());
        // The clock is not advanced again, so the maximised state read below has to be written by
        // the close itself.
        QVERIFY(popout->close());
        const auto saved = readWindowPlacement(*_registry->open(), HostRegistry::popoutKey(3));
        QVERIFY(saved);
        QVERIFY(saved->maximized);
        QCOMPARE(saved->rect(), QRect(100, 150, 420, 700));

        // Another title with the same page number: the place is remembered by page. The new title
        // also keeps the lookup from meeting the closed widget, which still exists.
        QWidget *reopened = openPopout(QStringLiteral("Ostrel Channels"));
        QVERIFY(attach(3, QStringLiteral("Ostrel Channels")).isSuccess());
        reopened->show();
        QVERIFY(QTest::qWaitForWindowExposed(reopened));
        QVERIFY(reopened->isMaximized());
        // The rectangle it would return to when no longer maximised, which must survive being
        // saved while maximised.
        QCOMPARE(reopened->normalGeometry(), QRect(100, 150, 420, 700));
    }

    void resetLayoutForgetsPlacementsAndStepsThePopouts() {
        // Stored before the first pop-out is attached, so the reset has a remembered pop-out place
        // to forget as well as the main window's.
        writeWindowPlacement(*_registry->open(), HostRegistry::popoutKey(1), {50, 60, 400, 700, 96, false});
        QWidget *first = openPopout(popoutTitle);
        QWidget *second = openPopout(QStringLiteral("Ostrel Friends"));
        QVERIFY(attach(1, popoutTitle).isSuccess());
        QVERIFY(attach(2, QStringLiteral("Ostrel Friends")).isSuccess());
        first->show();
        second->show();
        _window->setOuterRect(QRect(40, 40, 500, 800));
        // Saves at once without advancing the clock, so the moved main window is on disk before
        // the reset.
        _window->savePlacement();

        QVERIFY(call(bridge::DesktopMethod::resetLayout()).isSuccess());
        QVERIFY(!_registry->open()->childGroups().contains(QStringLiteral("DesktopWindow")));
        QCOMPARE(_window->outerRect(), QRect(620, 220, 360, 760));
        // Pop-outs step down and right from the main window's default corner by 24 pixels each:
        // the first lands at (644, 244), the second at (668, 268).
        QCOMPARE(first->frameGeometry(), QRect(620 + 24, 220 + 24, 360, 760));
        QCOMPARE(second->frameGeometry(), QRect(620 + 48, 220 + 48, 360, 760));
        QVERIFY(_window->isVisible());
    }
};

int main(int argc, char **argv) {
    // This test needs a real X server and tray; the rest of the suite stays offscreen.
    test::XvfbDisplay display;
    // A missing display ends the program with a failure code, so it is not mistaken for a passed
    // run.
    if (!display.start()) {
        fprintf(stderr, "Xvfb could not be started\n");
        return 1;
    }
    // Created after the display because a QApplication connects to it on construction. Locals are
    // destroyed in reverse, so the test object goes first, then the application, and the display
    // outlives both.
    QApplication application(argc, argv);
    // The tests hide and close the last visible window on purpose; by default Qt would take that
    // as a request to quit the application.
    QApplication::setQuitOnLastWindowClosed(false);
    TestDesktopShell test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_desktop_shell.moc"
