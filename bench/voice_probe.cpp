// The two ends of the mouth-to-ear bench, stamped on CLOCK_MONOTONIC:
//   voice_probe now                         prints the monotonic clock in microseconds
//   voice_probe feed FIFO ONSETS            feeds a pipe source at real-time pace: silence with
//                                           100 ms 1 kHz bursts every 500 ms, the burst onsets
//                                           walking over a 20 ms frame in 15 steps; each onset's
//                                           write time (and what still waited in the pipe) goes
//                                           to ONSETS
//   voice_probe record SERVER SOURCE HEARD  records SOURCE (a sink monitor) with 5 ms fragments;
//                                           each heard onset (after >= 100 ms of quiet) and each
//                                           silence of 30..300 ms between loud samples goes to HEARD
//   voice_probe report ONSETS HEARD FROM TO pairs onsets fed in [FROM, TO] (us) with what was heard
// feed and record run until SIGTERM or SIGINT.
#include <pulse/error.h>
#include <pulse/simple.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

namespace {

constexpr int rate = 48000;
constexpr int64_t blockSamples = rate / 100; // 10 ms
constexpr int64_t burstSamples = rate / 10;  // 100 ms
constexpr int64_t burstPeriodSamples = rate / 2;
constexpr int onsetSteps = 15;
constexpr double amplitude = 16000.0;
// Loud means above this on the listener's side; quiet runs are measured against it too.
constexpr int threshold = 1000;
constexpr int64_t quietBeforeOnsetUs = 100'000;
constexpr int64_t shortestGapUs = 30'000;
constexpr int64_t longestGapUs = 300'000;

volatile sig_atomic_t stopping = 0;

void onSignal(int) {
    stopping = 1;
}

int64_t nowUs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1000;
}

