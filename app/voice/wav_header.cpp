/*
 * Fills in the fixed header field by field at its byte offsets, with numbers little-endian; the
 * QByteArray form allocates the bytes and lets the pointer form write them.
 */
#include "app/voice/wav_header.h"

#include <QtEndian>

#include <cstring>

namespace ostrel {

void writePcm16WavHeader(char *out, qint64 dataBytes, int sampleRate) {
    const auto size = quint32(dataBytes);
    std::memcpy(out, "RIFF", 4);
    // Counts what follows these first eight bytes: 44 - 8 = 36, plus the samples.
    qToLittleEndian(quint32(size + 36), out + 4);
    std::memcpy(out + 8, "WAVEfmt ", 8);
    qToLittleEndian(quint32(16), out + 16);
    qToLittleEndian(quint16(1), out + 20);
    qToLittleEndian(quint16(1), out + 22);
    qToLittleEndian(quint32(sampleRate), out + 24);
    // Bytes per second, two per mono sample: 96000 at 48000 Hz.
    qToLittleEndian(quint32(sampleRate * 2), out + 28);
    qToLittleEndian(quint16(2), out + 32);
    qToLittleEndian(quint16(16), out + 34);
    std::memcpy(out + 36, "data", 4);
    qToLittleEndian(size, out + 40);
}

QByteArray pcm16WavHeader(qint64 dataBytes, int sampleRate) {
    QByteArray header(kWavHeaderBytes, Qt::Uninitialized);
    writePcm16WavHeader(header.data(), dataBytes, sampleRate);
    return header;
}

} // namespace ostrel
