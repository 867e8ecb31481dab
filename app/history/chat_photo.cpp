#include "app/history/chat_photo.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QtConcurrent/QtConcurrentRun>
#include <qcorofuture.h>

#include <algorithm>
#include <cmath>

namespace ostrel {

namespace {

constexpr int kQualities[] = {85, 75, 65, 50, 35};
// What the reader may allocate for one decoded frame: the pixel bound at eight
// bytes a pixel (16-bit channels), in MiB.
int allocationLimitMb(qint64 maxPixels) {
    return int(maxPixels * 8 / (1024 * 1024)) + 1;
}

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

// The JPEG decoder fills a file that ends inside its picture data with grey and
// reports success; such a file has no end-of-image marker after its first scan
// (stuffed picture data never holds one).
bool isTruncatedJpeg(const QByteArray &bytes) {
    const qsizetype scan = bytes.indexOf(QByteArrayView("\xff\xda", 2));
    return scan < 0 || bytes.indexOf(QByteArrayView("\xff\xd9", 2), scan + 2) < 0;
}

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
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(true);
    reader.setAllocationLimit(allocationLimitMb(maxPixels));
    // The declared size is checked before anything is decoded, so a small file
    // that claims a huge picture never gets its pixels allocated.
    const QSize declared = reader.size();
    if (reader.format().isEmpty() || !declared.isValid() || declared.width() <= 0 || declared.height() <= 0 ||
        qint64(declared.width()) * declared.height() > maxPixels)
        throw ChatPhotoError(chatPhotoUnsupportedText());
    if (maxSide > 0 && (declared.width() > maxSide || declared.height() > maxSide))
        reader.setScaledSize(declared.scaled(maxSide, maxSide, Qt::KeepAspectRatio));
    QImage image;
    if (reader.format() == "jpeg" && isTruncatedJpeg(bytes))
        throw ChatPhotoError(chatPhotoUnreadableText());
    if (!reader.read(&image) || image.isNull())
        throw ChatPhotoError(chatPhotoUnreadableText());
    return image;
}

QByteArray compressChatPhoto(const QByteArray &bytes) {
    if (bytes.isEmpty() || bytes.size() > ChatPhotoLimits::kMaxInputBytes)
        throw ChatPhotoError(chatPhotoTooLargeText());
    try {
        QImage image = decodeUprightImage(bytes, ChatPhotoLimits::kMaxPixels);
        const int side = ChatPhotoLimits::kMaxSide;
        if (image.width() > side || image.height() > side)
            image = image.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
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
            const QSize next(std::clamp(int(std::lround(flat.width() * 0.8)), 1, side),
                             std::clamp(int(std::lround(flat.height() * 0.8)), 1, side));
            if (next == flat.size())
                throw ChatPhotoError(chatPhotoUnsupportedText());
            flat = flat.scaled(next, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        }
    } catch (const ChatPhotoError &error) {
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
