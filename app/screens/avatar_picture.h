#pragma once

#include <QByteArray>
#include <QImage>
#include <QPointF>
#include <QRect>
#include <QSize>
#include <QString>
#include <qcorotask.h>

#include <stdexcept>

namespace ostrel {

// A picture that cannot become an avatar; the message is for the user.
class AvatarPictureError : public std::runtime_error {
public:
    explicit AvatarPictureError(const QString &message)
        : std::runtime_error(message.toStdString()), _message(message) {}
    const QString &message() const { return _message; }

private:
    QString _message;
};

struct AvatarPictureLimits {
    static constexpr qint64 kMaxFileBytes = 20 * 1024 * 1024;
    // Pixels a picture may declare before anything of it is decoded.
    static constexpr qint64 kMaxDeclaredPixels = 40'000'000;
    // The picked picture is brought within this square, keeping its shape.
    static constexpr int kMaxSide = 2048;
    static constexpr int kAvatarSide = 512;
};

QString avatarUnsupportedText();

// The picked file decoded upright and within 2048 by 2048; a file that is not
// a picture, claims too many pixels or is too large throws before its pixels
// are allocated. Runs on the calling thread.
QImage loadAvatarPicture(const QByteArray &bytes);
// The same for a file, read and decoded on a worker thread.
QCoro::Task<QImage> prepareAvatarPicture(QString path);

// The circle in which the user positions a picture: side S, zoom and offset.
class AvatarViewport {
public:
    static constexpr double kMinZoom = 1.12;
    static constexpr double kMaxZoom = 3.0;
    static constexpr int kZoomSteps = 40;

    AvatarViewport(const QSize &image, double screenWidth);

    // S = screen width − 104, within 96..260.
    static double sideFor(double screenWidth);

    double side() const { return _side; }
    double zoom() const { return _zoom; }
    QPointF offset() const { return _offset; }
    // Pixels on screen per picture pixel.
    double scale() const;

    void setZoom(double zoom);
    void setOffset(const QPointF &offset);
    // A drag or pinch from its start: zoom × gesture scale, offset moved by the focal point.
    void beginGesture(const QPointF &focal);
    void updateGesture(const QPointF &focal, double gestureScale = 1.0);

    // The square of the picture inside the circle.
    QRect crop() const;

private:
    QPointF _clamped(const QPointF &offset) const;

    QSize _image;
    double _side;
    double _zoom = kMinZoom;
    QPointF _offset;
    double _startZoom = kMinZoom;
    QPointF _startOffset;
    QPointF _startFocal;
};

// The crop resized to 512 by 512 with linear interpolation, as standard Base64 PNG.
QString encodeAvatar(const QImage &picture, const QRect &crop);

} // namespace ostrel
