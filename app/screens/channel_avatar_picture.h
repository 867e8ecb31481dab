#pragma once

#include <QByteArray>
#include <QString>
#include <qcorotask.h>

#include <stdexcept>

namespace ostrel {

// A channel picture chosen from a file, made square and small enough for the
// service: "avatar_data" (small) and "avatar_full_data" (large), each Base64 JPEG.
struct ChannelAvatarPicture {
    static constexpr qsizetype kMaxInputBytes = 20 * 1024 * 1024;
    static constexpr qint64 kMaxPixels = 40'000'000;
    static constexpr int kSmallSide = 128;
    static constexpr int kFullSide = 512;
    // The service refuses channel images of 256 KB or more.
    static constexpr qsizetype kMaxEncodedBytes = 200 * 1024;

    QString avatarData;
    QString avatarFullData;

    // Runs on the calling thread; throws ChannelAvatarError.
    static ChannelAvatarPicture fromFile(const QByteArray &bytes);
    // The same work on a worker thread; only the bytes cross.
    static QCoro::Task<ChannelAvatarPicture> prepare(QByteArray bytes);

    static QString unsupportedText();
    static QString tooLargeText();
};

class ChannelAvatarError : public std::runtime_error {
public:
    explicit ChannelAvatarError(const QString &message)
        : std::runtime_error(message.toStdString()), _message(message) {}
    const QString &message() const { return _message; }

private:
    QString _message;
};

} // namespace ostrel
