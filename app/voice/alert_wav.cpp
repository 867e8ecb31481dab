/*
 * Synthesises short alert tones as WAV bytes and reads or rescales PCM16 WAV files held in memory.
 * Synthesis looks up a tone pattern, renders it as faded sine samples and puts a header in front.
 * Reading and scaling share one chunk walk that checks bounds before samples are touched, so the
 * chunk offsets it returns can be used directly. Bad input makes scaling throw, while reading
 * returns nothing.
 */
#include "app/voice/alert_wav.h"

#include "app/voice/wav_header.h"

#include <QList>
#include <QObject>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace ostrel {

namespace {

// Durations are sample counts at kAlertSampleRate: 1280 samples last 80 ms and 320 last 20 ms. The
// silence lies between tones, not after the last one.
struct TonePattern {
    QList<int> frequencies;
    int samplesPerTone = 0;
    int silence = 0;
};

std::optional<TonePattern> tonePatternFor(const QString &kind) {
    if (kind == QLatin1String("chat"))
        return TonePattern{{880, 1180}, 1280, 320};
    if (kind == QLatin1String("ptt_start"))
        return TonePattern{{1100}, 2880, 0};
    if (kind == QLatin1String("error"))
        return TonePattern{{330, 220, 330}, 1280, 320};
    if (kind == QLatin1String("ptt_failure"))
        return TonePattern{{330, 220, 330, 220}, 2880, 960};
    if (kind == QLatin1String("rx_end"))
        return TonePattern{{800}, 2880, 0};
    return std::nullopt;
}

// Finiteness is tested first because std::clamp does not turn NaN into a number. Infinity
// therefore gives 0, not 1.
double clampLevel(double level) {
    return std::isfinite(level) ? std::clamp(level, 0.0, 1.0) : 0.0;
}

qint16 clampSample(double value) {
    return qint16(std::clamp<long>(std::lround(value), -32768, 32767));
}

QByteArray alertHeader(qsizetype dataBytes) {
    return pcm16WavHeader(dataBytes, kAlertSampleRate);
}

// Has no bounds check of its own: the caller must know that four bytes exist at `at`.
quint32 readU32(const QByteArray &bytes, qint64 at) {
    return qFromLittleEndian<quint32>(bytes.constData() + at);
}

quint16 readU16(const QByteArray &bytes, qint64 at) {
    return qFromLittleEndian<quint16>(bytes.constData() + at);
}

// `body` is the file offset of the first payload byte and `size` excludes the pad byte. Both are
// 64-bit, so adding a 32-bit size from the file cannot overflow.
struct Chunk {
    QByteArray id;
    qint64 body = 0;
    qint64 size = 0;
};

// The chunks of a RIFF/WAVE file, in order; throws when the file is not one or is cut short.
QList<Chunk> chunksOf(const QByteArray &wav) {
    // 44 bytes hold the 12-byte RIFF header, a 24-byte "fmt " chunk and the 8-byte header of a
    // data chunk.
    if (wav.size() < 44 || !wav.startsWith("RIFF") || wav.mid(8, 4) != "WAVE")
        throw NotificationAudioError(QObject::tr("Invalid notification WAV"));
    QList<Chunk> chunks;
    qint64 offset = 12;
    while (offset < wav.size()) {
        if (wav.size() - offset < 8)
            throw NotificationAudioError(QObject::tr("Incomplete notification WAV"));
        const qint64 size = readU32(wav, offset + 4);
        const qint64 body = offset + 8;
        if (body + size > wav.size())
            throw NotificationAudioError(QObject::tr("Incomplete notification WAV"));
        chunks.append(Chunk{wav.mid(offset, 4), body, size});
        // Chunks are padded to an even size; a missing pad byte after the last one is harmless.
        offset = body + size + (size & 1);
    }
    return chunks;
}

bool isPcm16Format(const QByteArray &wav, const Chunk &chunk) {
    // Format tag 1 is integer PCM, and the bits per sample sit at offset 14. The size test comes
    // first so that both reads stay inside the chunk.
    return chunk.size >= 16 && readU16(wav, chunk.body) == 1 && readU16(wav, chunk.body + 14) == 16;
}

} // namespace

