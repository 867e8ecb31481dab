#pragma once

#include "host/host_options.h"
#include "host/host_registry.h"
#include "host/window_frame.h"

#include <QEvent>
#include <QMetaObject>
#include <QPointer>
#include <QWidget>

#include <memory>

class QScreen;

namespace ostrel {
class Clock;
class ClockTimer;
namespace bridge {
class ChannelRegistry;
}
} // namespace ostrel

namespace ostrel::host {

class DesktopShell;

// The one main window: opens where it was left (or centred), keeps itself
// inside the work area of its monitor, remembers its placement and owns the
// host's audio engine. Other host parts act on it through event filters,
// the Qt form of seeing its messages first.
class MainWindow : public QWidget {
    Q_OBJECT
public:
    // A later start asked the running one to come forward.
    static QEvent::Type activateEventType();
    // Asks to hide into the tray; without a taker or a tray the window is minimised.
    static constexpr QEvent::Type hideToTrayEventType = QEvent::Type(QEvent::User + 0x4A);

    MainWindow(HostRegistry registry, Clock &clock, QWidget *parent = nullptr);
    ~MainWindow() override;

    // Chooses the monitor and the rectangle from the options and the saved
    // placement. The window stays hidden.
    void prepare(const HostOptions &options);
    // Creates the serial radio engine behind "ostrel/serial", the audio
    // engine behind "ostrel/audio" and the desktop shell behind
    // "ostrel/desktop" on `registry`.
    void createServices(bridge::ChannelRegistry *registry);
    // Shows the window once its content has been laid out, then asks for
    // hide-to-tray when the options say start minimised.
    void showOnFirstFrame();
    bool firstFrameShown() const { return _firstFrameShown; }
    // Shows the window (maximised if it was) and brings it forward.
    void bringToFront();

    // Saves the placement when "rememberLayout" is set and the window is not minimised.
    void savePlacement();
    // Pulls the window back inside its monitor's work area (only when it is
    // neither minimised nor maximised, and only when something changes).
    void refit();

    // The outer rectangle in physical pixels (the restored one when maximised).
    QRect outerRect() const;
    // Moves the window so its outer rectangle is `physical`.
    void setOuterRect(const QRect &physical);
    int currentDpi() const;
    void setQuitOnClose(bool quit) { _quitOnClose = quit; }
    // Null until createServices().
    DesktopShell *desktopShell() const { return _desktopShell.get(); }

Q_SIGNALS:
    void shown();

protected:
    bool event(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
#ifdef Q_OS_WIN
    bool nativeEvent(const QByteArray &eventType, void *message, qintptr *result) override;
#endif

private:
    void _showFirstFrame();
    void _watchScreen(QScreen *screen);
    void _onScreenChanged(QScreen *screen);
    void _updateMinimumSize();

    HostRegistry _registry;
    Clock &_clock;
    ClockTimer *_settleTimer = nullptr;
    QPointer<QScreen> _watchedScreen;
    QList<QMetaObject::Connection> _screenConnections;
    WindowFrame _frame;
    bool _startMaximized = false;
    bool _startMinimized = false;
    bool _firstFrameShown = false;
    bool _quitOnClose = false;

    // The native service behind "ostrel/audio". It goes first when the window
    // goes; the application content follows with the window.
    std::unique_ptr<QObject> _audioEngine;
    // Behind "ostrel/serial"; goes after the audio engine that reports to it.
    std::unique_ptr<QObject> _serialEngine;
    // Behind "ostrel/desktop": tray, options, pop-outs. Goes last of the three.
    std::unique_ptr<DesktopShell> _desktopShell;
};

} // namespace ostrel::host
