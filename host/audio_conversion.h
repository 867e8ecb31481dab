#pragma once

#include "bridge/audio_channel.h"

#include <QByteArray>
#include <QtGlobal>

namespace ostrel::host {

// A PCM16 layout: sample rate and interleaved channel count.
struct PcmLayout {
    int rate = 48000;
    int channels = 1;

    int frameBytes() const { return channels * 2; }
    // Bytes of 20 ms in this layout.
    int periodBytes() const { return rate / 50 * channels * 2; }
    friend bool operator==(const PcmLayout &, const PcmLayout &) = default;
};

// The application's fixed format: 48 kHz mono.
inline constexpr PcmLayout kApplicationLayout{48000, 1};
inline constexpr int kApplicationFrameBytes = bridge::AudioChannel::kFrameBytes;

// Frames produced when `inFrames` frames are converted from `from` to `to`.
qsizetype convertedFrameCount(qsizetype inFrames, PcmLayout from, PcmLayout to);

// Linear resampling with channel down-mix: every output frame is the
// interpolated channel average, written to all output channels. Identical
// layouts are copied unchanged. `out` must hold convertedFrameCount() frames;
// returns the number of frames written.
qsizetype convertPcm(const qint16 *in, qsizetype inFrames, PcmLayout from, qint16 *out, PcmLayout to);

// Convenience over bytes (little-endian PCM16). A trailing partial frame is ignored
// unless the layouts are identical, in which case the bytes are returned as they are.
QByteArray convertPcm(const QByteArray &in, PcmLayout from, PcmLayout to);

// Multiplies every sample by `gain`, rounded to nearest and clamped to 16 bits.
void applyGain(qint16 *samples, qsizetype count, double gain);

} // namespace ostrel::host
