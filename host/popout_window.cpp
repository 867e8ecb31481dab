/*
 * Keeps a pop-out window fitted to its screen and stores its placement. Moves and resizes reach
 * the event filter, which notes them in the frame and restarts a single-shot timer; when it fires,
 * the window is refitted and saved. Closing or hiding saves at once. Changes to the screens also
 * lead to a refit, and the connections to the current screen are replaced when the window moves to
 * another.
 */
#include "host/popout_window.h"

#include "app/core/clock.h"
#include "host/host_options.h"
#include "host/window_placement.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

namespace ostrel::host {

PopoutWindow::PopoutWindow(QWidget *window, int page, HostRegistry registry, Clock &clock)
    : QObject(window), _window(window), _page(page), _registry(std::move(registry)), _frame(window) {
    _settleTimer = clock.createSingleShot(this);
    // The refit comes first, so that the placement stored is the fitted one.
    connect(_settleTimer, &ClockTimer::timeout, this, [this] {
        refit();
        savePlacement();
    });
    // The native window follows its screen from here on, shown or not.
    _window->winId();
    // windowHandle() is null until a native window exists, so winId() has to run before this.
    connect(_window->windowHandle(), &QWindow::screenChanged, this, [this](QScreen *screen) {
        _watchScreen(screen);
        _frame.updateMinimumSize();
        // A new monitor may mean a new DPI: fit there once it has settled.
        QMetaObject::invokeMethod(this, &PopoutWindow::refit, Qt::QueuedConnection);
    });
    connect(qApp, &QGuiApplication::screenAdded, this, &PopoutWindow::refit, Qt::QueuedConnection);
    connect(qApp, &QGuiApplication::screenRemoved, this, &PopoutWindow::refit, Qt::QueuedConnection);
    _watchScreen(_window->windowHandle()->screen());
    _frame.noteGeometry();
    _frame.updateMinimumSize();
    _window->installEventFilter(this);
}

PopoutWindow::~PopoutWindow() {
    _window->removeEventFilter(this);
}

void PopoutWindow::savePlacement() {
    auto registry = _registry.open();
    // A minimised window is skipped, which leaves the placement written earlier in the registry.
    if (!HostOptions::readFlag(*registry, QStringLiteral("rememberLayout"), true) || _window->isMinimized())
        return;
    writeWindowPlacement(*registry, HostRegistry::popoutKey(_page), _frame.placement());
}

void PopoutWindow::refit() {
    _frame.refit();
}

void PopoutWindow::_watchScreen(QScreen *screen) {
    // Dropping the old connections keeps a screen the window has left from causing refits, and
    // avoids doubled ones if the same screen is passed again.
    for (const auto &connection : std::as_const(_screenConnections))
        disconnect(connection);
    _screenConnections.clear();
    if (!screen)
        return;
    _screenConnections << connect(screen, &QScreen::availableGeometryChanged, this, &PopoutWindow::refit,
                                  Qt::QueuedConnection)
                       << connect(screen, &QScreen::geometryChanged, this, &PopoutWindow::refit,
                                  Qt::QueuedConnection)
                       << connect(screen, &QScreen::logicalDotsPerInchChanged, this, [this] {
                              _frame.updateMinimumSize();
                              refit();
                          });
}

bool PopoutWindow::eventFilter(QObject *watched, QEvent *event) {
    if (watched != _window)
        return false;
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
        _frame.noteGeometry();
        // Geometry set while the window is hidden is noted but starts no save.
        if (_window->isVisible())
            _settleTimer->start(WindowFrame::settleMs);
        break;
    case QEvent::Show:
        _frame.noteGeometry();
        break;
    case QEvent::Close:
    case QEvent::Hide:
        // The save below covers a move that has not settled yet, so the timer need not fire again.
        _settleTimer->stop();
        savePlacement();
        break;
    default:
        break;
    }
    // False lets the window handle the event itself too.
    return false;
}

} // namespace ostrel::host
