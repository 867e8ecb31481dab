#pragma once

#include "host/window_placement.h"

#include <QMargins>
#include <QRect>

class QWidget;

namespace ostrel::host {

// A top-level window's outer rectangle in physical pixels, as placements
// store it, and the fitting rules every placed window follows.
class WindowFrame {
public:
    // Without an end-of-move notification, a move or resize counts as
    // finished once the window has kept still this long.
    static constexpr int settleMs = 500;

    explicit WindowFrame(QWidget *window) : _window(window) {}

    // Call on move, resize and show: a maximized window has no frame of its
    // own, so the restored one's is kept.
    void noteGeometry();

    // The restored rectangle when maximized.
    QRect outerRect() const;
    void setOuterRect(const QRect &physical);
    int dpi() const;
    // Pulls the window inside its monitor's work area, unless minimized or
    // maximized, moving it only when something changes.
    void refit();
    // The smallest size the fitting rule allows on the window's monitor.
    void updateMinimumSize();
    // What a placement records now.
    WindowPlacement placement() const;

private:
    QMargins _margins() const;

    QWidget *_window;
    QMargins _restoredMargins;
};

} // namespace ostrel::host
