/*
 * Converts rectangles between logical and physical pixels and picks the screen for a physical
 * rectangle. Scaling is done around the screen's own origin, which both systems share, so only the
 * offset from it and the size change. Without a screen, rectangles pass through unchanged.
 */
#include "host/screen_metrics.h"

#include <QScreen>

#include <cmath>
#include <limits>

namespace ostrel::host {
namespace {

// With origin (1920, 0) and factor 1.5, a 400x300 rect at (2020, 100) has offset (100, 100), which
// becomes (150, 150): the result is 600x450 at (2070, 150). Position and size are rounded
// separately.
QRect scaled(const QRect &rect, const QPoint &origin, double factor) {
    const QPoint offset = rect.topLeft() - origin;
    return QRect(origin + QPoint(qRound(offset.x() * factor), qRound(offset.y() * factor)),
                 QSize(qRound(rect.width() * factor), qRound(rect.height() * factor)));
}

double ratio(const QScreen *screen) {
    const double value = screen ? screen->devicePixelRatio() : 1.0;
    // A positive result is needed because toLogical() divides by it.
    return value > 0 ? value : 1.0;
}

} // namespace

int ScreenMetrics::dpi(const QScreen *screen) {
    return qRound(96 * ratio(screen));
}

QRect ScreenMetrics::toPhysical(const QRect &logical, const QScreen *screen) {
    if (!screen)
        return logical;
    return scaled(logical, screen->geometry().topLeft(), ratio(screen));
}

QRect ScreenMetrics::toLogical(const QRect &physical, const QScreen *screen) {
    if (!screen)
        return physical;
    return scaled(physical, screen->geometry().topLeft(), 1.0 / ratio(screen));
}

QRect ScreenMetrics::bounds(const QScreen *screen) {
    return screen ? toPhysical(screen->geometry(), screen) : QRect(0, 0, 1, 1);
}

QRect ScreenMetrics::workArea(const QScreen *screen) {
    const QRect area = screen ? toPhysical(screen->availableGeometry(), screen) : QRect(0, 0, 1, 1);
    return QRect(area.topLeft(), QSize(qMax(1, area.width()), qMax(1, area.height())));
}

// The first screen that overlaps replaces one chosen by distance; after that only a larger overlap
// wins. Ties keep the earlier screen, and an empty list gives null.
QScreen *ScreenMetrics::nearest(const QRect &physical, const QList<QScreen *> &screens) {
    QScreen *best = nullptr;
    qint64 bestArea = 0;
    double bestDistance = std::numeric_limits<double>::max();
    for (QScreen *screen : screens) {
        const QRect monitor = bounds(screen);
        const QRect common = monitor.intersected(physical);
        const qint64 area = common.isEmpty() ? 0 : qint64(common.width()) * common.height();
        if (area > bestArea) {
            best = screen;
            bestArea = area;
            continue;
        }
        if (bestArea > 0)
            continue;
        // An axis on which the two spans overlap adds no distance.
        const double dx = std::max({0, monitor.left() - physical.right(), physical.left() - monitor.right()});
        const double dy = std::max({0, monitor.top() - physical.bottom(), physical.top() - monitor.bottom()});
        const double distance = std::hypot(dx, dy);
        if (distance < bestDistance) {
            best = screen;
            bestDistance = distance;
        }
    }
    return best;
}

} // namespace ostrel::host
