/*
 * Turns 16-bit PCM frames into a smoothed level from 0 to 1 and runs the single-shot timer behind
 * onSilence. The caller keeps the shown level and passes it back as previous; the meter remembers
 * when it last measured a frame.
 */
#include "app/live/audio_level_meter.h"

#include <cmath>

namespace ostrel {

AudioLevelMeter::AudioLevelMeter(Clock &clock, std::function<void()> onSilence, QObject *parent)
    : QObject(parent), _clock(clock), _levelTimer(clock.createSingleShot(this)) {
    QObject::connect(_levelTimer, &ClockTimer::timeout, this, std::move(onSilence));
}

double AudioLevelMeter::frameRms(const QByteArray &pcm) {
    const qsizetype samples = pcm.size() / 2;
    if (samples == 0)
        return 0.0;
    const auto *bytes = reinterpret_cast<const uchar *>(pcm.constData());
    double sum = 0;
    for (qsizetype i = 0; i < samples; ++i) {
        const double sample = qint16(quint16(bytes[2 * i]) | quint16(bytes[2 * i + 1]) << 8);
        sum += sample * sample;
    }
    return qBound(0.0, std::sqrt(sum / double(samples)) / kFullScaleRms, 1.0);
}

std::optional<double> AudioLevelMeter::measure(const QByteArray &pcm, double previous) {
    const qint64 now = _clock.monotonicMs();
    // Since the test is <=, a frame 59 ms after the last measured one is skipped and one at 60 ms
    // is measured.
    if (now - _lastLevelAt <= kLevelIntervalMs || pcm.size() < 2)
        return std::nullopt;
    _lastLevelAt = now;
    // Starting from 0, a full-scale frame gives 0.52 and a second one about 0.77.
    return qBound(0.0, previous * 0.48 + frameRms(pcm) * 0.52, 1.0);
}

void AudioLevelMeter::armDecay() {
    _levelTimer->start(kLevelDecayMs);
}

void AudioLevelMeter::stop() {
    _levelTimer->stop();
}

bool AudioLevelMeter::decaying() const {
    return _levelTimer->isActive();
}

} // namespace ostrel
