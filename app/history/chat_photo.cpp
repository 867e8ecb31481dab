/*
 * Fits a picture of unknown size and format under a fixed JPEG byte limit, lowering quality first
 * and dimensions second. compressChatPhoto does the work on the calling thread, starting from
 * decodeUprightImage; prepareChatPhoto sends the same work to a worker thread, which hands back
 * errors as plain text to be thrown again on the awaiting side. Failures reach callers as
 * ChatPhotoError with a translated sentence, and that sentence is also what the code compares to
 * tell failures apart.
 */
#include "app/history/chat_photo.h"

#include "app/history/upright_image.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QtConcurrent/QtConcurrentRun>
#include <qcorofuture.h>

#include <algorithm>
#include <cmath>

namespace ostrel {

namespace {

// Tried from best to worst at each picture size, so the first result that fits is also the
// best-looking one in this list for that size.
constexpr int kQualities[] = {85, 75, 65, 50, 35};

QString text(const char *source) {
    return QCoreApplication::translate("ChatPhoto", source);
}

QByteArray encodeJpeg(const QImage &image, int quality) {
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(quality);
    if (!writer.write(image))
        throw ChatPhotoError(chatPhotoUnsupportedText());
    return out;
}

// Carries either outcome between threads as a value: an empty error means that jpeg holds the
// result.
struct Prepared {
    QByteArray jpeg;
    QString error;
};

Prepared prepareOnWorker(const QByteArray &bytes) {
    try {
        return {compressChatPhoto(bytes), QString()};
    } catch (const ChatPhotoError &error) {
        return {QByteArray(), error.message()};
    } catch (...) {
        return {QByteArray(), chatPhotoUnsupportedText()};
    }
}

} // namespace

QString chatPhotoTooLargeText() {
    return text("Choose a photo under 20 MB");
}

QString chatPhotoUnsupportedText() {
    return text("Unsupported or oversized photo");
}

QString chatPhotoUnreadableText() {
    return text("Could not read photo");
}

QImage decodeUprightImage(const QByteArray &bytes, qint64 maxPixels, int maxSide) {
    UprightImage decoded = UprightImage::decode(bytes, maxPixels, maxSide);
    if (decoded.problem == UprightImage::Problem::Unsupported)
        throw ChatPhotoError(chatPhotoUnsupportedText());
    if (decoded.problem == UprightImage::Problem::Unreadable)
        throw ChatPhotoError(chatPhotoUnreadableText());
    return decoded.image;
}

QByteArray compressChatPhoto(const QByteArray &bytes) {
    if (bytes.isEmpty() || bytes.size() > ChatPhotoLimits::kMaxInputBytes)
        throw ChatPhotoError(chatPhotoTooLargeText());
    try {
        QImage image = decodeUprightImage(bytes, ChatPhotoLimits::kMaxPixels);
        const int side = ChatPhotoLimits::kMaxSide;
        if (image.width() > side || image.height() > side)
            image = image.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        // JPEG has no transparency, so the picture is painted over white and see-through areas
        // come out white.
        QImage flat(image.size(), QImage::Format_RGB32);
        if (flat.isNull())
            throw ChatPhotoError(chatPhotoUnsupportedText());
        flat.fill(Qt::white);
        {
            QPainter painter(&flat);
            painter.drawImage(0, 0, image);
        }
        image = QImage();
        for (;;) {
            for (int quality : kQualities) {
                QByteArray jpeg = encodeJpeg(flat, quality);
                if (jpeg.size() <= ChatPhotoLimits::kMaxOutputBytes)
                    return jpeg;
            }
            // Each round keeps 80% of both sides: 1280 x 960 becomes 1024 x 768. Very small sizes
            // stop changing, as 2 x 2 rounds 1.6 back to 2, and the loop must then give up or it
            // would never end.
            const QSize next(std::clamp(int(std::lround(flat.width() * 0.8)), 1, side),
                             std::clamp(int(std::lround(flat.height() * 0.8)), 1, side));
            if (next == flat.size())
                throw ChatPhotoError(chatPhotoUnsupportedText());
            flat = flat.scaled(next, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        }
    } catch (const ChatPhotoError &error) {
        // Only the unreadable sentence passes through unchanged; other failures become the
        // unsupported one.
        if (error.message() == chatPhotoUnreadableText())
            throw;
        throw ChatPhotoError(chatPhotoUnsupportedText());
    } catch (...) {
        throw ChatPhotoError(chatPhotoUnsupportedText());
    }
}

QCoro::Task<QByteArray> prepareChatPhoto(QByteArray bytes) {
    QFuture<Prepared> work = QtConcurrent::run(&prepareOnWorker, bytes);
    const Prepared prepared = co_await work;
    if (!prepared.error.isEmpty())
        throw ChatPhotoError(prepared.error);
    co_return prepared.jpeg;
}

} // namespace ostrel
