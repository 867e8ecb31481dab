#pragma once

#include "bridge/method_channel.h"
#include "host/desktop_options_store.h"

#include <QList>
#include <QObject>
#include <QPointer>

#include <memory>

class QMenu;
class QSystemTrayIcon;
class QWidget;

namespace ostrel {
class Clock;
}

namespace ostrel::host {

class MainWindow;
class PopoutWindow;

// The host behind "ostrel/desktop": the seven desktop options and the
// start-at-login entry they govern, always on top, the tray icon and hiding
// into it, bringing the main window forward (also for a later start), and the
// placement of the application's pop-out windows, which hide and show with
// the main window. Sees the main window's events first through an event filter.
class DesktopShell : public QObject {
    Q_OBJECT
public:
    static constexpr int firstPage = 1;
    static constexpr int lastPage = 3;

    DesktopShell(bridge::ChannelRegistry *registry, MainWindow *window, DesktopOptionsStore store,
                 Clock &clock, QObject *parent = nullptr);
    ~DesktopShell() override;

    const DesktopShellOptions &options() const { return _store.options(); }

    // The channel's methods; the handlers answer with these.
    bridge::MethodResult setOptions(const QVariant &arguments);
    bridge::MethodResult attachPopout(const QVariant &arguments);
    // Shows the main window (maximised if it was) and brings it forward, then
    // shows the pop-outs that hiding into the tray took away, without activating them.
    void focusHome();
    // Forgets every saved placement and puts the main window and the
    // pop-outs back where a first start would.
    void resetLayout();
    // Hides the main window and its visible pop-outs behind the tray icon.
    // False, with nothing hidden, when there is no tray to hold the icon.
    bool hideToTray();
    // The tray's "Exit Ostrel": closes the main window for good.
    void exitForGood();

    QSystemTrayIcon *trayIcon() const { return _tray.get(); }
    QMenu *trayMenu() const { return _trayMenu.get(); }
    // The attached pop-out windows in the order they were attached.
    QList<QWidget *> popouts() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bridge::MethodTable _methods();
    void _applyAlwaysOnTop();
    bool _showTrayIcon();
    QWidget *_findWindow(const QString &title) const;

    MainWindow *_window;
    DesktopOptionsStore _store;
    Clock &_clock;
    bool _exiting = false;
    QList<QPointer<PopoutWindow>> _popouts;
    QList<QPointer<QWidget>> _hiddenPopouts;
    std::unique_ptr<QMenu> _trayMenu;
    std::unique_ptr<QSystemTrayIcon> _tray;
    std::unique_ptr<bridge::MethodChannel> _channel;
};

} // namespace ostrel::host
