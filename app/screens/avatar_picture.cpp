/*
 * Turns a picked file into a size-limited upright picture, tracks how the user places it in a
 * circle, then cuts out and encodes the chosen square. Loading runs from prepareAvatarPicture to a
 * worker that reads the file and calls loadAvatarPicture. AvatarViewport keeps zoom and an offset
 * in screen units, and each change to them ends in _clamped so the picture goes on covering the
 * circle. crop turns that state back into picture pixels for encodeAvatar.
 */
#include "app/screens/avatar_picture.h"

#include "app/history/chat_photo.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QImageWriter>
#include <QtConcurrent/QtConcurrentRun>
#include <qcorofuture.h>

#include <algorithm>
#include <cmath>

namespace ostrel {

namespace {

// A non-empty error marks failure, and the image is then null.
struct Loaded {
    QImage image;
    QString error;
};

Loaded loadOnWorker(const QString &path) {
    try {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly) || file.size() > AvatarPictureLimits::kMaxFileBytes)
            return {QImage(), avatarUnsupportedText()};
        // A pipe or a device reports no size: stop one byte past what a
        // picture may hold, so it is refused without being read to its end.
        QByteArray bytes;
        while (bytes.size() <= AvatarPictureLimits::kMaxFileBytes) {
            const QByteArray chunk =
                file.read(qMin<qint64>(1 << 20, AvatarPictureLimits::kMaxFileBytes + 1 - bytes.size()));
            // Empty at the end of the file and on a read error alike; the decoder judges whatever
            // arrived.
            if (chunk.isEmpty())
                break;
            bytes += chunk;
        }
        return {loadAvatarPicture(bytes), QString()};
    } catch (const AvatarPictureError &error) {
        return {QImage(), error.message()};
    } catch (...) {
        return {QImage(), avatarUnsupportedText()};
    }
}

} // namespace

QString avatarUnsupportedText() {
    return QCoreApplication::translate("AvatarPicture", "Unsupported image.");
}

QImage loadAvatarPicture(const QByteArray &bytes) {
    if (bytes.isEmpty() || bytes.size() > AvatarPictureLimits::kMaxFileBytes)
        throw AvatarPictureError(avatarUnsupportedText());
    try {
        return decodeUprightImage(bytes, AvatarPictureLimits::kMaxDeclaredPixels,
                                  AvatarPictureLimits::kMaxSide);
    } catch (const ChatPhotoError &) {
        throw AvatarPictureError(avatarUnsupportedText());
    }
}

QCoro::Task<QImage> prepareAvatarPicture(QString path) {
    QFuture<Loaded> work = QtConcurrent::run(&loadOnWorker, path);
    const Loaded loaded = co_await work;
    // Raised again on the awaiting side, because the worker hands failures back as text.
    if (!loaded.error.isEmpty())
        throw AvatarPictureError(loaded.error);
    co_return loaded.image;
}

AvatarViewport::AvatarViewport(const QSize &image, double screenWidth)
    : _image(image), _side(sideFor(screenWidth)) {}

double AvatarViewport::sideFor(double screenWidth) {
    return std::clamp(screenWidth - 104, 96.0, 260.0);
}

double AvatarViewport::scale() const {
    const int shorter = std::min(_image.width(), _image.height());
    return shorter > 0 ? _side / shorter * _zoom : 1.0;
}

void AvatarViewport::setZoom(double zoom) {
    _zoom = std::clamp(zoom, kMinZoom, kMaxZoom);
    // A smaller zoom narrows the allowed offset, so the old one has to be limited again.
    _offset = _clamped(_offset);
}

void AvatarViewport::setOffset(const QPointF &offset) {
    _offset = _clamped(offset);
}

void AvatarViewport::beginGesture(const QPointF &focal) {
    _startZoom = _zoom;
    _startOffset = _offset;
    _startFocal = focal;
}

// Works from the values saved by beginGesture, not from the last update, so rounding and clamping
// don't add up during a drag. Zoom is set first because _clamped reads it through scale.
void AvatarViewport::updateGesture(const QPointF &focal, double gestureScale) {
    _zoom = std::clamp(_startZoom * gestureScale, kMinZoom, kMaxZoom);
    _offset = _clamped(_startOffset + (focal - _startFocal));
}

// Half of what sticks out of the circle is the furthest shift each way. At scale 0.5824 a 1000 by
// 500 picture with side 260 may move 161.2 sideways and 15.6 up or down.
QPointF AvatarViewport::_clamped(const QPointF &offset) const {
    const double k = scale();
    const double limitX = std::max(0.0, (_image.width() * k - _side) / 2);
    const double limitY = std::max(0.0, (_image.height() * k - _side) / 2);
    return {std::clamp(offset.x(), -limitX, limitX), std::clamp(offset.y(), -limitY, limitY)};
}

QRect AvatarViewport::crop() const {
    const int w = _image.width();
    const int h = _image.height();
    const double k = scale();
    // Continuing that example, 260 / 0.5824 rounds to 446, and a centred picture gives left 277
    // and top 27. The clamps keep a rounded square inside the picture.
    const int side = std::clamp(int(std::lround(_side / k)), 1, std::max(1, std::min(w, h)));
    const int left =
        std::clamp(int(std::lround(-((_side - w * k) / 2 + _offset.x()) / k)), 0, std::max(0, w - side));
    const int top =
        std::clamp(int(std::lround(-((_side - h * k) / 2 + _offset.y()) / k)), 0, std::max(0, h - side));
    return {left, top, side, side};
}

QString encodeAvatar(const QImage &picture, const QRect &crop) {
    const int side = AvatarPictureLimits::kAvatarSide;
    const QImage square =
        picture.copy(crop).scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    // A null square means the copy or the scaling failed, which is reported like a failed write.
    if (square.isNull() || !writer.write(square))
        throw AvatarPictureError(avatarUnsupportedText());
    return QString::fromLatin1(png.toBase64());
}

} // namespace ostrel
