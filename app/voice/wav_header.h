#pragma once

#include <QByteArray>
#include <QtGlobal>

namespace ostrel {

// The 44-byte header of a mono PCM16 WAV, the one every WAV the application
// writes begins with (history replays, exports, alerts).
inline constexpr int kWavHeaderBytes = 44;
inline constexpr int kWavSampleRate = 48000;

// The header for `dataBytes` of samples at `sampleRate`.
QByteArray pcm16WavHeader(qint64 dataBytes, int sampleRate = kWavSampleRate);

// Writes the header into the first 44 bytes at `out`.
void writePcm16WavHeader(char *out, qint64 dataBytes, int sampleRate = kWavSampleRate);

} // namespace ostrel
