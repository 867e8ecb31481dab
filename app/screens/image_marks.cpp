/*
 * Maps badges, link marks and country flags to resource paths and turns those paths into pixmaps
 * or ready-made labels. An empty path means there is no mark, and it passes through as a null
 * pixmap. Rendering fits SVG and raster sources alike, centred on a transparent canvas of the
 * requested size, and shares the results through QPixmapCache.
 */
#include "app/screens/image_marks.h"
#include "app/screens/plain_label.h"

#include <QFile>
#include <QImageReader>
#include <QLabel>
#include <QPainter>
#include <QPixmapCache>
#include <QSvgRenderer>

namespace ostrel::marks {

QString ownerBadgePath() {
    return QStringLiteral(":/assets/desktop/channel-owner.png");
}

QString administratorBadgePath() {
    return QStringLiteral(":/assets/desktop/channel-admin.svg");
}

QString linkMarkPath() {
    return QStringLiteral(":/assets/desktop/channel-link.svg");
}

QString worldwideMarkPath() {
    return QStringLiteral(":/assets/desktop/worldwide.svg");
}

QString countryFlagPath(const QString &code) {
    const QString lower = code.trimmed().toLower();
    // Two letters are required before a path is built, and the file must exist as well: " DE "
    // looks for "de.svg", while "DEU" gives an empty path.
    if (lower.size() != 2 || !lower.at(0).isLetter() || !lower.at(1).isLetter())
        return {};
    const QString path = QStringLiteral(":/assets/country_flags/") + lower + QStringLiteral(".svg");
    return QFile::exists(path) ? path : QString();
}

QString locationMarkPath(const QString &mark) {
    if (mark == QLatin1String("worldwide"))
        return worldwideMarkPath();
    return countryFlagPath(mark);
}

QPixmap pixmap(const QString &path, const QSize &size, qreal devicePixelRatio) {
    if (path.isEmpty() || size.isEmpty())
        return {};
    // The key holds everything that affects the pixels, so the same mark at another size or screen
    // ratio gets its own entry.
    const QString key = QStringLiteral("ostrel-mark:%1:%2x%3:%4")
                            .arg(path)
                            .arg(size.width())
                            .arg(size.height())
                            .arg(devicePixelRatio);
    QPixmap cached;
    if (QPixmapCache::find(key, &cached))
        return cached;
    // Size is in logical pixels: 16x16 at ratio 2 is painted on a 32x32 canvas.
    const QSize pixels = size * devicePixelRatio;
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (path.endsWith(QLatin1String(".svg"), Qt::CaseInsensitive)) {
        QSvgRenderer renderer(path);
        QSizeF natural = renderer.defaultSize();
        // An SVG that reports no usable size is stretched over the whole canvas.
        if (natural.isEmpty())
            natural = pixels;
        // A 24x12 drawing on a 32x32 canvas becomes 32x16, placed 8 pixels down.
        const QSizeF fitted = natural.scaled(QSizeF(pixels), Qt::KeepAspectRatio);
        renderer.render(&painter, QRectF(QPointF((pixels.width() - fitted.width()) / 2,
                                                 (pixels.height() - fitted.height()) / 2),
                                         fitted));
    } else {
        QImageReader reader(path);
        const QImage source = reader.read();
        // An unreadable picture leaves the canvas transparent, and that blank result is cached
        // like any other.
        if (!source.isNull()) {
            const QImage scaled = source.scaled(pixels, Qt::KeepAspectRatio, Qt::SmoothTransformation);
            painter.drawImage(
                QPointF((pixels.width() - scaled.width()) / 2.0, (pixels.height() - scaled.height()) / 2.0),
                scaled);
        }
    }
    painter.end();
    QPixmap result = QPixmap::fromImage(image);
    // Set before caching, so that a cache hit also displays at its logical size.
    result.setDevicePixelRatio(devicePixelRatio);
    QPixmapCache::insert(key, result);
    return result;
}

QLabel *label(const QString &path, const QSize &size, const QString &accessibleName, QWidget *parent) {
    auto *mark = plainLabel(parent);
    const qreal ratio = parent ? parent->devicePixelRatioF() : 1.0;
    mark->setPixmap(pixmap(path, size, ratio));
    // The fixed size reserves the space even when the path yields no pixmap.
    mark->setFixedSize(size);
    mark->setAccessibleName(accessibleName);
    mark->setToolTip(accessibleName);
    return mark;
}

} // namespace ostrel::marks
