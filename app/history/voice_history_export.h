#pragma once

#include <QByteArray>
#include <QString>
#include <QVariantList>
#include <qcorotask.h>

#include <functional>
#include <stdexcept>

namespace ostrel {

class OpusWorker;

// An export that stopped; the message is the internal reason ("Export
// cancelled", "Damaged voice recording", ...).
class VoiceHistoryExportError : public std::runtime_error {
public:
    explicit VoiceHistoryExportError(const QString &reason)
        : std::runtime_error(reason.toStdString()), _reason(reason) {}
    const QString &reason() const { return _reason; }

private:
    QString _reason;
};

// Frames decoded per request: one second.
inline constexpr int kExportChunkFrames = 50;

// Decodes the recordings of `maps` (index objects plus "path", the recording
// file to read) oldest first and hands their PCM, back to back, to `write` in
// chunks of at most one second. Throws VoiceHistoryExportError, or what the
// codec or `write` throw.
QCoro::Task<> buildVoiceHistoryExport(std::function<bool()> cancelled, QVariantList maps, OpusWorker &codec,
                                      std::function<QCoro::Task<>(QByteArray pcm)> write);

// "CALL_SIGN_<micros>.wav" for one recording's callsign, "Ostrel_voice_<micros>.wav" for several.
QString voiceHistoryExportFileName(const QVariantList &maps, qint64 exportMicros);

} // namespace ostrel
