// What the VOX detector costs on each captured 20 ms frame, against the bare
// level computation it is built on (RMS and dBFS of the frame, written plainly).
#include "app/live/vox_detector.h"
#include "speech_frames.h"
#include "tests/support/fake_clock.h"

#include <benchmark/benchmark.h>

#include <algorithm>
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

using Steady = std::chrono::steady_clock;

double nanos(Steady::duration spent) {
    return std::chrono::duration<double, std::nano>(spent).count();
}

// Both over the same blocks of frames, block by block in turn, so a machine
// busy with other work slows both alike and the ratio stays fair.
void detectorAgainstRaw(benchmark::State &state) {
    constexpr int kBlock = 50;
    const QList<QByteArray> &frames = speech();
    FrameClock clock;
    Session session;
    VoxDetector detector(session, clock);
    detector.configure({.activationDb = -30, .releaseDb = -45, .attackMs = 100, .releaseMs = 800});
    Steady::duration raw{}, detecting{};
    qsizetype first = 0;
    for (auto _ : state) {
        const auto rawBegin = Steady::now();
        for (int i = 0; i < kBlock; ++i)
            benchmark::DoNotOptimize(rawLevelDb(frames[(first + i) % frames.size()]));
        const auto detectorBegin = Steady::now();
        for (int i = 0; i < kBlock; ++i) {
            detector.handleFrame(frames[(first + i) % frames.size()]);
            clock.step();
        }
        detecting += Steady::now() - detectorBegin;
        raw += detectorBegin - rawBegin;
        first += kBlock;
    }
    benchmark::DoNotOptimize(session.level);
    const double count = double(state.iterations()) * kBlock;
    state.counters["detector_ns_per_frame"] = nanos(detecting) / count;
    state.counters["raw_ns_per_frame"] = nanos(raw) / count;
    state.counters["ratio_to_raw"] = nanos(detecting) / nanos(raw);
}

} // namespace

BENCHMARK(detectorAgainstRaw)->Name("vox_detector_frame_20ms_vs_raw_level")->Repetitions(3);

BENCHMARK_MAIN();
