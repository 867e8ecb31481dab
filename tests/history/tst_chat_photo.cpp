/*
 * Feeds pictures built in memory to the chat photo compressor and checks the JPEG that comes back,
 * or the text of the error it throws. The helpers make the input byte by byte where an image
 * writer would not give it: an Exif orientation, or a PNG whose declared size has no pixels behind
 * it. Accepted photos are decoded again and compared by size and by sampled colours, with room for
 * JPEG loss. Refused ones go through a wrapper that turns the exception into a string, so a table
 * of inputs can be compared with expected texts.
 */
#include "app/history/chat_photo.h"
#include "tests/support/task_wait.h"

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QRandomGenerator>
#include <QTest>
#include <QtEndian>

#include <sys/resource.h>

using namespace ostrel;
using namespace ostrel::test;

namespace {

QByteArray encode(const QImage &image, const char *format, int quality = 95) {
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    if (!writer.write(image))
        qFatal("could not encode a test image");
    return out;
}

QImage decode(const QByteArray &bytes) {
    QImage image;
    image.loadFromData(bytes, "JPEG");
    return image;
}

// Two colour halves with noise, so the JPEG is large and its layout recognisable.
QImage noisyHalves(int width, int height, QColor first, QColor second, bool splitVertically) {
    QImage image(width, height, QImage::Format_RGB32);
    // The fixed seed gives the same noise on each run, so file sizes and sampled colours do not
    // vary between runs.
    QRandomGenerator random(7);
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const bool isFirst = splitVertically ? x < width / 2 : y < height / 2;
            const QColor c = isFirst ? first : second;
            // bounded(61) yields 0 to 60, so the offset is -30 to 30. One offset serves all three
            // channels, and the clamp below keeps a full red of 255 + 30 at 255 and an empty blue
            // of 0 - 30 at 0.
            const int n = int(random.bounded(61)) - 30;
            line[x] = qRgb(std::clamp(c.red() + n, 0, 255), std::clamp(c.green() + n, 0, 255),
                           std::clamp(c.blue() + n, 0, 255));
        }
    }
    return image;
}

// A JPEG with an Exif orientation tag, as cameras write it.
QByteArray withOrientation(const QByteArray &jpeg, quint16 orientation) {
    // Big-endian TIFF header whose last four bytes say that the directory starts at offset 8,
    // right behind it. The explicit length is needed because the literal holds zero bytes.
    QByteArray tiff("MM\0\x2a\0\0\0\x08", 8);
    // Entry count, one 12-byte entry and the offset of the next directory, left zero to end the
    // chain.
    QByteArray ifd(2 + 12 + 4, '\0');
    qToBigEndian<quint16>(1, ifd.data());
    qToBigEndian<quint16>(0x0112, ifd.data() + 2);
    qToBigEndian<quint16>(3, ifd.data() + 4);
    qToBigEndian<quint32>(1, ifd.data() + 6);
    // A 16-bit value sits in the first two bytes of the four-byte value field; the other two stay
    // zero.
    qToBigEndian<quint16>(orientation, ifd.data() + 10);
    const QByteArray payload = QByteArray("Exif\0\0", 6) + tiff + ifd;
    QByteArray segment("\xff\xe1", 2);
    QByteArray length(2, '\0');
    // The segment length counts its own two bytes but not the marker: 6 + 8 + 18 bytes of payload
    // give 34.
    qToBigEndian<quint16>(quint16(payload.size() + 2), length.data());
    segment += length + payload;
    // The segment goes directly after the two-byte start-of-image marker, ahead of the encoder's
    // own segments.
    return jpeg.left(2) + segment + jpeg.mid(2);
}

quint32 crc32(const QByteArray &data) {
    quint32 crc = 0xffffffffu;
    for (char byte : data) {
        crc ^= quint8(byte);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// The length counts the data alone, while the checksum covers the type and the data. Both must be
// right, or a reader could reject the file before it looks at the declared size.
QByteArray pngChunk(const char *type, const QByteArray &data) {
    QByteArray length(4, '\0');
    qToBigEndian<quint32>(quint32(data.size()), length.data());
    const QByteArray body = QByteArray(type, 4) + data;
    QByteArray crc(4, '\0');
    qToBigEndian<quint32>(crc32(body), crc.data());
    return length + body + crc;
}

// A small PNG file that declares a picture of the given size.
QByteArray pngDeclaring(quint32 width, quint32 height) {
    QByteArray header(13, '\0');
    qToBigEndian<quint32>(width, header.data());
    qToBigEndian<quint32>(height, header.data() + 4);
    header[8] = 8; // bit depth
    header[9] = 6; // RGBA
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    png += pngChunk("IHDR", header);
    png += pngChunk("IDAT", QByteArray::fromHex("789c636000000002000148afa47e")); // a few bytes of deflate
    png += pngChunk("IEND", QByteArray());
    return png;
}

// On Linux this is the process's high-water mark in kilobytes. It never falls, so a difference
// between two readings shows only growth beyond the earlier peak.
long peakResidentKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Returns an empty string when compression succeeds. Exceptions of other types pass through and
// fail the test.
QString errorOf(const QByteArray &bytes) {
    try {
        compressChatPhoto(bytes);
    } catch (const ChatPhotoError &error) {
        return error.message();
    }
    return QString();
}

} // namespace

class TestChatPhoto : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void orientedTallPhotoComesOutUprightWithinTheBound();
    void hugeDeclaredSizeIsRefusedWithoutAllocating();
    void refusals_data();
    void refusals();
    void sizesAndTransparency();
    void preparesOnAWorker();
};

