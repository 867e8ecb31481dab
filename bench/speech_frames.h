#pragma once

#include <QByteArray>
#include <QList>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

namespace ostrel::bench {

// `count` 20 ms frames of a voiced vowel at 48 kHz mono: a jittered glottal
// pulse train through three formant resonators, a syllable-rate envelope and a
// little breath noise, so a codec works as hard as on a voice.
inline QList<QByteArray> speechFrames(int count) {
    constexpr double rate = 48000;
    constexpr int frameSamples = 960;
    std::mt19937 random(11);
    std::normal_distribution<double> noise(0.0, 1.0);
    struct Resonator {
        double b1, b2, y1 = 0, y2 = 0;
        Resonator(double hz, double bandwidth) {
            const double r = std::exp(-std::numbers::pi * bandwidth / rate);
            b1 = 2 * r * std::cos(2 * std::numbers::pi * hz / rate);
            b2 = -r * r;
        }
        double step(double x) {
            const double y = x + b1 * y1 + b2 * y2;
            y2 = y1;
            y1 = y;
            return y;
        }
    };
    Resonator f1(650, 80), f2(1100, 100), f3(2450, 150);
    QList<QByteArray> out;
    double phase = 0;
    for (int f = 0; f < count; ++f) {
        QByteArray pcm(frameSamples * 2, Qt::Uninitialized);
        for (int i = 0; i < frameSamples; ++i) {
            const double t = (f * frameSamples + i) / rate;
            phase += (110 + 12 * std::sin(2 * std::numbers::pi * 3 * t) + 2 * noise(random)) / rate;
            double excitation = 0.02 * noise(random);
            if (phase >= 1) {
                phase -= 1;
                excitation += 1;
            }
            const double envelope = 0.55 + 0.45 * std::sin(2 * std::numbers::pi * 4 * t);
            const double v =
                std::clamp(f3.step(f2.step(f1.step(excitation))) * envelope * 40.0, -30000.0, 30000.0);
            qToLittleEndian<qint16>(qint16(std::lround(v)), pcm.data() + 2 * i);
        }
        out.append(pcm);
    }
    return out;
}

} // namespace ostrel::bench
