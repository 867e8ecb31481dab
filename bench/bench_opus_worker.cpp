// The cost of going through the codec worker, against calling libopus directly.
// Live voice is one 20 ms frame each way every 20 ms, so the per-frame round
// trip (two thread hand-overs) is what matters; ratios are to the raw call.

#include "app/core/clock.h"
#include "app/voice/opus_worker.h"
#include "speech_frames.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QtEndian>
#include <benchmark/benchmark.h>
#include <opus/opus.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <numbers>
#include <optional>
#include <random>

using namespace ostrel;

namespace {

constexpr int frameSamples = NativeOpus::frameSamples;
constexpr int frameBytes = NativeOpus::frameBytes;
// One second of audio at 20 ms a frame. The loops run longer than that and pick their input with
// an index modulo this number.
constexpr int frames = 50;
constexpr int bitrate = 24000;

// Built on first use and kept until the process ends, so references to the list and its frames
// stay valid across benchmarks.
const QList<QByteArray> &speech() {
    static const QList<QByteArray> all = bench::speechFrames(frames);
    return all;
}

// The caller owns the encoder and must destroy it. Mono and the bitrate match what the worker
// benchmarks ask for, so that the ratios compare like with like.
OpusEncoder *rawEncoder() {
    int error = 0;
    OpusEncoder *encoder = opus_encoder_create(NativeOpus::sampleRate, 1, OPUS_APPLICATION_VOIP, &error);
    opus_encoder_ctl(encoder, OPUS_SET_BITRATE(bitrate));
    return encoder;
}

// One encoder makes all the packets in order, because Opus carries state from frame to frame;
// together they form one continuous stream for the decoding benchmarks.
QList<QByteArray> rawPackets() {
    OpusEncoder *encoder = rawEncoder();
    QList<QByteArray> packets;
    unsigned char packet[NativeOpus::maxPacketBytes];
    for (const QByteArray &pcm : speech()) {
        // The return value is the number of bytes written, which becomes the packet's length.
        const int n = opus_encode(encoder, reinterpret_cast<const opus_int16 *>(pcm.constData()),
                                  frameSamples, packet, sizeof packet);
        packets.append(QByteArray(reinterpret_cast<const char *>(packet), n));
    }
    opus_encoder_destroy(encoder);
    return packets;
}

const QList<QByteArray> &packets() {
    static const QList<QByteArray> all = rawPackets();
    return all;
}

// Wall time and the CPU time of the whole process (both threads), in microseconds.
struct Stamp {
    double wall, cpu;
    // Both clocks are brought to microseconds. Their starting points are arbitrary, so only the
    // difference of two stamps means anything.
    static Stamp now() {
        timespec cpu{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
        return {std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now().time_since_epoch())
                    .count(),
                cpu.tv_sec * 1e6 + cpu.tv_nsec / 1e3};
    }
    Stamp operator-(const Stamp &o) const { return {wall - o.wall, cpu - o.cpu}; }
};

// Cost of one raw call, measured once so every worker run can report its ratios.
Stamp rawMicros(bool encoding) {
    // Both codecs are created before the first stamp and destroyed after the last, so their setup
    // costs stay out of the average.
    OpusEncoder *encoder = rawEncoder();
    int error = 0;
    OpusDecoder *decoder = opus_decoder_create(NativeOpus::sampleRate, 1, &error);
    unsigned char packet[NativeOpus::maxPacketBytes];
    opus_int16 pcm[frameSamples];
    // 2000 runs are 40 passes over the 50 frames; the totals are divided by 2000 to get one call.
    const int runs = 2000;
    const Stamp begin = Stamp::now();
    for (int i = 0; i < runs; ++i) {
        if (encoding) {
            const QByteArray &in = speech()[i % frames];
            benchmark::DoNotOptimize(opus_encode(encoder,
                                                 reinterpret_cast<const opus_int16 *>(in.constData()),
                                                 frameSamples, packet, sizeof packet));
        } else {
            const QByteArray &in = packets()[i % frames];
            benchmark::DoNotOptimize(opus_decode(decoder,
                                                 reinterpret_cast<const unsigned char *>(in.constData()),
                                                 opus_int32(in.size()), pcm, frameSamples, 0));
        }
    }
    const Stamp spent = Stamp::now() - begin;
    opus_encoder_destroy(encoder);
    opus_decoder_destroy(decoder);
    return {spent.wall / runs, spent.cpu / runs};
}

// The static makes the measurement run once per process. The library may call a benchmark function
// several times while it looks for an iteration count, and each call then reports against the same
// baseline.
Stamp rawEncodeMicros() {
    static const Stamp us = rawMicros(true);
    return us;
}

Stamp rawDecodeMicros() {
    static const Stamp us = rawMicros(false);
    return us;
}

// `task` is taken by value so that it lives in the coroutine's own frame. `result` and `done`
// refer to locals of settle(), which stays in its loop until `done` is set; the result must
// therefore be stored first.
template <typename T> QCoro::Task<> runInto(QCoro::Task<T> task, std::optional<T> &result, bool &done) {
    result = co_await task;
    done = true;
}

// Turns a coroutine into a blocking call by running the event loop on this thread. The loop is
// needed because the worker's replies are delivered through it.
template <typename T> T settle(QCoro::Task<T> task) {
    std::optional<T> result;
    bool done = false;
    auto runner = runInto(std::move(task), result, done);
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // The optional spares T a default constructor, and the move allows move-only results such as
    // the unique_ptr from OpusWorker::start().
    return std::move(*result);
}

std::unique_ptr<OpusWorker> startedWorker() {
    return settle(OpusWorker::start());
}

// Per frame: wall time (latency as the caller sees it) and process CPU time
// (both threads), each also as a ratio to the raw call.
void report(benchmark::State &state, const Stamp &spent, const Stamp &raw, double framesPerIteration) {
    // Iterations times frames in each: 100 iterations of a 50-frame burst are 5000 frames. If they
    // took 300000 microseconds, that is 60 per frame, and against a raw call of 40 the ratio is
    // 1.5.
    const double frames = double(state.iterations()) * framesPerIteration;
    state.counters["wall_us"] = spent.wall / frames;
    state.counters["raw_wall_us"] = raw.wall;
    state.counters["wall_ratio"] = spent.wall / frames / raw.wall;
    state.counters["cpu_us"] = spent.cpu / frames;
    state.counters["raw_cpu_us"] = raw.cpu;
    state.counters["cpu_ratio"] = spent.cpu / frames / raw.cpu;
}

void BM_RawEncode(benchmark::State &state) {
    OpusEncoder *encoder = rawEncoder();
    unsigned char packet[NativeOpus::maxPacketBytes];
    int i = 0;
    for (auto _ : state) {
        // The index wraps from 49 to 0 while the encoder keeps its state, so the input repeats as
        // one long stream without a reset.
        const QByteArray &in = speech()[i++ % frames];
        benchmark::DoNotOptimize(opus_encode(encoder, reinterpret_cast<const opus_int16 *>(in.constData()),
                                             frameSamples, packet, sizeof packet));
    }
    opus_encoder_destroy(encoder);
}

void BM_RawDecode(benchmark::State &state) {
    int error = 0;
    OpusDecoder *decoder = opus_decoder_create(NativeOpus::sampleRate, 1, &error);
    opus_int16 pcm[frameSamples];
    int i = 0;
    for (auto _ : state) {
        const QByteArray &in = packets()[i++ % frames];
        benchmark::DoNotOptimize(opus_decode(decoder, reinterpret_cast<const unsigned char *>(in.constData()),
                                             opus_int32(in.size()), pcm, frameSamples, 0));
    }
    opus_decoder_destroy(decoder);
}

// One frame at a time, as the live path sends them: post, then wait for the answer.
void workerOneByOne(benchmark::State &state, OpusWorker::Operation op, const QList<QByteArray> &inputs,
                    const Stamp &raw) {
    // Started before the first stamp, so thread start and self-test are not charged to the frames.
    auto worker = startedWorker();
    int i = 0;
    bool done = false;
    const Stamp begin = Stamp::now();
    for (auto _ : state) {
        done = false;
        // Only the first request resets the codec; later ones continue the stream. The bitrate is
        // passed for decoding too, as post() takes the same arguments for either operation.
        worker->post(op, inputs[i % frames], i == 0, bitrate, false,
                     [&done](QByteArray bytes, std::exception_ptr) {
                         benchmark::DoNotOptimize(bytes.size());
                         done = true;
                     });
        ++i;
        // The completion runs from this event loop, so blocking in any other way would wait
        // forever. Sleeping until an event comes also keeps the wait from adding CPU time, as a
        // busy loop would.
        while (!done)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    report(state, Stamp::now() - begin, raw, 1);
}

void BM_WorkerEncode(benchmark::State &state) {
    // The raw baseline is an argument, so it is measured before the worker's timing begins.
    workerOneByOne(state, OpusWorker::Operation::Encode, speech(), rawEncodeMicros());
}

void BM_WorkerDecode(benchmark::State &state) {
    workerOneByOne(state, OpusWorker::Operation::Decode, packets(), rawDecodeMicros());
}

// The same through the coroutine API, as a gateway coroutine would await it.
void BM_WorkerEncodeAwaited(benchmark::State &state) {
    auto worker = startedWorker();
    int i = 0;
    const Stamp begin = Stamp::now();
    for (auto _ : state) {
        // Each frame passes through encode() and the settle() coroutine, so the difference from
        // BM_WorkerEncode is the price of awaiting instead of using a plain callback.
        benchmark::DoNotOptimize(settle(worker->encode(speech()[i % frames], i == 0, bitrate)).size());
        ++i;
    }
    report(state, Stamp::now() - begin, rawEncodeMicros(), 1);
}

// A burst of frames in flight at once (catching up after a stall): the hand-over
// cost is shared, so the ratio approaches one.
void BM_WorkerEncodeBurst(benchmark::State &state) {
    auto worker = startedWorker();
    // Must not exceed OpusWorker::maxPending, 64, or post() throws OpusBacklogException. The wait
    // for `left` to reach zero means the next burst starts with nothing pending.
    const int burst = int(state.range(0));
    int i = 0;
    const Stamp begin = Stamp::now();
    for (auto _ : state) {
        // A plain int is enough: completions run on this thread from the event loop, so none can
        // run while the inner loop is still posting.
        int left = burst;
        for (int k = 0; k < burst; ++k, ++i)
            worker->post(OpusWorker::Operation::Encode, speech()[i % frames], i == 0, bitrate, false,
                         [&left](QByteArray, std::exception_ptr) { --left; });
        while (left > 0)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    // Passing the burst size turns the cost of an iteration into a cost per frame, comparable with
    // the one-by-one figures.
    report(state, Stamp::now() - begin, rawEncodeMicros(), burst);
}

} // namespace

BENCHMARK(BM_RawEncode);
BENCHMARK(BM_RawDecode);
// Real time makes the library choose its iteration count by wall time. This thread mostly sleeps
// while the worker encodes, so its own CPU time would be a poor measure of how long a run takes.
BENCHMARK(BM_WorkerEncode)->UseRealTime();
BENCHMARK(BM_WorkerDecode)->UseRealTime();
BENCHMARK(BM_WorkerEncodeAwaited)->UseRealTime();
// The argument reaches the function as state.range(0).
BENCHMARK(BM_WorkerEncodeBurst)->Arg(50)->UseRealTime();

int main(int argc, char **argv) {
    // Must exist before any benchmark runs, since they start workers and process events on this
    // thread.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Initialize() has removed the flags it knows, so whatever is left is a mistyped option and
    // ends the program with 1.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
