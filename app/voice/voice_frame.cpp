/*
 * Translates between binary voice messages and their fields. parse() checks the length, then the
 * kind byte against the codec it is given, and returns a payload that views the caller's buffer,
 * so the buffer must outlive the frame. Both writers size the output and fill the shared first
 * five bytes through writeHeader(), then add their own part.
 */
#include "app/voice/voice_frame.h"

#include <QtEndian>

#include <cstring>

namespace ostrel {

VoiceCodec voiceCodecFromText(const QString &codec) {
    return codec == QLatin1String("opus") ? VoiceCodec::opus : VoiceCodec::pcm;
}

quint32 VoiceFrame::sequenceOf(QByteArrayView message) {
    if (message.size() < pcmHeaderBytes)
        return 0;
    // Bytes 1 to 4, at an unaligned address: 00 00 01 02 gives 258.
    return qFromBigEndian<quint32>(message.data() + 1);
}

std::optional<VoiceFrame> VoiceFrame::parse(QByteArrayView message, VoiceCodec codec) {
    // Seven bytes are an Opus header and one packet byte, or a PCM header and one sample, so an
    // empty payload is refused and at(5) below is in range.
    if (message.size() < minimumMessageBytes)
        return std::nullopt;
    const char kind = message.at(0);
    VoiceFrame frame;
    frame.codec = codec;
    frame.sequence = sequenceOf(message);
    if (codec == VoiceCodec::opus) {
        const char flag = message.at(5);
        if (kind != opusKind || (flag != 0 && flag != 1))
            return std::nullopt;
        frame.streamStart = flag == 1;
        frame.payload = message.sliced(opusHeaderBytes);
        return frame;
    }
    // Whole 16-bit samples only.
    if (kind != pcmKind || (message.size() - pcmHeaderBytes) % 2 != 0)
        return std::nullopt;
    frame.payload = message.sliced(pcmHeaderBytes);
    return frame;
}

namespace {
void writeHeader(QByteArray &out, char kind, quint32 sequence, qsizetype payloadBytes,
                 qsizetype headerBytes) {
    out.resize(headerBytes + payloadBytes);
    char *data = out.data();
    data[0] = kind;
    qToBigEndian<quint32>(sequence, data + 1);
}
} // namespace

void VoiceFrame::writeOpus(QByteArray &out, quint32 sequence, bool streamStart, QByteArrayView packet) {
    writeHeader(out, opusKind, sequence, packet.size(), opusHeaderBytes);
    char *data = out.data();
    data[5] = streamStart ? 1 : 0;
    // An empty view may hold a null pointer, which memcpy must not get even for zero bytes.
    if (!packet.isEmpty())
        memcpy(data + opusHeaderBytes, packet.data(), size_t(packet.size()));
}

void VoiceFrame::writePcm(QByteArray &out, quint32 sequence, QByteArrayView samples) {
    writeHeader(out, pcmKind, sequence, samples.size(), pcmHeaderBytes);
    if (!samples.isEmpty())
        memcpy(out.data() + pcmHeaderBytes, samples.data(), size_t(samples.size()));
}

} // namespace ostrel
