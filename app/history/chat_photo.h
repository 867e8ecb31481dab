#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <qcorotask.h>

#include <stdexcept>

namespace ostrel {

// A photo that cannot be sent; the message is a sentence for the user.
class ChatPhotoError : public std::runtime_error {
public:
    explicit ChatPhotoError(const QString &message)
        : std::runtime_error(message.toStdString()), _message(message) {}
    const QString &message() const { return _message; }

private:
    QString _message;
};

struct ChatPhotoLimits {
    static constexpr qsizetype kMaxInputBytes = 20 * 1024 * 1024;
    static constexpr qsizetype kMaxOutputBytes = 307'200;
    static constexpr qint64 kMaxPixels = 40'000'000;
    static constexpr int kMaxSide = 1280;
};

// Decodes a picked picture upright; throws ChatPhotoError when it is not a
// picture, declares more than `maxPixels` (before any pixel is allocated) or
// cannot be read. With `maxSide`, a larger picture is decoded within that square.
QImage decodeUprightImage(const QByteArray &bytes, qint64 maxPixels, int maxSide = 0);

// Turns any picked image into an upright JPEG of at most 300 KiB whose longer
// side is at most 1280 pixels; throws ChatPhotoError. Runs on the calling thread.
QByteArray compressChatPhoto(const QByteArray &bytes);

// The same work on a worker thread; only the bytes cross.
QCoro::Task<QByteArray> prepareChatPhoto(QByteArray bytes);

QString chatPhotoTooLargeText();
QString chatPhotoUnsupportedText();
QString chatPhotoUnreadableText();

} // namespace ostrel
