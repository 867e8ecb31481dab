#pragma once

#include <QRect>
#include <QString>

#include <optional>

class QSettings;

namespace ostrel::host {

// A window's outer rectangle in physical pixels, the DPI it was saved at and
// whether it was maximized (then the rectangle is the restored one).
struct WindowPlacement {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    int dpi = 0; // 0: unknown, no rescaling
    bool maximized = false;

    QRect rect() const { return QRect(left, top, width, height); }
    bool operator==(const WindowPlacement &) const = default;
};

// Where a window opens and whether it opens maximized.
struct InitialPlacement {
    QRect rect;
    bool maximized = false;
};

// Rounds like the product: add 0.5 to the exact value and truncate.
int roundHalfUp(double value);
// px scaled from 96 DPI to `dpi` (0 means 96).
int scaleForDpi(int px, int dpi);
// number * numerator / denominator rounded to nearest, -1 on a zero
// denominator or overflow.
int mulDiv(int number, int numerator, int denominator);

// Pulls a rectangle inside a work area, keeping a margin and a minimum size.
QRect fitToWorkArea(const QRect &rectangle, const QRect &workArea, int dpi);
// The default window: 360 wide and up to 760 high at 96 DPI, fitted and centred.
QRect defaultWindowRect(const QRect &workArea, int dpi);
// A saved placement rescaled to the current DPI and fitted, or the default.
InitialPlacement initialWindowPlacement(const std::optional<WindowPlacement> &saved, const QRect &workArea,
                                        int dpi);

// Reads the six values under `key`; nothing when the placement is invalid.
std::optional<WindowPlacement> readWindowPlacement(QSettings &registry, const QString &key);
// Writes the six values under `key`; a failed write is ignored.
void writeWindowPlacement(QSettings &registry, const QString &key, const WindowPlacement &placement);

} // namespace ostrel::host
