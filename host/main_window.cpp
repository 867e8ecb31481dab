/*
 * Runs the main window from its hidden start to its close: it picks a monitor and rectangle, shows
 * itself from the event loop, and afterwards follows moves, screen changes and DPI changes.
 * Geometry work goes to `_frame`, while the saved placement and the options live in the registry
 * store, opened afresh for each use. The calls are expected in the order prepare(),
 * createServices(), showOnFirstFrame(). `_firstFrameShown` holds back activation, and the refit
 * and save after a screen change, until the window has appeared.
 */
#include "host/main_window.h"

#include "app/core/clock.h"
#include "host/audio_engine.h"
#include "host/desktop_shell.h"
#include "host/qt_radio_serial_io.h"
#include "host/screen_metrics.h"
#include "host/serial_radio_engine.h"
#include "host/title_bar_theme.h"
#include "host/window_placement.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

#ifdef Q_OS_WIN
#include <qt_windows.h>
#endif

namespace ostrel::host {
namespace {

QScreen *screenUnderCursor() {
    // screenAt() gives null when the cursor lies on no screen, as in a gap between monitors.
    QScreen *screen = QGuiApplication::screenAt(QCursor::pos());
    return screen ? screen : QGuiApplication::primaryScreen();
}

} // namespace

QEvent::Type MainWindow::activateEventType() {
    // The static keeps the first registered number; registering on each call would give a
    // different type every time, and event() would not recognise a posted request.
    static const auto type = QEvent::Type(QEvent::registerEventType());
    return type;
}

MainWindow::MainWindow(HostRegistry registry, Clock &clock, QWidget *parent)
    : QWidget(parent), _registry(std::move(registry)), _clock(clock), _frame(this) {
    setWindowTitle(QStringLiteral("Ostrel Desktop"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    _settleTimer = _clock.createSingleShot(this);
    connect(_settleTimer, &ClockTimer::timeout, this, [this] {
        refit();
        savePlacement();
    });

    // The native window exists from here on (still hidden) so that its screen can be followed.
    winId();
    connect(windowHandle(), &QWindow::screenChanged, this, &MainWindow::_onScreenChanged);
    // Queued, so that the refit runs from the event loop after Qt has finished changing its screen
    // list.
    connect(qApp, &QGuiApplication::screenAdded, this, &MainWindow::refit, Qt::QueuedConnection);
    connect(qApp, &QGuiApplication::screenRemoved, this, &MainWindow::refit, Qt::QueuedConnection);
    _watchScreen(windowHandle()->screen());
    TitleBarTheme::apply(this);
}

MainWindow::~MainWindow() {
    // Members would otherwise be destroyed in reverse order of declaration, the serial engine
    // before the audio engine whose failure callback holds a plain pointer to it.
    _audioEngine.reset();
    _serialEngine.reset();
    _desktopShell.reset();
}

void MainWindow::prepare(const HostOptions &options) {
    _startMinimized = options.startMinimized;
    std::optional<WindowPlacement> saved;
    if (options.rememberLayout)
        saved = readWindowPlacement(*_registry.open(), QLatin1String(HostRegistry::windowKey));
    // A saved rectangle goes to the screen nearest to it, so a placement from an unplugged monitor
    // still finds a target; with none saved, the cursor's screen is used.
    QScreen *target =
        saved ? ScreenMetrics::nearest(saved->rect(), QGuiApplication::screens()) : screenUnderCursor();
    if (!target)
        target = QGuiApplication::primaryScreen();
    const InitialPlacement initial =
        initialWindowPlacement(saved, ScreenMetrics::workArea(target), ScreenMetrics::dpi(target));
    _startMaximized = initial.maximized;
    setOuterRect(initial.rect);
    _updateMinimumSize();
}

void MainWindow::createServices(bridge::ChannelRegistry *registry) {
    // It serves its channel from its constructor. Parented for the thread it
    // lives on; ~MainWindow deletes it first.
    auto serial =
        std::make_unique<SerialRadioEngine>(registry, std::make_unique<QtRadioSerialIo>(), _clock, this);
    auto audio = std::make_unique<AudioEngine>(registry, this);
    audio->setFailureCallback([engine = serial.get()] { engine->audioFailed(); });
    _serialEngine = std::move(serial);
    _audioEngine = std::move(audio);
    _desktopShell = std::make_unique<DesktopShell>(
        registry, this, DesktopOptionsStore(_registry, StartupEntry::forCurrentUser()), _clock);
}

void MainWindow::showOnFirstFrame() {
    // Widgets draw nothing while hidden: the first frame is the first turn of
    // the event loop after the content was built.
    QMetaObject::invokeMethod(this, &MainWindow::_showFirstFrame, Qt::QueuedConnection);
}

void MainWindow::_showFirstFrame() {
    if (_firstFrameShown)
        return;
    if (QLayout *content = layout())
        content->activate();
    if (_startMaximized)
        showMaximized();
    else
        show();
    _firstFrameShown = true;
    Q_EMIT shown();
    // Posted after the window is shown, so a filter on it may take the request first; if none
    // does, event() minimises instead.
    if (_startMinimized)
        QCoreApplication::postEvent(this, new QEvent(hideToTrayEventType));
}

void MainWindow::bringToFront() {
    if (!_firstFrameShown)
        return; // about to appear anyway
    // Clears only the minimised bit, so a window that was maximised before being minimised comes
    // back maximised.
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void MainWindow::savePlacement() {
    auto registry = _registry.open();
    // The option is read again on every save, so a change stored while running counts from the
    // next save on. A minimised window is skipped and its last saved placement kept.
    if (!HostOptions::readFlag(*registry, QStringLiteral("rememberLayout"), true) || isMinimized())
        return;
    writeWindowPlacement(*registry, QLatin1String(HostRegistry::windowKey), _frame.placement());
}

void MainWindow::refit() {
    _frame.refit();
}

QRect MainWindow::outerRect() const {
    return _frame.outerRect();
}

void MainWindow::setOuterRect(const QRect &physical) {
    _frame.setOuterRect(physical);
}

int MainWindow::currentDpi() const {
    return _frame.dpi();
}

void MainWindow::_watchScreen(QScreen *screen) {
    // Drops the old screen's connections first; otherwise changes on a monitor the window has left
    // would still trigger refits.
    for (const auto &connection : std::as_const(_screenConnections))
        disconnect(connection);
    _screenConnections.clear();
    _watchedScreen = screen;
    if (!screen)
        return;
    _screenConnections << connect(screen, &QScreen::availableGeometryChanged, this, &MainWindow::refit,
                                  Qt::QueuedConnection)
                       << connect(screen, &QScreen::geometryChanged, this, &MainWindow::refit,
                                  Qt::QueuedConnection)
                       << connect(screen, &QScreen::logicalDotsPerInchChanged, this,
                                  [this] { _onScreenChanged(_watchedScreen); });
}

void MainWindow::_onScreenChanged(QScreen *screen) {
    _watchScreen(screen);
    _updateMinimumSize();
    // A new monitor may mean a new DPI: fit there and remember it.
    if (isMaximized() || !_firstFrameShown)
        return;
    refit();
    savePlacement();
}

void MainWindow::_updateMinimumSize() {
    _frame.updateMinimumSize();
}

bool MainWindow::event(QEvent *event) {
    if (event->type() == activateEventType()) {
        bringToFront();
        return true;
    }
    if (event->type() == hideToTrayEventType) {
        showMinimized();
        return true;
    }
    const bool moved = event->type() == QEvent::Move || event->type() == QEvent::Resize;
    if (moved || event->type() == QEvent::Show)
        _frame.noteGeometry();
#ifndef Q_OS_WIN
    // No end-of-drag message is handled on these platforms, so each move or resize starts the
    // settle timer, whose timeout refits and saves.
    if (moved && _firstFrameShown && isVisible())
        _settleTimer->start(WindowFrame::settleMs);
#endif
    return QWidget::event(event);
}

void MainWindow::closeEvent(QCloseEvent *event) {
    savePlacement();
    event->accept();
    if (_quitOnClose)
        QCoreApplication::quit();
}

#ifdef Q_OS_WIN
bool MainWindow::nativeEvent(const QByteArray &eventType, void *message, qintptr *result) {
    const auto *msg = static_cast<const MSG *>(message);
    // Arrives once when the user lets go after a move or resize, so the window is not pulled back
    // in mid-drag. Both messages still go on to QWidget afterwards.
    if (msg->message == WM_EXITSIZEMOVE) {
        refit();
        savePlacement();
    } else if (msg->message == WM_DWMCOLORIZATIONCOLORCHANGED) {
        TitleBarTheme::apply(this);
    }
    return QWidget::nativeEvent(eventType, message, result);
}
#endif

} // namespace ostrel::host
