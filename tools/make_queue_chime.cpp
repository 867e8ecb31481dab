// Writes the queue chime, app/assets/sounds/Ostrel_PTT_Queue.wav: two soft
// bell notes, a fourth apart and overlapping, 16 kHz mono PCM16 like the
// synthesised alerts, peaking at 12000 like them.
//
//   g++ -std=c++20 -O2 tools/make_queue_chime.cpp -o /tmp/make_queue_chime
//   /tmp/make_queue_chime app/assets/sounds/Ostrel_PTT_Queue.wav
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <numbers>
#include <vector>

namespace {

constexpr int kRate = 16000;
constexpr double kPeak = 12000;

struct Note {
    double frequency;
    double startSeconds;
    double lengthSeconds;
};

// A bell-like voice: a quick attack, an exponential decay, and two quieter
// partials that die away sooner, so the note starts bright and ends round.
double bell(double frequency, double t, double length) {
    if (t < 0 || t >= length)
        return 0;
    const double attack = std::min(1.0, t / 0.008);
    const double release = std::min(1.0, (length - t) / 0.02);
    const double w = 2 * std::numbers::pi * frequency * t;
    const double body = std::sin(w) * std::exp(-t / 0.16);
    const double second = 0.35 * std::sin(2 * w) * std::exp(-t / 0.07);
    const double third = 0.12 * std::sin(3 * w) * std::exp(-t / 0.04);
    return attack * release * (body + second + third);
}

void put32(std::vector<char> &out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(char((v >> (8 * i)) & 0xff));
}

void put16(std::vector<char> &out, std::uint16_t v) {
    out.push_back(char(v & 0xff));
    out.push_back(char(v >> 8));
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.wav\n", argv[0]);
        return 2;
    }
    const Note notes[] = {{784.0, 0.0, 0.26}, {1046.5, 0.13, 0.34}};
    const int samples = int(0.47 * kRate);

    std::vector<double> mix(samples, 0.0);
    for (const Note &note : notes)
        for (int i = 0; i < samples; ++i)
            mix[i] += bell(note.frequency, double(i) / kRate - note.startSeconds, note.lengthSeconds);
    double loudest = 0;
    for (double v : mix)
        loudest = std::max(loudest, std::abs(v));

    std::vector<char> wav;
    const std::uint32_t dataBytes = std::uint32_t(samples) * 2;
    wav.insert(wav.end(), {'R', 'I', 'F', 'F'});
    put32(wav, dataBytes + 36);
    wav.insert(wav.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put32(wav, 16);
    put16(wav, 1);
    put16(wav, 1);
    put32(wav, kRate);
    put32(wav, kRate * 2);
    put16(wav, 2);
    put16(wav, 16);
    wav.insert(wav.end(), {'d', 'a', 't', 'a'});
    put32(wav, dataBytes);
    for (double v : mix)
        put16(wav, std::uint16_t(std::int16_t(std::lround(v / loudest * kPeak))));

    std::ofstream file(argv[1], std::ios::binary);
    file.write(wav.data(), std::streamsize(wav.size()));
    if (!file) {
        std::fprintf(stderr, "could not write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
