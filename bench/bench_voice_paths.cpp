// The live voice paths against the codec they wrap. Transmit: a captured 20 ms
// frame to the Opus message handed to the WebSocket. Receive: a binary message
// from the socket to the PCM handed to the audio client. Both run through a real
// LiveGateway, a real Opus worker and a loopback WebSocket; each is reported per
// frame, in wall and process CPU time, and as a ratio to the raw libopus call.
// The bare worker round trips show how much of that is the thread hand-over,
// which a decode of a few microseconds cannot hide.

#include "app/live/live_gateway.h"
#include "app/voice/live_opus_codec.h"
#include "app/voice/native_opus.h"
#include "app/voice/voice_frame.h"
#include "speech_frames.h"
#include "tests/live/live_gateway_fakes.h"
#include "tests/live/live_gateway_session.h"
#include "tests/live/scripted_gateway.h"
#include "tests/support/fake_clock.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QtEndian>
#include <benchmark/benchmark.h>
#include <opus/opus.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <numbers>
#include <random>

using namespace ostrel;
using namespace ostrel::test;

namespace {

constexpr int frameSamples = NativeOpus::frameSamples;
constexpr int frameBytes = NativeOpus::frameBytes;
constexpr int frames = 50;
// The live default.
constexpr int bitrate = 12000;

const QList<QByteArray> &speech() {
    static const QList<QByteArray> all = bench::speechFrames(frames);
    return all;
}

OpusEncoder *rawEncoder() {
    int error = 0;
    OpusEncoder *encoder = opus_encoder_create(NativeOpus::sampleRate, 1, OPUS_APPLICATION_VOIP, &error);
    opus_encoder_ctl(encoder, OPUS_SET_BITRATE(bitrate));
    return encoder;
}

const QList<QByteArray> &packets() {
    static const QList<QByteArray> all = [] {
        OpusEncoder *encoder = rawEncoder();
        QList<QByteArray> out;
        unsigned char packet[NativeOpus::maxPacketBytes];
        for (const QByteArray &pcm : speech()) {
            const int n = opus_encode(encoder, reinterpret_cast<const opus_int16 *>(pcm.constData()),
                                      frameSamples, packet, sizeof packet);
            out.append(QByteArray(reinterpret_cast<const char *>(packet), n));
        }
        opus_encoder_destroy(encoder);
        return out;
    }();
    return all;
}

// Wall time and CPU time of the whole process (every thread), in microseconds.
struct Stamp {
    double wall, cpu;
    static Stamp now() {
        timespec cpu{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
        return {std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now().time_since_epoch())
                    .count(),
                cpu.tv_sec * 1e6 + cpu.tv_nsec / 1e3};
    }
    Stamp operator-(const Stamp &o) const { return {wall - o.wall, cpu - o.cpu}; }
};

// The cost of one raw call, measured once for every ratio.
Stamp rawMicros(bool encoding) {
    OpusEncoder *encoder = rawEncoder();
    int error = 0;
    OpusDecoder *decoder = opus_decoder_create(NativeOpus::sampleRate, 1, &error);
    unsigned char packet[NativeOpus::maxPacketBytes];
    opus_int16 pcm[frameSamples];
    const int runs = 3000;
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

const Stamp &rawEncodeMicros() {
    static const Stamp us = rawMicros(true);
    return us;
}

const Stamp &rawDecodeMicros() {
    static const Stamp us = rawMicros(false);
    return us;
}

void report(benchmark::State &state, const Stamp &spent, const Stamp &raw) {
    const double n = double(state.iterations());
    state.counters["wall_us"] = spent.wall / n;
    state.counters["cpu_us"] = spent.cpu / n;
    state.counters["raw_wall_us"] = raw.wall;
    state.counters["raw_cpu_us"] = raw.cpu;
    state.counters["wall_ratio"] = spent.wall / n / raw.wall;
    state.counters["cpu_ratio"] = spent.cpu / n / raw.cpu;
}

bool runUntil(const std::function<bool()> &done, int ms = 5000) {
    QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return done();
}

// Counts the PCM the gateway hands to the audio client.
class CountingPlatform : public FakePlatform {
public:
    using FakePlatform::FakePlatform;
    int queued = 0;
    QCoro::Task<bool> requestPermission() override { co_return true; }
    QCoro::Task<bool> startCapture() override { co_return true; }
    QCoro::Task<> queuePcm(int, QByteArray pcm) override {
        benchmark::DoNotOptimize(pcm.size());
        ++queued;
        co_return;
    }
};

QCoro::Task<std::unique_ptr<LiveOpusCodec>> realCodec() {
    return LiveOpusWorkerCodec::start(Clock::system());
}

// A gateway on Opus in channel chn_1 against a loopback server that answers
// sign-in and grants the floor.
struct Session {
    Session() {
        LiveGatewayServices services;
        auto made = std::make_unique<CountingPlatform>(journal);
        platform = made.get();
        services.platform = std::move(made);
        services.opusWorker = realCodec;
        server.onMessage = [this](int index, const QJsonObject &message) {
            const QString type = message.value(QLatin1String("type")).toString();
            if (type == QLatin1String("authenticate")) {
                QJsonObject reply = authenticatedReply();
                reply.insert(QStringLiteral("audio_transport"),
                             QJsonObject{{"version", 1}, {"codec", "opus"}});
                server.send(index, reply);
            } else if (type == QLatin1String("ptt_start")) {
                server.send(index, {{"type", "ptt_ack"},
                                    {"state", "transmitting"},
                                    {"ptt_request_id", message.value(QLatin1String("ptt_request_id"))}});
            }
        };
        gateway = std::make_unique<LiveGateway>(testAccount(), LiveGatewayCallbacks{},
                                                ServiceHost::parse(server.url()), std::move(services), clock);
        gateway->connect(QStringLiteral("N0CALL"), QString(), QStringLiteral("tok_abc"),
                         QStringLiteral("N0CALL"));
        ready = runUntil([this] { return gateway->snapshot().status() == LiveStatus::connected; });
        server.send(0, {{"type", "channel_joined"}, {"channel", QJsonObject{{"channel_id", "chn_1"}}}});
        ready =
            ready && runUntil([this] { return gateway->snapshot().channelId() == QLatin1String("chn_1"); });
        socket = gateway->connection().channel();
        ready = ready && socket && gateway->audioCodec() == QLatin1String("opus");
    }
    ~Session() {
        gateway.reset();
        QCoreApplication::processEvents();
    }

    FakeClock clock;
    Journal journal = std::make_shared<QStringList>();
    ScriptedGateway server;
    CountingPlatform *platform = nullptr;
    std::unique_ptr<LiveGateway> gateway;
    QWebSocket *socket = nullptr;
    bool ready = false;
};

void BM_RawEncode(benchmark::State &state) {
    OpusEncoder *encoder = rawEncoder();
    unsigned char packet[NativeOpus::maxPacketBytes];
    int i = 0;
    for (auto _ : state) {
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

// The bare hand-over to the worker and back, one frame at a time: the share of
// either path that is thread wake-ups rather than the gateway's own work.
void workerRoundTrip(benchmark::State &state, bool encoding) {
    QCoro::Task<std::unique_ptr<LiveOpusCodec>> starting = realCodec();
    std::unique_ptr<LiveOpusCodec> codec;
    bool started = false;
    auto run = [](QCoro::Task<std::unique_ptr<LiveOpusCodec>> task, std::unique_ptr<LiveOpusCodec> &out,
                  bool &done) -> QCoro::Task<> {
        out = co_await task;
        done = true;
    };
    auto runner = run(std::move(starting), codec, started);
    if (!runUntil([&] { return started; }) || !codec) {
        state.SkipWithError("no Opus worker");
        return;
    }
    bool done = false;
    const LiveOpusCodec::Completion completion = [&done](QByteArray bytes, std::exception_ptr) {
        benchmark::DoNotOptimize(bytes.size());
        done = true;
    };
    int i = 0;
    const Stamp begin = Stamp::now();
    for (auto _ : state) {
        done = false;
        if (encoding)
            codec->encode(speech()[i % frames], i == 0, bitrate, completion);
        else
            codec->decode(packets()[i % frames], i == 0, completion);
        ++i;
        while (!done)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    const Stamp spent = Stamp::now() - begin;
    report(state, spent, encoding ? rawEncodeMicros() : rawDecodeMicros());
}

void BM_WorkerEncodeRoundTrip(benchmark::State &state) {
    workerRoundTrip(state, true);
}

void BM_WorkerDecodeRoundTrip(benchmark::State &state) {
    workerRoundTrip(state, false);
}

// Captured frame -> Opus message handed to the socket, one frame at a time.
void BM_TransmitPath(benchmark::State &state) {
    Session s;
    if (!s.ready) {
        state.SkipWithError("no Opus session");
        return;
    }
    s.gateway->startPtt();
    if (!runUntil([&] { return s.gateway->snapshot().transmitting(); })) {
        state.SkipWithError("floor not granted");
        return;
    }
    qint64 handedOver = 0;
    QObject::connect(s.socket, &QWebSocket::bytesWritten, s.socket, [&handedOver](qint64) { ++handedOver; });
    // Warm-up: the stream start and its announcement.
    qint64 expected = handedOver + 1;
    s.platform->callbacks.microphoneFrame(speech()[0]);
    runUntil([&] { return handedOver >= expected; });

    int i = 1;
    const Stamp begin = Stamp::now();
    for (auto _ : state) {
        expected = handedOver + 1;
        s.clock.advance(20);
        s.platform->callbacks.microphoneFrame(speech()[i++ % frames]);
        while (handedOver < expected)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    // Taken before the raw figure, which may be measured on first use.
    const Stamp spent = Stamp::now() - begin;
    report(state, spent, rawEncodeMicros());
    s.gateway->stopPtt();
}

// Binary message from the socket -> PCM handed to the audio client.
void BM_ReceivePath(benchmark::State &state) {
    Session s;
    if (!s.ready) {
        state.SkipWithError("no Opus session");
        return;
    }
    s.server.send(0,
                  {{"type", "ptt_state"}, {"station", "K1ABC"}, {"active", true}, {"channel_id", "chn_1"}});
    runUntil([&] { return s.gateway->snapshot().receiving(); });
    QList<QByteArray> messages;
    for (int f = 0; f < frames; ++f) {
        QByteArray message;
        VoiceFrame::writeOpus(message, quint32(f), f == 0, packets()[f]);
        messages.append(message);
    }
    // Frames arrive every 20 ms of the fake clock; the playout buffer hands
    // each on at its next tick.
    const LivePlayoutBuffer &playout = s.gateway->receivePath().playout();
    Q_EMIT s.socket->binaryMessageReceived(messages[0]);
    runUntil([&] { return playout.depth() >= 1; });
    s.clock.advance(20);
    runUntil([&] { return s.platform->queued >= 1; });

    int i = 1;
    const Stamp begin = Stamp::now();
    for (auto _ : state) {
        const int expected = s.platform->queued + 1;
        // Sequence numbers run on; the stream itself repeats its second.
        Q_EMIT s.socket->binaryMessageReceived(messages[1 + (i++ % (frames - 1))]);
        while (playout.depth() < 1)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        s.clock.advance(20);
        while (s.platform->queued < expected)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    const Stamp spent = Stamp::now() - begin;
    report(state, spent, rawDecodeMicros());
}

} // namespace

BENCHMARK(BM_RawEncode);
BENCHMARK(BM_RawDecode);
BENCHMARK(BM_WorkerEncodeRoundTrip)->Iterations(2000);
BENCHMARK(BM_WorkerDecodeRoundTrip)->Iterations(2000);
BENCHMARK(BM_TransmitPath)->Iterations(2000);
BENCHMARK(BM_ReceivePath)->Iterations(2000);

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
