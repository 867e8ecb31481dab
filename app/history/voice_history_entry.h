#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <stdexcept>

namespace ostrel {

// An index element or recording file that cannot be used; the message is the
// internal reason ("Invalid voice history entry", "Damaged recording", ...).
class VoiceHistoryFormatError : public std::runtime_error {
public:
    explicit VoiceHistoryFormatError(const QString &reason)
        : std::runtime_error(reason.toStdString()), _reason(reason) {}
    const QString &reason() const { return _reason; }

private:
    QString _reason;
};

// One stored recording: constant-bitrate Opus, one packet per 20 ms frame.
struct VoiceHistoryEntry {
    static constexpr int kFrameMs = 20;
    static constexpr int kFrameBytes = 1920;
    static constexpr int kMaxFrames = 90000;
    static constexpr int kDefaultBitrate = 6000;
    static constexpr int kMagicBytes = 4;

    QString id;
    QString channel;
    QString callsign;
    QString name;
    QDateTime time;
    bool outgoing = false;
    int frames = 0;
    int bitrate = kDefaultBitrate;

    int packetBytes() const { return packetBytesFor(bitrate); }
    qint64 sizeBytes() const { return sizeFor(frames, bitrate); }
    qint64 durationMs() const { return qint64(frames) * kFrameMs; }
    QString fileName() const { return id + QStringLiteral(".osvh"); }

    // The index object: "id", "channel", "callsign", "name", "time" (ISO 8601
    // UTC), "outgoing", "frames", "bitrate".
    QJsonObject toJson() const;
    // Throws VoiceHistoryFormatError.
    static VoiceHistoryEntry fromJson(const QJsonObject &object);

    static bool isValidBitrate(int bitrate);
    static bool isValidId(const QString &id);
    static int packetBytesFor(int bitrate) { return bitrate / 400; }
    static qint64 sizeFor(int frames, int bitrate) {
        return qint64(frames) * packetBytesFor(bitrate) + kMagicBytes;
    }
    // "OSV1" at 6000 bit/s, "OSV2" otherwise.
    static QByteArray magicFor(int bitrate);

    // Oldest first: by time, then by id.
    static bool olderThan(const VoiceHistoryEntry &a, const VoiceHistoryEntry &b);

    bool operator==(const VoiceHistoryEntry &other) const = default;
};

using VoiceHistoryEntries = QList<VoiceHistoryEntry>;

} // namespace ostrel
