#include "app/radio/identification_audio.h"
#include "app/voice/wav_header.h"

#include <QtEndian>

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>

using namespace ostrel;

namespace {

// The share of the audio's own playing time that preparing it takes (percent):
// CW is made on the GUI thread at every ID, a recording is decoded at every ID.
void reportShareOfPlayingTime(benchmark::State &state, double audioSeconds) {
    state.counters["pct_of_playing_time"] =
        benchmark::Counter(double(state.iterations()) * audioSeconds / 100.0,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void cwIdentification(benchmark::State &state) {
    const QString text = QStringLiteral("VE3/W1OST-R");
    const double seconds = double(cwIdPcm(text, 18, 700).size() / 2) / kIdSampleRate;
    for (auto _ : state) {
        QByteArray pcm = cwIdPcm(text, 18, 700);
        benchmark::DoNotOptimize(pcm.data());
    }
    reportShareOfPlayingTime(state, seconds);
}

void longestRecording(benchmark::State &state) {
    constexpr int rate = 44100;
    constexpr int seconds = 60;
    QByteArray pcm(qsizetype(rate) * seconds * 4, Qt::Uninitialized);
    for (qsizetype i = 0; i < pcm.size() / 2; ++i)
        qToLittleEndian<qint16>(
            qint16(std::lround(9000 * std::sin(2 * std::numbers::pi * 440.0 * (i / 2) / rate))),
            pcm.data() + 2 * i);
    QByteArray wav = pcm16WavHeader(pcm.size(), rate) + pcm;
    // A stereo header: two channels, four bytes per frame.
    qToLittleEndian<quint16>(2, wav.data() + 22);
    qToLittleEndian<quint32>(rate * 4, wav.data() + 28);
    qToLittleEndian<quint16>(4, wav.data() + 32);
    for (auto _ : state) {
        QByteArray decoded = decodeIdWav(wav);
        benchmark::DoNotOptimize(decoded.data());
    }
    reportShareOfPlayingTime(state, seconds);
}

} // namespace

BENCHMARK(cwIdentification)->Name("cw_id_18wpm")->Unit(benchmark::kMicrosecond);
BENCHMARK(longestRecording)->Name("decode_60s_44k1_stereo_wav")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
