/*
 * Computes where windows go, in physical pixels, and stores placements as registry DWORDs.
 * initialWindowPlacement() rescales a saved size to the current DPI, or takes a centred default
 * when nothing was saved. Both ways pass through fitToWorkArea(), which keeps the window inside
 * the work area. A DPI of 0 stands for unknown throughout.
 */
#include "host/window_placement.h"

#include "host/host_registry.h"

#include <QSettings>

#include <algorithm>
#include <limits>

namespace ostrel::host {
namespace {

constexpr int baseDpi = 96;
constexpr quint32 maxSize = 99999;

int effectiveDpi(int dpi) {
    return dpi == 0 ? baseDpi : dpi;
}

QString valueName(const QString &key, const char *name) {
    return key + QLatin1Char('/') + QLatin1String(name);
}

} // namespace

// The cast cuts off the fraction, so this holds for values from zero up: 2.4 gives 2 and 2.5 gives
// 3.
int roundHalfUp(double value) {
    return static_cast<int>(value + 0.5);
}

int scaleForDpi(int px, int dpi) {
    return roundHalfUp(px * double(effectiveDpi(dpi)) / baseDpi);
}

// Multiplies in 64 bits and rounds halves away from zero: 5 * 1 / 2 gives 3, and -5 * 1 / 2 gives
// -3. A zero denominator or a result out of range gives -1.
int mulDiv(int number, int numerator, int denominator) {
    if (denominator == 0)
        return -1;
    qint64 product = qint64(number) * numerator;
    qint64 divisor = denominator;
    // Moving the sign to the product lets the rounding below look at the product alone.
    if (divisor < 0) {
        divisor = -divisor;
        product = -product;
    }
    const qint64 result =
        product >= 0 ? (product + divisor / 2) / divisor : (product - divisor / 2) / divisor;
    if (result > std::numeric_limits<int>::max() || result < -std::numeric_limits<int>::max())
        return -1;
    return int(result);
}

QRect fitToWorkArea(const QRect &rectangle, const QRect &workArea, int dpi) {
    const int w = workArea.width();
    const int h = workArea.height();
    // The margin is 16 pixels at 96 DPI but at most a tenth of the shorter side. A work area of
    // 1920 by 1040 gets 16; one only 100 high gets 10.
    const int margin = std::min(std::max(0, std::min(w, h) / 10), scaleForDpi(16, dpi));
    const int maxW = std::max(1, w - 2 * margin);
    const int maxH = std::max(1, h - 2 * margin);
    // The minimum gives way to the room available. At 192 DPI the height should be at least 1280,
    // but a work area 1040 high with a margin of 32 allows only 976.
    const int minW = std::min(scaleForDpi(360, dpi), maxW);
    const int minH = std::min(scaleForDpi(640, dpi), maxH);
    const int width = rectangle.width() > maxW ? maxW : std::max(rectangle.width(), minW);
    const int height = rectangle.height() > maxH ? maxH : std::max(rectangle.height(), minH);

    // Clamps one axis. With a work area from 0 to 1920, a margin of 16 and a width of 400, the
    // position stays between 16 and 1504: a request for 1800 gives 1504, and one for -50 gives 16.
    const auto place = [margin](int requested, int start, int extent, int size) {
        const int lo = start + margin;
        const int hi = start + extent - size - margin;
        return requested > hi ? hi : std::max(requested, lo);
    };
    return QRect(place(rectangle.left(), workArea.left(), w, width),
                 place(rectangle.top(), workArea.top(), h, height), width, height);
}

QRect defaultWindowRect(const QRect &workArea, int dpi) {
    const int width = scaleForDpi(360, dpi);
    const int height = std::min(static_cast<int>(0.9 * workArea.height()), scaleForDpi(760, dpi));
    const QRect fitted = fitToWorkArea(QRect(workArea.topLeft(), QSize(width, height)), workArea, dpi);
    // Only the fitted size is used; the position is centred anew. At 96 DPI a work area of 1920 by
    // 1040 at the origin gives 360 by 760 at 780, 140.
    return QRect(workArea.left() + (workArea.width() - fitted.width()) / 2,
                 workArea.top() + (workArea.height() - fitted.height()) / 2, fitted.width(), fitted.height());
}

InitialPlacement initialWindowPlacement(const std::optional<WindowPlacement> &saved, const QRect &workArea,
                                        int dpi) {
    if (!saved)
        return {defaultWindowRect(workArea, dpi), false};
    const int current = effectiveDpi(dpi);
    // An unknown saved DPI leaves the size unscaled. Otherwise a width of 400 saved at 96 DPI
    // opens as 600 at 144.
    const int savedDpi = saved->dpi == 0 ? current : saved->dpi;
    // The position is not scaled; the fitting below corrects it if it falls outside the work area.
    const QRect rescaled(saved->left, saved->top, mulDiv(saved->width, current, savedDpi),
                         mulDiv(saved->height, current, savedDpi));
    return {fitToWorkArea(rescaled, workArea, current), saved->maximized};
}

// The four geometry values are required, and a missing one discards the whole placement. Dpi and
// Maximized fall back to 0.
std::optional<WindowPlacement> readWindowPlacement(QSettings &registry, const QString &key) {
    const auto left = HostRegistry::readDword(registry, valueName(key, "Left"));
    const auto top = HostRegistry::readDword(registry, valueName(key, "Top"));
    const auto width = HostRegistry::readDword(registry, valueName(key, "Width"));
    const auto height = HostRegistry::readDword(registry, valueName(key, "Height"));
    if (!left || !top || !width || !height)
        return std::nullopt;
    // The range check runs on the unsigned values, so the conversions to int below cannot
    // overflow.
    if (*width < 1 || *width > maxSize || *height < 1 || *height > maxSize)
        return std::nullopt;

    WindowPlacement placement;
    // Positions left of or above the primary monitor are negative DWORDs.
    placement.left = qint32(*left);
    // For example, a stored 4294967286 is read back as -10.
    placement.top = qint32(*top);
    placement.width = int(*width);
    placement.height = int(*height);
    const quint32 dpi = HostRegistry::readDword(registry, valueName(key, "Dpi")).value_or(0);
    // Zero stays zero, so the size is later left unscaled. A value outside 48 to 960 is taken as
    // 96.
    placement.dpi = dpi == 0 ? 0 : (dpi < 48 || dpi > 960 ? baseDpi : int(dpi));
    placement.maximized = HostRegistry::readDword(registry, valueName(key, "Maximized")).value_or(0) == 1;
    return placement;
}

void writeWindowPlacement(QSettings &registry, const QString &key, const WindowPlacement &placement) {
    HostRegistry::writeDword(registry, valueName(key, "Left"), placement.left);
    HostRegistry::writeDword(registry, valueName(key, "Top"), placement.top);
    HostRegistry::writeDword(registry, valueName(key, "Width"), placement.width);
    HostRegistry::writeDword(registry, valueName(key, "Height"), placement.height);
    HostRegistry::writeDword(registry, valueName(key, "Dpi"), placement.dpi);
    HostRegistry::writeDword(registry, valueName(key, "Maximized"), placement.maximized ? 1 : 0);
    // Writes the values out now instead of at some later time.
    registry.sync();
}

} // namespace ostrel::host
