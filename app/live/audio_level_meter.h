#pragma once

#include "app/core/clock.h"

#include <QByteArray>
#include <QObject>

#include <functional>
#include <optional>

namespace ostrel {

// One direction's audio level for the screens: a smoothed RMS measured at most
// every 60 ms, falling to 0 when no frame was measured for 180 ms.
class AudioLevelMeter : public QObject {
public:
    static constexpr int kLevelIntervalMs = 59;
    static constexpr int kLevelDecayMs = 180;
    static constexpr double kFullScaleRms = 12'000.0;

    // onSilence runs when the level has to fall to 0.
    AudioLevelMeter(Clock &clock, std::function<void()> onSilence, QObject *parent = nullptr);

    // The level after this frame, given the one shown; nothing when the frame is
    // not measured (too soon after the last one, or shorter than a sample).
    std::optional<double> measure(const QByteArray &pcm, double previous);
    // Restarts the fall to 0; the owner calls it once it has shown a measured level.
    void armDecay();
    void stop();
    bool decaying() const;

    // Root mean square of 16-bit little-endian samples over full scale, 0..1.
    static double frameRms(const QByteArray &pcm);

private:
    Clock &_clock;
    qint64 _lastLevelAt = 0;
    ClockTimer *_levelTimer = nullptr;
};

} // namespace ostrel
