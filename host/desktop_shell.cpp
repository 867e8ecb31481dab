/*
 * Carries out the window side of the desktop channel: options, tray icon, pop-out placement and
 * layout reset. Channel calls arrive through the method table, while close, activate and hide
 * requests of the main window arrive through an event filter installed on it. Hiding to the tray
 * remembers which pop-outs were visible, and focusHome() brings back just those. The list of
 * pop-outs may hold null entries, which the loops pass over. The main window must outlive the
 * shell, because the destructor still removes the filter from it.
 */
#include "host/desktop_shell.h"

#include "app/core/system_texts.h"
#include "bridge/desktop_channel.h"
#include "host/main_window.h"
#include "host/popout_placement.h"
#include "host/popout_window.h"
#include "host/screen_metrics.h"

#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QWindow>

#include <utility>

#ifdef Q_OS_WIN
#include <qt_windows.h>
#endif

namespace ostrel::host {
namespace {

using bridge::DesktopError;
using bridge::DesktopKey;
using bridge::DesktopMethod;
using bridge::MethodResult;
using bridge::MethodTable;

// The brand mark the application ships; the program links it in.
QIcon programIcon() {
    const QIcon icon(QStringLiteral(":/ostrel/icons/ostrel_logo.svg"));
    return icon.isNull() ? QApplication::windowIcon() : icon;
}

bool isMap(const QVariant &value) {
    return value.metaType().id() == QMetaType::QVariantMap;
}

// A 32-bit integer of the codec; bools and doubles are not pages.
std::optional<qint64> integerValue(const QVariant &value) {
    switch (value.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
        return value.toLongLong();
    default:
        return std::nullopt;
    }
}

} // namespace

DesktopShell::DesktopShell(bridge::ChannelRegistry *registry, MainWindow *window, DesktopOptionsStore store,
                           Clock &clock, QObject *parent)
    : QObject(parent), _window(window), _store(std::move(store)), _clock(clock),
      _channel(std::make_unique<bridge::MethodChannel>(bridge::DesktopChannel::name(),
                                                       bridge::ChannelSide::Host, registry)) {
    _channel->setMethodTable(_methods());
    _window->installEventFilter(this);
    _applyAlwaysOnTop();
}

DesktopShell::~DesktopShell() {
    // The channel goes first, so its handlers are gone before the state they use.
    _channel.reset();
    _window->removeEventFilter(this);
    for (const auto &popout : std::as_const(_popouts))
        delete popout.data();
    // The icon leaves the tray with the shell.
    _tray.reset();
    // QSystemTrayIcon does not own its context menu, so the menu is freed separately, after the
    // icon that refers to it.
    _trayMenu.reset();
}

MethodTable DesktopShell::_methods() {
    using Arguments = const QVariant &;
    using Reply = bridge::MethodReply;
    return MethodTable()
        .on(DesktopMethod::getOptions(),
            [this](Arguments, Reply reply) { reply(MethodResult::success(options().toMap())); })
        .on(DesktopMethod::setOptions(),
            [this](Arguments arguments, Reply reply) { reply(setOptions(arguments)); })
        .on(DesktopMethod::focusHome(),
            [this](Arguments, Reply reply) {
                focusHome();
                reply(MethodResult::success());
            })
        .on(DesktopMethod::resetLayout(),
            [this](Arguments, Reply reply) {
                resetLayout();
                reply(MethodResult::success());
            })
        .on(DesktopMethod::attachPopout(),
            [this](Arguments arguments, Reply reply) { reply(attachPopout(arguments)); });
}

MethodResult DesktopShell::setOptions(const QVariant &arguments) {
    if (!isMap(arguments))
        return MethodResult::error(DesktopError::invalidOptions(), tr("Expected desktop options."));
    // The given values are merged into the current options; an empty result rejects the whole call
    // before anything is saved.
    const auto next = options().merged(arguments.toMap());
    if (!next)
        return MethodResult::error(DesktopError::invalidOptions(), tr("Expected boolean options."));
    if (!_store.save(*next))
        return MethodResult::error(DesktopError::saveFailed(), systemText::desktopOptionsSaveFailed());
    // Runs only after a successful save, so the window follows the stored value. The reply carries
    // the full set of options, not just what the caller sent.
    _applyAlwaysOnTop();
    return MethodResult::success(options().toMap());
}

void DesktopShell::_applyAlwaysOnTop() {
    const bool onTop = options().alwaysOnTop;
    Qt::WindowFlags flags = _window->windowFlags();
    if (flags.testFlag(Qt::WindowStaysOnTopHint) == onTop)
        return;
    flags.setFlag(Qt::WindowStaysOnTopHint, onTop);
    // setWindowFlags() would hide and re-create the window; change the
    // native one in place so it neither moves nor takes the focus.
    _window->overrideWindowFlags(flags);
#ifdef Q_OS_WIN
    SetWindowPos(reinterpret_cast<HWND>(_window->winId()), onTop ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
#else
    if (QWindow *handle = _window->windowHandle())
        handle->setFlags(flags);
#endif
}

bool DesktopShell::_showTrayIcon() {
    // A tray that went away cannot bring the windows back: ask every time.
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return false;
    if (!_tray) {
        _trayMenu = std::make_unique<QMenu>();
        _trayMenu->setAccessibleName(tr("Ostrel"));
        connect(_trayMenu->addAction(tr("Open Ostrel")), &QAction::triggered, this, &DesktopShell::focusHome);
        connect(_trayMenu->addAction(tr("Exit Ostrel")), &QAction::triggered, this,
                &DesktopShell::exitForGood);
        _tray = std::make_unique<QSystemTrayIcon>(programIcon());
        _tray->setToolTip(tr("Ostrel - running in background"));
        _tray->setContextMenu(_trayMenu.get());
        connect(_tray.get(), &QSystemTrayIcon::activated, this,
                [this](QSystemTrayIcon::ActivationReason reason) {
                    // Trigger is a plain click. Other reasons, such as the request for the context
                    // menu, leave the windows hidden.
                    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
                        focusHome();
                });
    }
    _tray->show();
    return _tray->isVisible();
}

bool DesktopShell::hideToTray() {
    // The icon must be showing before any window is hidden, or the user would have no way back.
    // When this answers false, nothing has been hidden.
    if (!_showTrayIcon())
        return false;
    for (const auto &popout : std::as_const(_popouts)) {
        // Pop-outs that are already hidden are not recorded, so a second call adds no duplicates
        // and focusHome() does not show a window that was hidden for another reason.
        if (popout && popout->window()->isVisible()) {
            _hiddenPopouts << popout->window();
            popout->window()->hide();
        }
    }
    _window->hide();
    return true;
}

void DesktopShell::focusHome() {
    _window->bringToFront();
    // The list is emptied before the windows are shown, so each hide is undone once and a nested
    // call finds nothing to repeat.
    const auto hidden = std::exchange(_hiddenPopouts, {});
    for (const auto &popout : hidden) {
        if (!popout)
            continue;
        // The attribute keeps a pop-out from taking the focus from the main window just brought
        // forward; its earlier value is put back after show().
        const bool quiet = popout->testAttribute(Qt::WA_ShowWithoutActivating);
        popout->setAttribute(Qt::WA_ShowWithoutActivating, true);
        popout->show();
        popout->setAttribute(Qt::WA_ShowWithoutActivating, quiet);
    }
}

void DesktopShell::exitForGood() {
    // Set before the close, so that eventFilter() lets it through instead of hiding to the tray.
    // The close is queued and runs from the event loop, after the menu action has returned.
    _exiting = true;
    QMetaObject::invokeMethod(_window, &QWidget::close, Qt::QueuedConnection);
}

QWidget *DesktopShell::_findWindow(const QString &title) const {
    // Untitled windows are Qt's own (the tray icon's) or half-built ones.
    if (title.isEmpty())
        return nullptr;
    const auto windows = QApplication::topLevelWidgets();
    for (QWidget *candidate : windows) {
        // The main window is never a pop-out, even if the titles match; popups and tool tips are
        // skipped because Qt lists them as top-level widgets too.
        if (candidate == _window || !candidate->isWindow() || candidate->windowType() == Qt::Popup ||
            candidate->windowType() == Qt::ToolTip)
            continue;
        if (candidate->windowTitle() == title)
            return candidate;
    }
    return nullptr;
}

MethodResult DesktopShell::attachPopout(const QVariant &arguments) {
    if (!isMap(arguments))
        return MethodResult::error(DesktopError::invalidWindow(), tr("Expected a pop-out window."));
    const auto unavailable = [] {
        return MethodResult::error(DesktopError::windowUnavailable(),
                                   tr("The pop-out window could not be placed."));
    };
    const QVariantMap map = arguments.toMap();
    const auto page = integerValue(map.value(DesktopKey::page()));
    const QVariant title = map.value(DesktopKey::title());
    if (!page || *page < firstPage || *page > lastPage || title.metaType().id() != QMetaType::QString)
        return unavailable();
    QWidget *window = _findWindow(title.toString());
    if (!window)
        return unavailable();

    const MonitorArea mainMonitor{ScreenMetrics::workArea(_window->screen()), _window->currentDpi()};
    std::optional<WindowPlacement> saved;
    if (options().rememberLayout)
        saved = readWindowPlacement(*_store.registry().open(), HostRegistry::popoutKey(int(*page)));
    // The screen nearest to the saved rectangle supplies the work area and DPI, so a placement
    // saved on a monitor since unplugged is judged against one that exists. Without a saved
    // placement, or with no screen found, the main window's monitor stands.
    MonitorArea savedMonitor = mainMonitor;
    if (saved) {
        QScreen *nearest = ScreenMetrics::nearest(saved->rect(), QGuiApplication::screens());
        if (nearest)
            savedMonitor = {ScreenMetrics::workArea(nearest), ScreenMetrics::dpi(nearest)};
    }
    const InitialPlacement placement =
        popoutPlacement(_window->outerRect(), mainMonitor, saved, savedMonitor);

    PopoutWindow *popout = nullptr;
    // Attaching the same window again reuses its PopoutWindow and updates the page, so one window
    // does not get two wrappers.
    for (const auto &known : std::as_const(_popouts)) {
        if (known && known->window() == window)
            popout = known;
    }
    if (popout) {
        popout->setPage(int(*page));
    } else {
        popout = new PopoutWindow(window, int(*page), _store.registry(), _clock);
        _popouts << popout;
    }
    window->setWindowIcon(programIcon());
    popout->frame().setOuterRect(placement.rect);
    if (placement.maximized)
        window->setWindowState(window->windowState() | Qt::WindowMaximized);
    return MethodResult::success();
}

void DesktopShell::resetLayout() {
    {
        auto registry = _store.registry().open();
        registry->remove(QLatin1String(HostRegistry::windowKey));
        registry->sync();
    }
    const MonitorArea monitor{ScreenMetrics::workArea(_window->screen()), _window->currentDpi()};
    // Maximised and minimised are cleared first, so the default rectangle applies to a normal
    // window; other state flags are kept.
    _window->setWindowState(_window->windowState() & ~(Qt::WindowMaximized | Qt::WindowMinimized));
    _window->setOuterRect(defaultWindowRect(monitor.workArea, monitor.dpi));
    int n = 0;
    for (const auto &popout : std::as_const(_popouts)) {
        if (!popout)
            continue;
        QWidget *window = popout->window();
        window->setWindowState(window->windowState() & ~(Qt::WindowMaximized | Qt::WindowMinimized));
        // The number grows only for pop-outs that still exist: with three entries and the second
        // one null, the other two get 1 and 2.
        popout->frame().setOuterRect(resetPopoutRect(monitor, ++n));
    }
    // Also shows the pop-outs again that had been hidden to the tray.
    focusHome();
}

QList<QWidget *> DesktopShell::popouts() const {
    QList<QWidget *> windows;
    for (const auto &popout : _popouts) {
        if (popout)
            windows << popout->window();
    }
    return windows;
}

bool DesktopShell::eventFilter(QObject *watched, QEvent *event) {
    if (watched != _window)
        return false;
    if (event->type() == MainWindow::activateEventType()) {
        focusHome();
        return true;
    }
    // Where no tray can hold it, starting minimised still minimises: the
    // window handles the request itself.
    if (event->type() == MainWindow::hideToTrayEventType)
        return hideToTray();
    // A close turns into a hide only when the option is on and no exit was requested. The
    // placement is saved while the window is still showing. If no tray icon can be shown, the
    // event falls through and the window handles the close itself.
    if (event->type() == QEvent::Close && !_exiting && options().minimizeToTray) {
        _window->savePlacement();
        if (hideToTray()) {
            event->ignore();
            return true;
        }
    }
    return false;
}

} // namespace ostrel::host
