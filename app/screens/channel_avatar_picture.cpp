/*
 * Makes two square JPEG texts, small and large, from the bytes of one picture. fromFile decodes
 * once, then runs square and encode for each size, throwing ChannelAvatarError on failure. prepare
 * does the same on a worker, where the error becomes text in Prepared and is thrown again once the
 * result is awaited.
 */
#include "app/screens/channel_avatar_picture.h"

#include "app/history/upright_image.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QtConcurrent/QtConcurrentRun>
#include <qcorofuture.h>

namespace ostrel {

namespace {

// Tried from best to worst, so the order decides which quality wins.
constexpr int kQualities[] = {88, 78, 65, 50, 35};

QImage decodeUpright(const QByteArray &bytes) {
    UprightImage decoded = UprightImage::decode(bytes, ChannelAvatarPicture::kMaxPixels);
    if (decoded.problem != UprightImage::Problem::None)
        throw ChannelAvatarError(ChannelAvatarPicture::unsupportedText());
    return decoded.image;
}

// The centre square, scaled to `side`, flattened on white.
QImage square(const QImage &image, int side) {
    // A 1000 by 600 picture gives an edge of 600, cut from x = 200, y = 0.
    const int edge = qMin(image.width(), image.height());
    const QRect centre((image.width() - edge) / 2, (image.height() - edge) / 2, edge, edge);
    const QImage cropped =
        image.copy(centre).scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QImage flat(cropped.size(), QImage::Format_RGB32);
    if (flat.isNull())
        throw ChannelAvatarError(ChannelAvatarPicture::unsupportedText());
    // JPEG has no transparency, so see-through parts need a background before encoding.
    flat.fill(Qt::white);
    QPainter painter(&flat);
    painter.drawImage(0, 0, cropped);
    return flat;
}

// Returns the first result within the byte limit, starting each try with a fresh buffer. If even
// quality 35 is too big, the picture is refused.
QString encode(const QImage &image) {
    for (int quality : kQualities) {
        QByteArray out;
        QBuffer buffer(&out);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "jpeg");
        writer.setQuality(quality);
        if (!writer.write(image))
            throw ChannelAvatarError(ChannelAvatarPicture::unsupportedText());
        if (out.size() <= ChannelAvatarPicture::kMaxEncodedBytes)
            return QString::fromLatin1(out.toBase64());
    }
    throw ChannelAvatarError(ChannelAvatarPicture::unsupportedText());
}

// An empty error means the picture is valid.
struct Prepared {
    ChannelAvatarPicture picture;
    QString error;
};

Prepared prepareOnWorker(const QByteArray &bytes) {
    try {
        return {ChannelAvatarPicture::fromFile(bytes), QString()};
    } catch (const ChannelAvatarError &error) {
        return {{}, error.message()};
    } catch (...) {
        // Other exceptions, such as a failed allocation, also become text, so prepare reports one
        // kind of error.
        return {{}, ChannelAvatarPicture::unsupportedText()};
    }
}

} // namespace

QString ChannelAvatarPicture::unsupportedText() {
    return QCoreApplication::translate("ChannelAvatarPicture", "Unsupported or oversized picture");
}

QString ChannelAvatarPicture::tooLargeText() {
    return QCoreApplication::translate("ChannelAvatarPicture", "Choose a picture under 20 MB");
}

ChannelAvatarPicture ChannelAvatarPicture::fromFile(const QByteArray &bytes) {
    if (bytes.isEmpty() || bytes.size() > kMaxInputBytes)
        throw ChannelAvatarError(tooLargeText());
    const QImage image = decodeUpright(bytes);
    ChannelAvatarPicture picture;
    // The side never exceeds the picture's shorter edge, so nothing is enlarged: 300 by 400 gives
    // 300 and 128, while 100 by 90 gives 90 for both.
    picture.avatarFullData = encode(square(image, qMin(kFullSide, qMin(image.width(), image.height()))));
    picture.avatarData = encode(square(image, qMin(kSmallSide, qMin(image.width(), image.height()))));
    return picture;
}

QCoro::Task<ChannelAvatarPicture> ChannelAvatarPicture::prepare(QByteArray bytes) {
    QFuture<Prepared> work = QtConcurrent::run(&prepareOnWorker, bytes);
    const Prepared prepared = co_await work;
    if (!prepared.error.isEmpty())
        throw ChannelAvatarError(prepared.error);
    co_return prepared.picture;
}

} // namespace ostrel
