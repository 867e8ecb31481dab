/*
 * Translates between Qt's logical client geometry and the physical outer rectangle that placements
 * store. Reading adds the frame margins and then scales; writing scales back and then removes
 * them. _restoredMargins carries the frame of the restored window over to the time it is maximized
 * or full screen, so noteGeometry() has to be called while the window is still restored.
 */
#include "host/window_frame.h"

#include "host/screen_metrics.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace ostrel::host {
namespace {

bool restored(const QWidget *window) {
    return !(window->isMaximized() || window->isMinimized() || window->isFullScreen());
}

} // namespace

QMargins WindowFrame::_margins() const {
    const QRect frame = _window->frameGeometry();
    const QRect client = _window->geometry();
    // QRect's right and bottom are both inclusive, so their differences are the exact frame
    // widths.
    return QMargins(client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
                    frame.bottom() - client.bottom());
}

void WindowFrame::noteGeometry() {
    if (restored(_window))
        _restoredMargins = _margins();
}

QRect WindowFrame::outerRect() const {
    const bool plain = !(_window->isMaximized() || _window->isFullScreen());
    // normalGeometry() leaves out the frame, so the remembered margins are added to it.
    const QRect client = plain ? _window->geometry() : _window->normalGeometry();
    const QMargins margins = plain ? _margins() : _restoredMargins;
    return ScreenMetrics::toPhysical(client.marginsAdded(margins), _window->screen());
}

void WindowFrame::setOuterRect(const QRect &physical) {
    // The target rectangle picks the screen, because the window may be moving to a monitor with
    // another scale.
    QScreen *target = ScreenMetrics::nearest(physical, QGuiApplication::screens());
    const QRect logical = ScreenMetrics::toLogical(physical, target ? target : _window->screen());
    if (!(_window->isMaximized() || _window->isFullScreen()))
        _restoredMargins = _margins();
    _window->setGeometry(logical.marginsRemoved(_restoredMargins));
}

int WindowFrame::dpi() const {
    return ScreenMetrics::dpi(_window->screen());
}

void WindowFrame::refit() {
    if (!restored(_window))
        return;
    const QRect current = outerRect();
    const QRect fitted = fitToWorkArea(current, ScreenMetrics::workArea(_window->screen()), dpi());
    if (fitted != current)
        setOuterRect(fitted);
}

void WindowFrame::updateMinimumSize() {
    QScreen *current = _window->screen();
    if (!current)
        return;
    // An empty rectangle is raised to the smallest size the fitting rule allows.
    const QSize physical = fitToWorkArea(QRect(), ScreenMetrics::workArea(current), dpi()).size();
    const QSize logical =
        ScreenMetrics::toLogical(QRect(current->geometry().topLeft(), physical), current).size();
    // setMinimumSize() counts the client area only, so the frame comes off.
    const QMargins frame = _margins();
    _window->setMinimumSize(qMax(0, logical.width() - frame.left() - frame.right()),
                            qMax(0, logical.height() - frame.top() - frame.bottom()));
}

WindowPlacement WindowFrame::placement() const {
    const QRect rect = outerRect();
    return {rect.left(), rect.top(), rect.width(), rect.height(), dpi(), _window->isMaximized()};
}

} // namespace ostrel::host
