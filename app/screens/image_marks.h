#pragma once

#include <QPixmap>
#include <QSize>
#include <QString>

class QLabel;
class QWidget;

namespace ostrel::marks {

// The images that ship with the application, by role.
QString ownerBadgePath();
QString administratorBadgePath();
QString linkMarkPath();
QString worldwideMarkPath();
// The flag of a two-letter country code (any case); "" when we have none.
QString countryFlagPath(const QString &code);
// The image of a location mark: "worldwide" or a two-letter country code.
QString locationMarkPath(const QString &mark);

// The image at `path` drawn into `size` (kept in proportion, centred), for a
// screen of the given pixel ratio; cached.
QPixmap pixmap(const QString &path, const QSize &size, qreal devicePixelRatio = 1.0);
// A label showing the image, named for assistive technology.
QLabel *label(const QString &path, const QSize &size, const QString &accessibleName, QWidget *parent);

inline QSize flagSize() {
    return {20, 15};
}
inline QSize badgeSize() {
    return {16, 16};
}

} // namespace ostrel::marks
