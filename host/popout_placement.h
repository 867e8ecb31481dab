#pragma once

#include "host/window_placement.h"

#include <QRect>

#include <optional>

namespace ostrel::host {

// A monitor as placement sees it: its work area in physical pixels and its DPI.
struct MonitorArea {
    QRect workArea;
    int dpi = 96;
};

// Where a pop-out opens: its saved placement (rescaled for the monitor nearest
// to it) when there is one, else the default window beside the main one, on
// its right or, when that would leave the work area, on its left.
InitialPlacement popoutPlacement(const QRect &mainRect, const MonitorArea &mainMonitor,
                                 const std::optional<WindowPlacement> &saved,
                                 const MonitorArea &savedMonitor);

// The n-th pop-out (from 1) after a layout reset: the default window, shifted
// right and down by 24·n at 96 DPI, then fitted.
QRect resetPopoutRect(const MonitorArea &monitor, int n);

} // namespace ostrel::host