void sleepUntilUs(int64_t us) {
    timespec ts{time_t(us / 1'000'000), long(us % 1'000'000) * 1000};
    while (!stopping && clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

// Sample position of burst `index`: every 500 ms plus a step of 20/15 ms, so
// that over 15 bursts the onset lands on every part of a 20 ms frame.
int64_t burstStart(int64_t index) {
    return index * burstPeriodSamples + (index % onsetSteps) * (rate / 50) / onsetSteps;
}

int16_t sampleAt(int64_t position) {
    // First burst after a second of silence, so the stream is settled.
    const int64_t offset = position - rate;
    if (offset < 0)
        return 0;
    const int64_t index = offset / burstPeriodSamples;
    const int64_t start = burstStart(index);
    const int64_t inBurst = offset - start;
    if (inBurst < 0 || inBurst >= burstSamples)
        return 0;
    // Cosine: the first sample is already at full amplitude.
    return int16_t(
        std::lround(amplitude * std::cos(2.0 * std::numbers::pi * 1000.0 * double(inBurst) / rate)));
}

bool isOnset(int64_t position) {
    const int64_t offset = position - rate;
    return offset >= 0 && offset - burstStart(offset / burstPeriodSamples) == 0;
}

int feed(const char *fifoPath, const char *onsetsPath) {
    const int fd = open(fifoPath, O_WRONLY);
    if (fd < 0) {
        std::perror(fifoPath);
        return 1;
    }
    FILE *onsets = std::fopen(onsetsPath, "w");
    if (!onsets) {
        std::perror(onsetsPath);
        return 1;
    }
    std::vector<int16_t> block(blockSamples);
    const int64_t start = nowUs();
    int64_t position = 0;
    int maxBacklog = 0;
    while (!stopping) {
        // A write holds the samples up to its own moment, as a microphone
        // delivers them; one ends right after each onset, so that the onset is
        // written (and stamped) when it happens.
        int64_t end = (position / blockSamples + 1) * blockSamples;
        int64_t onset = -1;
        for (int64_t p = position; p < end; ++p) {
            if (isOnset(p)) {
                onset = p;
                end = p + 1;
                break;
            }
        }
        sleepUntilUs(start + end * 1'000'000 / rate);
        if (stopping)
            break;
        const int64_t count = end - position;
        for (int64_t i = 0; i < count; ++i)
            block[size_t(i)] = sampleAt(position + i);
        const int64_t writtenAt = nowUs();
        const auto bytes = ssize_t(count * 2);
        if (write(fd, block.data(), size_t(bytes)) != bytes) {
            if (stopping)
                break;
            std::perror("write");
            return 1;
        }
        int backlog = 0;
        if (ioctl(fd, FIONREAD, &backlog) == 0)
            maxBacklog = std::max(maxBacklog, backlog);
        if (onset >= 0) {
            // What still waited in the pipe before the onset: the sound server
            // not keeping up, which a real microphone would not show.
            const int64_t waitingUs = int64_t(backlog / 2 - 1) * 1'000'000 / rate;
            std::fprintf(onsets, "%lld %lld\n", static_cast<long long>(writtenAt),
                         static_cast<long long>(std::max<int64_t>(0, waitingUs)));
            std::fflush(onsets);
        }
        position = end;
    }
    std::fprintf(stderr, "voice_probe feed: %.1f s fed, most waiting in the pipe %.1f ms\n",
                 double(position) / rate, maxBacklog / 2.0 * 1000.0 / rate);
    std::fclose(onsets);
    close(fd);
    return 0;
}

int record(const char *server, const char *source, const char *heardPath) {
    const pa_sample_spec format{PA_SAMPLE_S16LE, rate, 2};
    constexpr int64_t fragmentFrames = rate / 200; // 5 ms
    pa_buffer_attr attr{};
    attr.maxlength = uint32_t(-1);
    attr.fragsize = uint32_t(fragmentFrames * 4);
    int error = 0;
    pa_simple *stream = pa_simple_new(server, "voice_probe", PA_STREAM_RECORD, source, "ear", &format,
                                      nullptr, &attr, &error);
    if (!stream) {
        std::fprintf(stderr, "voice_probe record: %s\n", pa_strerror(error));
        return 1;
    }
    FILE *heard = std::fopen(heardPath, "w");
    if (!heard) {
        std::perror(heardPath);
        return 1;
    }
    std::array<int16_t, fragmentFrames * 2> buffer{};
    int64_t lastLoudUs = -1'000'000'000;
    int64_t onsets = 0;
    while (!stopping) {
        if (pa_simple_read(stream, buffer.data(), sizeof buffer, &error) < 0) {
            std::fprintf(stderr, "voice_probe record: %s\n", pa_strerror(error));
            break;
        }
        const int64_t readAt = nowUs();
        const auto latency = int64_t(pa_simple_get_latency(stream, &error));
        // The last frame of the fragment left the sink `latency` ago.
        const int64_t lastFrameUs = readAt - latency;
        for (int64_t i = 0; i < fragmentFrames; ++i) {
            if (std::abs(int(buffer[size_t(2 * i)])) <= threshold)
                continue;
            const int64_t at = lastFrameUs - (fragmentFrames - 1 - i) * 1'000'000 / rate;
            const int64_t quiet = at - lastLoudUs;
            if (quiet >= quietBeforeOnsetUs) {
                std::fprintf(heard, "onset %lld\n", static_cast<long long>(at));
                ++onsets;
            } else if (quiet >= shortestGapUs && quiet <= longestGapUs) {
                std::fprintf(heard, "gap %lld %lld\n", static_cast<long long>(lastLoudUs),
                             static_cast<long long>(quiet));
            }
            lastLoudUs = at;
        }
        std::fflush(heard);
    }
    std::fprintf(stderr, "voice_probe record: %lld onsets heard\n", static_cast<long long>(onsets));
    std::fclose(heard);
    pa_simple_free(stream);
    return 0;
}

struct Fed {
    int64_t atUs;
    int64_t pipeUs;
};

std::vector<Fed> readOnsets(const char *path) {
    std::vector<Fed> values;
    FILE *file = std::fopen(path, "r");
    if (!file)
        return values;
    long long at = 0;
    long long pipe = 0;
    while (std::fscanf(file, "%lld %lld", &at, &pipe) == 2)
        values.push_back({at, pipe});
    std::fclose(file);
    return values;
}

double percentile(std::vector<double> values, double p) {
    if (values.empty())
        return NAN;
    std::sort(values.begin(), values.end());
    const double rank = p * double(values.size() - 1);
    const auto low = size_t(rank);
    const size_t high = std::min(low + 1, values.size() - 1);
    return values[low] + (values[high] - values[low]) * (rank - double(low));
}

double mean(const std::vector<double> &values, size_t from, size_t to) {
    double sum = 0;
    for (size_t i = from; i < to; ++i)
        sum += values[i];
    return sum / double(to - from);
}

// One line of key=value pairs for the script to read.
int report(const char *onsetsPath, const char *heardPath, int64_t fromUs, int64_t toUs) {
    const std::vector<Fed> fed = readOnsets(onsetsPath);
    std::vector<int64_t> heard;
    int gaps = 0;
    FILE *file = std::fopen(heardPath, "r");
    if (!file) {
        std::perror(heardPath);
        return 1;
    }
    char kind[16];
    long long at = 0;
    while (std::fscanf(file, "%15s %lld", kind, &at) == 2) {
        if (std::strcmp(kind, "onset") == 0) {
            heard.push_back(at);
        } else {
            long long length = 0;
            if (std::fscanf(file, "%lld", &length) != 1)
                break;
            gaps += at >= fromUs && at <= toUs ? 1 : 0;
        }
    }
    std::fclose(file);

    // Each fed onset is paired with the first heard onset after it, if that
    // comes before the next burst.
    std::vector<double> latencies;
    std::vector<double> pipeWaits;
    int fedInWindow = 0;
    size_t h = 0;
    for (size_t i = 0; i < fed.size(); ++i) {
        if (fed[i].atUs < fromUs || fed[i].atUs > toUs)
            continue;
        ++fedInWindow;
        pipeWaits.push_back(double(fed[i].pipeUs) / 1000.0);
        while (h < heard.size() && heard[h] < fed[i].atUs)
            ++h;
        const int64_t next = i + 1 < fed.size() ? fed[i + 1].atUs : fed[i].atUs + 500'000;
        if (h < heard.size() && heard[h] < next)
            latencies.push_back(double(heard[h] - fed[i].atUs) / 1000.0);
    }
    if (latencies.empty()) {
        std::printf("bursts=%d heard=0\n", fedInWindow);
        return 1;
    }
    const size_t n = latencies.size();
    const size_t ten = std::min<size_t>(10, n);
    std::printf("bursts=%d heard=%zu median=%.1f p90=%.1f max=%.1f min=%.1f first10=%.1f last10=%.1f "
                "creep=%.1f gaps=%d pipe_p50=%.1f pipe_max=%.1f\n",
                fedInWindow, n, percentile(latencies, 0.5), percentile(latencies, 0.9),
                *std::max_element(latencies.begin(), latencies.end()),
                *std::min_element(latencies.begin(), latencies.end()), mean(latencies, 0, ten),
                mean(latencies, n - ten, n), mean(latencies, n - ten, n) - mean(latencies, 0, ten), gaps,
                percentile(pipeWaits, 0.5), *std::max_element(pipeWaits.begin(), pipeWaits.end()));
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "now" && argc == 2) {
        std::printf("%lld\n", static_cast<long long>(nowUs()));
        return 0;
    }
    if (mode == "feed" && argc == 4)
        return feed(argv[2], argv[3]);
    if (mode == "record" && argc == 5)
        return record(argv[2], argv[3], argv[4]);
    if (mode == "report" && argc == 6)
        return report(argv[2], argv[3], std::atoll(argv[4]), std::atoll(argv[5]));
    std::fprintf(stderr, "usage: voice_probe now | feed FIFO ONSETS | record SERVER SOURCE HEARD | "
                         "report ONSETS HEARD FROM_US TO_US\n");
    return 2;
}
