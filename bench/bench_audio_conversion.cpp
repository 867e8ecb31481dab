/*
 * Times the conversion of one 20 ms block of audio in each direction between a 44.1 kHz stereo
 * device and the application's layout. Each benchmark prepares a tone and an output buffer before
 * its timed loop and then converts the same input repeatedly, so neither is part of the result.
 */
#include "host/audio_conversion.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

using namespace ostrel::host;

namespace {

constexpr PcmLayout kDevice{44100, 2};

std::vector<qint16> tone(PcmLayout layout) {
    // A fiftieth of a second: 882 frames at 44100 Hz.
    const int frames = layout.rate / 50;
    std::vector<qint16> samples(size_t(frames) * layout.channels);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < layout.channels; ++c)
            samples[size_t(i) * layout.channels + c] =
                qint16(std::lround(12000 * std::sin(2 * std::numbers::pi * 1000.0 * i / layout.rate)));
    return samples;
}

// Time per 20 ms frame in nanoseconds, and the share of the frame's 20 ms it takes (percent).
void reportPerFrame(benchmark::State &state) {
    const double iterations = double(state.iterations());
    // An inverted rate is elapsed seconds divided by the value: 1000 iterations in 0.002 s give
    // 0.002 / 0.000001 = 2000 ns, and below 0.002 / 0.2 = 0.01 percent.
    state.counters["ns_per_frame"] =
        benchmark::Counter(iterations * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["budget_pct"] = benchmark::Counter(
        iterations * 0.020 / 100.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void captureFrame(benchmark::State &state) {
    const std::vector<qint16> in = tone(kDevice);
    std::vector<qint16> out(960);
    for (auto _ : state) {
        // The length is in frames, so the 1764 stereo samples are halved to 882.
        convertPcm(in.data(), qsizetype(in.size() / 2), kDevice, out.data(), kApplicationLayout);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    reportPerFrame(state);
}

void playbackFrame(benchmark::State &state) {
    const std::vector<qint16> in = tone(kApplicationLayout);
    std::vector<qint16> out(size_t(convertedFrameCount(960, kApplicationLayout, kDevice)) * 2);
    for (auto _ : state) {
        convertPcm(in.data(), qsizetype(in.size()), kApplicationLayout, out.data(), kDevice);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    reportPerFrame(state);
}

} // namespace

BENCHMARK(captureFrame)->Name("convert_44k1_stereo_to_48k_mono_20ms");
BENCHMARK(playbackFrame)->Name("convert_48k_mono_to_44k1_stereo_20ms");

BENCHMARK_MAIN();