QByteArray desktopNotificationWav(const QString &kind, double level) {
    const std::optional<TonePattern> pattern = tonePatternFor(kind);
    if (!pattern)
        throw NotificationAudioError(QObject::tr("Unknown notification"));
    const double amplitude = kAlertPeak * clampLevel(level);
    const qsizetype tones = pattern->frequencies.size();
    // For "chat" this is 2 * 1280 + 1 * 320 = 2880 samples, or 5760 bytes.
    const qsizetype samples = tones * pattern->samplesPerTone + (tones - 1) * pattern->silence;

    // The zero fill already is the silence, so the gaps are skipped below rather than written.
    QByteArray data(samples * 2, '\0');
    char *out = data.data();
    const int n = pattern->samplesPerTone;
    for (qsizetype t = 0; t < tones; ++t) {
        const double frequency = pattern->frequencies[t];
        // With n = 1280 the envelope is 0 at j = 0, 0.5 at j = 40, 1 from j = 80 to 1199 and 0
        // again at j = 1279.
        for (int j = 0; j < n; ++j) {
            // 5 ms fade in and out against clicks.
            const double envelope = std::min(1.0, std::min(j, n - 1 - j) / 80.0);
            const double value =
                std::sin(2 * std::numbers::pi * frequency * j / kAlertSampleRate) * amplitude * envelope;
            qToLittleEndian(clampSample(value), out);
            out += 2;
        }
        if (t + 1 < tones)
            out += qsizetype(pattern->silence) * 2;
    }
    return alertHeader(data.size()) + data;
}

QByteArray endReceiveWav(double level) {
    return desktopNotificationWav(QStringLiteral("rx_end"), level);
}

QByteArray scaleNotificationWav(const QByteArray &wav, double level) {
    const double factor = clampLevel(level);
    const QList<Chunk> chunks = chunksOf(wav);
    QByteArray scaled = wav;
    // data() detaches the copy, so the caller's bytes stay unchanged. Offsets found in `wav` hold
    // here too because the length stays the same.
    char *bytes = scaled.data();
    bool pcm16 = false;
    bool hasData = false;
    for (const Chunk &chunk : chunks) {
        if (chunk.id == "fmt ") {
            pcm16 = isPcm16Format(wav, chunk);
        } else if (chunk.id == "data") {
            // The format has to come before the data: `pcm16` stays false until a matching "fmt "
            // chunk is met.
            if (!pcm16 || chunk.size % 2 != 0)
                throw NotificationAudioError(QObject::tr("Expected PCM16 notification WAV"));
            hasData = true;
            for (qint64 at = chunk.body; at < chunk.body + chunk.size; at += 2) {
                const qint16 sample = qFromLittleEndian<qint16>(bytes + at);
                qToLittleEndian(clampSample(sample * factor), bytes + at);
            }
        }
    }
    if (!hasData)
        throw NotificationAudioError(QObject::tr("Notification WAV has no audio"));
    return scaled;
}

std::optional<Pcm16Wav> readPcm16Wav(const QByteArray &wav) {
    QList<Chunk> chunks;
    try {
        chunks = chunksOf(wav);
    } catch (const NotificationAudioError &) {
        return std::nullopt;
    }
    Pcm16Wav result;
    bool pcm16 = false;
    bool hasData = false;
    for (const Chunk &chunk : chunks) {
        if (chunk.id == "fmt ") {
            pcm16 = isPcm16Format(wav, chunk);
            if (pcm16) {
                result.channels = readU16(wav, chunk.body + 2);
                // The cap keeps a large unsigned rate within int: 4,000,000,000 is read as
                // 1,000,000.
                result.sampleRate = int(std::min<quint32>(readU32(wav, chunk.body + 4), 1'000'000));
            }
        } else if (chunk.id == "data") {
            if (!pcm16 || chunk.size % 2 != 0)
                return std::nullopt;
            hasData = true;
            result.samples += wav.mid(chunk.body, chunk.size);
        }
    }
    // Samples must form whole frames, which are 4 bytes for stereo. Channels are tested earlier in
    // the condition, so the remainder is never taken by zero.
    if (!hasData || result.channels < 1 || result.sampleRate < 1 ||
        result.samples.size() % (2 * result.channels) != 0)
        return std::nullopt;
    return result;
}

} // namespace ostrel
