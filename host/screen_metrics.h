#pragma once

#include <QList>
#include <QRect>

class QScreen;

namespace ostrel::host {

// Qt places windows in device-independent pixels anchored at each screen's
// origin; placements are stored and fitted in physical pixels. These convert
// between the two the way Qt's own high-DPI mapping does.
class ScreenMetrics {
public:
    // 96 times the screen's device pixel ratio; 96 without a screen.
    static int dpi(const QScreen *screen);
    static QRect toPhysical(const QRect &logical, const QScreen *screen);
    static QRect toLogical(const QRect &physical, const QScreen *screen);
    // The monitor and its work area in physical pixels (work area at least 1x1).
    static QRect bounds(const QScreen *screen);
    static QRect workArea(const QScreen *screen);
    // The screen sharing most area with `physical`, else the closest one.
    static QScreen *nearest(const QRect &physical, const QList<QScreen *> &screens);
};

} // namespace ostrel::host
