/*
 * Works out where a pop-out opens and where it lands after a layout reset. A saved placement wins
 * and is handled with its own monitor; otherwise the default rect is put beside the main window.
 * Both computed rects pass through fitToWorkArea() last, so the shifts before it may run past the
 * work area.
 */
#include "host/popout_placement.h"

namespace ostrel::host {
namespace {

constexpr int gapAt96 = 12;
constexpr int resetStepAt96 = 24;

} // namespace

InitialPlacement popoutPlacement(const QRect &mainRect, const MonitorArea &mainMonitor,
                                 const std::optional<WindowPlacement> &saved,
                                 const MonitorArea &savedMonitor) {
    if (saved)
        return initialWindowPlacement(saved, savedMonitor.workArea, savedMonitor.dpi);

    const QRect &work = mainMonitor.workArea;
    const int gap = scaleForDpi(gapAt96, mainMonitor.dpi);
    QRect rect = defaultWindowRect(work, mainMonitor.dpi);
    // Edges are exclusive here: the main window ends at left + width.
    rect.moveTo(mainRect.left() + mainRect.width() + gap, mainRect.top());
    // With a work area from 0 to 1920, a main window ending at 1500 and a gap of 12, a 500 wide
    // pop-out would end at 2012, so it goes left.
    if (rect.left() + rect.width() > work.left() + work.width())
        rect.moveLeft(mainRect.left() - gap - rect.width());
    return {fitToWorkArea(rect, work, mainMonitor.dpi), false};
}

QRect resetPopoutRect(const MonitorArea &monitor, int n) {
    const int shift = scaleForDpi(resetStepAt96 * n, monitor.dpi);
    const QRect rect = defaultWindowRect(monitor.workArea, monitor.dpi).translated(shift, shift);
    return fitToWorkArea(rect, monitor.workArea, monitor.dpi);
}

} // namespace ostrel::host
