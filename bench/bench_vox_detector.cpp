// What the VOX detector costs on each captured 20 ms frame, against the bare
// level computation it is built on (RMS and dBFS of the frame, written plainly).
#include "app/live/vox_detector.h"
#include "speech_frames.h"
#include "tests/support/fake_clock.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>

using namespace ostrel;

namespace {

const QList<QByteArray> &speech() {
    static const QList<QByteArray> frames = bench::speechFrames(250);
    return frames;
}

// The bare operation: root mean square over full scale, in dBFS.
double rawLevelDb(const QByteArray &pcm) {
    const auto *samples = reinterpret_cast<const qint16 *>(pcm.constData());
    const qsizetype count = pcm.size() / 2;
    double sum = 0;
    for (qsizetype i = 0; i < count; ++i)
        sum += double(samples[i]) * samples[i];
    return 20.0 * std::log10(std::max(std::sqrt(sum / double(count)) / 32768.0, 0.0001));
}

// Time moves 20 ms per frame; the timers are FakeClock timers that never fire here.
class FrameClock final : public Clock {
public:
    qint64 nowMs() const override { return _ms; }
    qint64 monotonicMs() const override { return _ms; }
    ClockTimer *createTimer(QObject *parent) override { return _timers.createTimer(parent); }
    void step() { _ms += 20; }

private:
    qint64 _ms = 1'000'000;
    FakeClock _timers;
};

// A session under "vox", transmitting, so each frame runs the full decision
// without starting or ending anything; a published level is only kept.
struct Session final : VoxDetectorHost {
    LiveSnapshot state = LiveSnapshot().copyWith({.transmitting = true});
    double level = 0;
    const LiveSnapshot &snapshot() const override { return state; }
    bool triggerPttRequested() const override { return false; }
    bool pttInterrupted() const override { return false; }
    bool voxKeys() const override { return true; }
    bool voxPreviewActive() const override { return false; }
    bool automaticPttInhibited() const override { return false; }
    void publishVoxLevel(double levelDb) override { level = levelDb; }
    void startPtt() override {}
    void stopPtt() override {}
};

double nanosPerRawFrame() {
    static const double ns = [] {
        const QList<QByteArray> &frames = speech();
        const int runs = 200'000;
        const auto begin = std::chrono::steady_clock::now();
        for (int i = 0; i < runs; ++i)
            benchmark::DoNotOptimize(rawLevelDb(frames[i % frames.size()]));
        return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - begin).count() /
               runs;
    }();
    return ns;
}

void reportPerFrame(benchmark::State &state, double ns) {
    state.counters["ns_per_frame"] = ns;
    state.counters["raw_ns_per_frame"] = nanosPerRawFrame();
    state.counters["ratio_to_raw"] = ns / nanosPerRawFrame();
}

void rawLevel(benchmark::State &state) {
    const QList<QByteArray> &frames = speech();
    qsizetype i = 0;
    const auto begin = std::chrono::steady_clock::now();
    for (auto _ : state)
        benchmark::DoNotOptimize(rawLevelDb(frames[i++ % frames.size()]));
    const double ns =
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - begin).count();
    reportPerFrame(state, ns / double(state.iterations()));
}

void detectorFrame(benchmark::State &state) {
    const QList<QByteArray> &frames = speech();
    FrameClock clock;
    Session session;
    VoxDetector detector(session, clock);
    detector.configure({.activationDb = -30, .releaseDb = -45, .attackMs = 100, .releaseMs = 800});
    qsizetype i = 0;
    const auto begin = std::chrono::steady_clock::now();
    for (auto _ : state) {
        detector.handleFrame(frames[i++ % frames.size()]);
        clock.step();
    }
    const double ns =
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - begin).count();
    benchmark::DoNotOptimize(session.level);
    reportPerFrame(state, ns / double(state.iterations()));
}

} // namespace

BENCHMARK(rawLevel)->Name("vox_raw_level_20ms");
BENCHMARK(detectorFrame)->Name("vox_detector_frame_20ms");

BENCHMARK_MAIN();