void TestChatPhoto::orientedTallPhotoComesOutUprightWithinTheBound() {
    // The sensor's landscape pixels, red on the left; orientation 6 turns them a
    // quarter clockwise, so red is the top of the upright (tall) photo.
    const QByteArray camera =
        withOrientation(encode(noisyHalves(3000, 2000, Qt::red, Qt::blue, true), "jpeg", 95), 6);
    // The input has to exceed the output limit, otherwise the size check below would prove nothing
    // about compression.
    QVERIFY(camera.size() > ChatPhotoLimits::kMaxOutputBytes);
    const QByteArray jpeg = compressChatPhoto(camera);
    QVERIFY(jpeg.size() <= ChatPhotoLimits::kMaxOutputBytes);
    const QImage out = decode(jpeg);
    // Upright, the photo is 2000 x 3000. Scaling the long side to 1280 gives a width of 2000 *
    // 1280 / 3000 = 853.3, hence 853.
    QCOMPARE(out.size(), QSize(853, 1280));
    const QColor top = out.pixelColor(426, 200);
    const QColor bottom = out.pixelColor(426, 1080);
    QVERIFY2(top.red() > 180 && top.blue() < 90, qPrintable(top.name()));
    QVERIFY2(bottom.blue() > 180 && bottom.red() < 90, qPrintable(bottom.name()));
}

void TestChatPhoto::hugeDeclaredSizeIsRefusedWithoutAllocating() {
    const QByteArray png = pngDeclaring(60000, 60000);
    QVERIFY(png.size() < 200);
    // Read after the PNG is built, so the input itself is not counted.
    const long before = peakResidentKb();
    QCOMPARE(errorOf(png), chatPhotoUnsupportedText());
    // 60000 × 60000 pixels would take gigabytes; the refusal takes nothing noticeable.
    QVERIFY2(peakResidentKb() - before < 32 * 1024, qPrintable(QString::number(peakResidentKb() - before)));
}

void TestChatPhoto::refusals_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("error");
    const QByteArray jpeg = encode(noisyHalves(800, 600, Qt::green, Qt::yellow, false), "jpeg", 90);
    // Empty input is expected to give the same text as oversized input.
    QTest::newRow("empty") << QByteArray() << chatPhotoTooLargeText();
    QTest::newRow("over 20 MiB") << QByteArray(ChatPhotoLimits::kMaxInputBytes + 1, 'x')
                                 << chatPhotoTooLargeText();
    QTest::newRow("not an image") << QByteArray("just some text, not a picture")
                                  << chatPhotoUnsupportedText();
    QTest::newRow("8000 x 6000 declared") << pngDeclaring(8000, 6000) << chatPhotoUnsupportedText();
    QTest::newRow("zero width") << pngDeclaring(0, 100) << chatPhotoUnsupportedText();
    QTest::newRow("truncated JPEG") << jpeg.left(jpeg.size() / 2) << chatPhotoUnreadableText();
    // FF DA is the start-of-scan marker. Keeping 20 bytes from there leaves the headers before it
    // whole, so the file is recognised as a JPEG and fails as unreadable rather than unsupported.
    QTest::newRow("JPEG cut before its picture data")
        << jpeg.left(jpeg.indexOf("\xff\xda") + 20) << chatPhotoUnreadableText();
    QTest::newRow("JPEG cut inside its header") << jpeg.left(200) << chatPhotoUnsupportedText();
}

void TestChatPhoto::refusals() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, error);
    QCOMPARE(errorOf(bytes), error);
}

void TestChatPhoto::sizesAndTransparency() {
    QImage big(4000, 3000, QImage::Format_RGB32);
    big.fill(QColor(40, 120, 200));
    QCOMPARE(decode(compressChatPhoto(encode(big, "jpeg"))).size(), QSize(1280, 960));

    QImage square(1280, 1280, QImage::Format_RGB32);
    square.fill(Qt::darkGreen);
    // Exactly at the 1280 bound on both sides, so the size must stay as it is.
    QCOMPARE(decode(compressChatPhoto(encode(square, "png"))).size(), QSize(1280, 1280));

    QImage clear(200, 100, QImage::Format_ARGB32);
    clear.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the image is encoded. The left half becomes
        // black, the right half stays transparent.
        QPainter painter(&clear);
        painter.fillRect(0, 0, 100, 100, Qt::black);
    }
    const QImage flat = decode(compressChatPhoto(encode(clear, "png")));
    QCOMPARE(flat.size(), QSize(200, 100));
    // JPEG has no alpha, so the transparent half must be laid over white. Its stored colour is
    // black, and merely dropping the alpha would make both halves dark.
    QVERIFY(qGray(flat.pixel(150, 50)) > 245);
    QVERIFY(qGray(flat.pixel(50, 50)) < 10);
}

void TestChatPhoto::preparesOnAWorker() {
    QImage image(640, 480, QImage::Format_RGB32);
    image.fill(Qt::red);
    const QByteArray jpeg = waitTask(prepareChatPhoto(encode(image, "png")));
    QCOMPARE(decode(jpeg).size(), QSize(640, 480));
    try {
        // The error has to travel through the awaited task to this thread; if nothing is thrown,
        // the next line fails the test.
        waitTask(prepareChatPhoto(QByteArray("nope")));
        QFAIL("an unreadable photo was prepared");
    } catch (const ChatPhotoError &error) {
        QCOMPARE(error.message(), chatPhotoUnsupportedText());
    }
}

QTEST_GUILESS_MAIN(TestChatPhoto)
#include "tst_chat_photo.moc"
