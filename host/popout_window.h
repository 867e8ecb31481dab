#pragma once

#include "host/host_registry.h"
#include "host/window_frame.h"

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>

class QScreen;
class QWidget;

namespace ostrel {
class Clock;
class ClockTimer;
} // namespace ostrel

namespace ostrel::host {

// Watches one pop-out window the way the main window watches itself: keeps it
// inside its monitor's work area and remembers its placement under its page
// once a move or resize has settled and when it closes. Lives as a child of
// the window, so it goes when the window goes.
class PopoutWindow : public QObject {
    Q_OBJECT
public:
    PopoutWindow(QWidget *window, int page, HostRegistry registry, Clock &clock);
    ~PopoutWindow() override;

    QWidget *window() const { return _window; }
    int page() const { return _page; }
    void setPage(int page) { _page = page; }
    WindowFrame &frame() { return _frame; }

    // Under "DesktopWindow/Popouts/<page>", only while "rememberLayout" is set
    // and the window is not minimised.
    void savePlacement();
    void refit();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _watchScreen(QScreen *screen);

    QWidget *_window;
    int _page;
    HostRegistry _registry;
    WindowFrame _frame;
    ClockTimer *_settleTimer = nullptr;
    QList<QMetaObject::Connection> _screenConnections;
};

} // namespace ostrel::host
