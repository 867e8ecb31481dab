/*
 * Turns stored Opus recordings into one continuous run of PCM for an export, and builds the name
 * of the saved file. The recordings are sorted oldest first, then each is checked, read in chunks,
 * decoded and passed to the caller's write function before the next is opened. A failed check
 * throws VoiceHistoryExportError at once, so by then write may already have received the audio of
 * earlier recordings.
 */
#include "app/history/voice_history_export.h"

#include "app/history/voice_history_entry.h"
#include "app/voice/opus_worker.h"

#include <QDateTime>
#include <QFile>
#include <QVariantMap>

#include <algorithm>
#include <optional>

namespace ostrel {

using namespace Qt::StringLiterals;

namespace {

QString damagedText() {
    return u"Damaged voice recording"_s;
}

// One recording to export, checked before anything is decoded.
struct ExportSource {
    QString path;
    QDateTime time;
    QString id;
    int frames = 0;
    int bitrate = VoiceHistoryEntry::kDefaultBitrate;
};

std::optional<int> wholeNumber(const QVariant &value) {
    bool ok = false;
    const double number = value.toDouble(&ok);
    if (!ok || number != double(qint64(number)) || number < 0 || number > 2147483647.0)
        return std::nullopt;
    return int(number);
}

ExportSource sourceOf(const QVariantMap &map) {
    ExportSource source;
    source.path = map.value(u"path"_s).toString();
    source.id = map.value(u"id"_s).toString();
    source.time = QDateTime::fromString(map.value(u"time"_s).toString(), Qt::ISODateWithMs);
    const std::optional<int> frames = wholeNumber(map.value(u"frames"_s));
    if (!frames || *frames < 1 || *frames > VoiceHistoryEntry::kMaxFrames)
        throw VoiceHistoryExportError(damagedText());
    source.frames = *frames;
    const QVariant bitrate = map.value(u"bitrate"_s);
    // As in the index reader, a missing bitrate means the default, while an unknown one stops the
    // export.
    if (bitrate.isValid() && !bitrate.isNull()) {
        const std::optional<int> value = wholeNumber(bitrate);
        if (!value || !VoiceHistoryEntry::isValidBitrate(*value))
            throw VoiceHistoryExportError(u"Invalid recording bitrate"_s);
        source.bitrate = *value;
    }
    return source;
}

} // namespace

QCoro::Task<> buildVoiceHistoryExport(std::function<bool()> cancelled, QVariantList maps, OpusWorker &codec,
                                      std::function<QCoro::Task<>(QByteArray pcm)> write) {
    if (maps.isEmpty())
        throw VoiceHistoryExportError(u"No recordings selected"_s);
    QList<QVariantMap> ordered;
    ordered.reserve(maps.size());
    for (const QVariant &map : maps)
        ordered.append(map.toMap());
    const auto timeOf = [](const QVariantMap &map) {
        return QDateTime::fromString(map.value(u"time"_s).toString(), Qt::ISODateWithMs);
    };
    // Gives the same order as VoiceHistoryEntry::olderThan: by time, then by id compared as text.
    std::stable_sort(ordered.begin(), ordered.end(), [&](const QVariantMap &a, const QVariantMap &b) {
        const QDateTime ta = timeOf(a);
        const QDateTime tb = timeOf(b);
        if (ta != tb)
            return ta < tb;
        return a.value(u"id"_s).toString() < b.value(u"id"_s).toString();
    });

    const auto checkCancelled = [&] {
        // Runs before each recording and again before each chunk request, so a cancelled export
        // stops within a chunk or so; an empty function means the export cannot be cancelled.
        if (cancelled && cancelled())
            throw VoiceHistoryExportError(u"Export cancelled"_s);
    };
    QByteArray packets;
    for (const QVariantMap &map : std::as_const(ordered)) {
        checkCancelled();
        const ExportSource source = sourceOf(map);
        QFile file(source.path);
        // The exact size catches truncated and overlong files: 50 frames at 6000 bit/s must be 50
        // * 15 + 4 = 754 bytes. Reading the magic also moves the file position to the first
        // packet, where decodeNext() starts.
        if (!file.open(QIODevice::ReadOnly) ||
            file.size() != VoiceHistoryEntry::sizeFor(source.frames, source.bitrate) ||
            file.read(VoiceHistoryEntry::kMagicBytes) != VoiceHistoryEntry::magicFor(source.bitrate))
            throw VoiceHistoryExportError(damagedText());
        const int packetBytes = VoiceHistoryEntry::packetBytesFor(source.bitrate);
        // The next chunk is read and sent to the codec before the decoded one is
        // written, so decoding and writing overlap; the codec answers in order.
        int requested = 0;
        const auto decodeNext = [&]() -> QCoro::Task<QByteArray> {
            checkCancelled();
            // A recording of 120 frames is requested as 50, 50 and 20.
            const int frames = std::min(kExportChunkFrames, source.frames - requested);
            packets.resize(qsizetype(frames) * packetBytes);
            if (file.read(packets.data(), packets.size()) != packets.size())
                throw VoiceHistoryExportError(u"Incomplete recording"_s);
            // Opus decoding carries state from packet to packet, so reset is passed only with a
            // recording's first chunk: later chunks continue from it, and the next recording
            // starts afresh.
            const bool reset = requested == 0;
            requested += frames;
            return codec.decodeHistory(packets, packetBytes, reset);
        };
        std::optional<QCoro::Task<QByteArray>> pending(decodeNext());
        int written = 0;
        while (pending) {
            QByteArray pcm = co_await std::move(*pending);
            pending.reset();
            const int frames = int(pcm.size() / VoiceHistoryEntry::kFrameBytes);
            // The PCM must be a whole number of 1920-byte frames, at least one, and no more than
            // has been requested so far; a full chunk is 50 * 1920 = 96000 bytes.
            if (frames < 1 || pcm.size() != qsizetype(frames) * VoiceHistoryEntry::kFrameBytes ||
                written + frames > requested)
                throw VoiceHistoryExportError(damagedText());
            written += frames;
            if (requested < source.frames)
                pending.emplace(decodeNext());
            co_await write(std::move(pcm));
        }
        // A reply that is too short passes the checks in the loop: 49 frames for a request of 50
        // is still a whole number below the limit. Only this total reveals the missing frame.
        if (written != source.frames)
            throw VoiceHistoryExportError(damagedText());
    }
}

QString voiceHistoryExportFileName(const QVariantList &maps, qint64 exportMicros) {
    QString base = u"Ostrel_voice"_s;
    if (maps.size() == 1) {
        base = maps.first().toMap().value(u"callsign"_s).toString();
        // Works on single UTF-16 units and keeps only ASCII letters, digits, "_" and "-", so "AB
        // 1/C" becomes "AB_1_C" and an accented letter becomes "_". An empty callsign leaves a
        // name that starts with "_".
        for (QChar &c : base) {
            const char16_t u = c.unicode();
            const bool kept = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') ||
                              u == '_' || u == '-';
            if (!kept)
                c = QLatin1Char('_');
        }
    }
    return base + QLatin1Char('_') + QString::number(exportMicros) + u".wav"_s;
}

} // namespace ostrel
