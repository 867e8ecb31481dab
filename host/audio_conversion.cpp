/*
 * Converts 16-bit PCM between sample rates and channel counts and scales its volume. The byte
 * version of convertPcm() sizes its output with convertedFrameCount() and then runs the sample
 * version, which relies on the same count, so the two must agree.
 */
#include "host/audio_conversion.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace ostrel::host {
namespace {

qint16 clampSample(double value) {
    const double rounded = std::round(value);
    return qint16(std::clamp(rounded, -32768.0, 32767.0));
}

double channelAverage(const qint16 *frame, int channels) {
    if (channels == 1)
        return frame[0];
    int sum = 0;
    for (int c = 0; c < channels; ++c)
        sum += frame[c];
    return double(sum) / channels;
}

} // namespace

qsizetype convertedFrameCount(qsizetype inFrames, PcmLayout from, PcmLayout to) {
    if (from == to)
        return inFrames;
    if (inFrames <= 0 || from.rate <= 0 || to.rate <= 0)
        return 0;
    // Half the source rate is added to round to nearest: 100 frames from 44100 to 48000 Hz are
    // 108.84, which gives 109 instead of 108.
    return (qint64(to.rate) * inFrames + from.rate / 2) / from.rate;
}

qsizetype convertPcm(const qint16 *in, qsizetype inFrames, PcmLayout from, qint16 *out, PcmLayout to) {
    if (from == to) {
        if (inFrames > 0)
            std::memcpy(out, in, size_t(inFrames) * size_t(from.frameBytes()));
        return qMax<qsizetype>(0, inFrames);
    }
    const qsizetype outFrames = convertedFrameCount(inFrames, from, to);
    if (outFrames <= 0 || from.channels <= 0 || to.channels <= 0)
        return 0;
    const qsizetype last = inFrames - 1;
    for (qsizetype i = 0; i < outFrames; ++i) {
        // Integer position and remainder keep t = i * from / to exact.
        const qint64 scaled = qint64(i) * from.rate;
        const qsizetype whole = qsizetype(scaled / to.rate);
        const double t = double(whole) + double(scaled % to.rate) / double(to.rate);
        // Both neighbours stop at the last input frame. With 320 frames from 16 to 48 kHz, output
        // 959 lies at 319.67, so k and k2 are both 319 and the last value is held.
        const qsizetype k = std::min<qsizetype>(whole, last);
        const qsizetype k2 = std::min<qsizetype>(k + 1, last);
        const double frac = t - double(k);
        const double value = channelAverage(in + k * from.channels, from.channels) * (1.0 - frac) +
                             channelAverage(in + k2 * from.channels, from.channels) * frac;
        const qint16 sample = clampSample(value);
        qint16 *dst = out + i * to.channels;
        for (int c = 0; c < to.channels; ++c)
            dst[c] = sample;
    }
    return outFrames;
}

QByteArray convertPcm(const QByteArray &in, PcmLayout from, PcmLayout to) {
    if (from == to)
        return in;
    // Checked before the division below, where zero channels would make frameBytes() zero.
    if (from.channels <= 0 || to.channels <= 0)
        return {};
    const qsizetype inFrames = in.size() / from.frameBytes();
    QByteArray out(convertedFrameCount(inFrames, from, to) * to.frameBytes(), Qt::Uninitialized);
    convertPcm(reinterpret_cast<const qint16 *>(in.constData()), inFrames, from,
               reinterpret_cast<qint16 *>(out.data()), to);
    return out;
}

void applyGain(qint16 *samples, qsizetype count, double gain) {
    // Unity gain leaves the samples untouched and saves the pass over them.
    if (gain == 1.0)
        return;
    for (qsizetype i = 0; i < count; ++i)
        samples[i] = clampSample(samples[i] * gain);
}

} // namespace ostrel::host
