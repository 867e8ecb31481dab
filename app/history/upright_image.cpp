#include "app/history/upright_image.h"

#include <QBuffer>
#include <QImageReader>

namespace ostrel {

namespace {

// The JPEG decoder fills a file that ends inside its picture data with grey and
// reports success; such a file has no end-of-image marker after its first scan
// (stuffed picture data never holds one).
bool isTruncatedJpeg(const QByteArray &bytes) {
    const qsizetype scan = bytes.indexOf(QByteArrayView("\xff\xda", 2));
    return scan < 0 || bytes.indexOf(QByteArrayView("\xff\xd9", 2), scan + 2) < 0;
}

} // namespace

UprightImage UprightImage::decode(const QByteArray &bytes, qint64 maxPixels, int maxSide) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(true);
    // What the reader may allocate for one frame: the pixel bound at eight
    // bytes a pixel (16-bit channels), in MiB.
    reader.setAllocationLimit(int(maxPixels * 8 / (1024 * 1024)) + 1);
    const QSize declared = reader.size();
    if (reader.format().isEmpty() || !declared.isValid() || declared.width() <= 0 || declared.height() <= 0 ||
        qint64(declared.width()) * declared.height() > maxPixels)
        return {QImage(), Problem::Unsupported};
    if (maxSide > 0 && (declared.width() > maxSide || declared.height() > maxSide))
        reader.setScaledSize(declared.scaled(maxSide, maxSide, Qt::KeepAspectRatio));
    if (reader.format() == "jpeg" && isTruncatedJpeg(bytes))
        return {QImage(), Problem::Unreadable};
    QImage image;
    if (!reader.read(&image) || image.isNull())
        return {QImage(), Problem::Unreadable};
    return {image, Problem::None};
}

} // namespace ostrel
