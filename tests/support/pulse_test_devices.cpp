/*
 * Plays a tone into the test microphone, records what the test speakers play and measures how loud
 * a tone is in it. MicrophoneFeeder writes sineWave() chunks into the FIFO from its own thread,
 * while SpeakerRecorder has parec fill a file and reads it back as mono once the process has
 * ended, ready for the level functions. Samples are 16 bits wide, so byte sizes are twice the
 * sample counts. PulseDevicesLock has to be taken first, as test programs share the devices.
 */
#include "tests/support/pulse_test_devices.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

#include <algorithm>

#include <chrono>
#include <cmath>
#include <fcntl.h>
#include <numbers>
#include <optional>
#include <unistd.h>
#include <vector>

namespace ostrel::test {

bridge::MethodResult callAndWait(bridge::MethodChannel &channel, const QString &method,
                                 const QVariant &arguments, int timeoutMs) {
    // Shared with the callback, because a reply may still come in after the time-out, when this
    // call has returned.
    auto result = std::make_shared<std::optional<bridge::MethodResult>>();
    channel.invokeMethod(method, arguments, [result](bridge::MethodResult r) { *result = std::move(r); });
    QDeadlineTimer deadline(timeoutMs);
    while (!result->has_value() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    if (!result->has_value())
        return bridge::MethodResult::error(QStringLiteral("timeout"),
                                           QStringLiteral("No reply to %1.").arg(method));
    return **result;
}

PulseDevicesLock::PulseDevicesLock() = default;

PulseDevicesLock::~PulseDevicesLock() = default;

bool PulseDevicesLock::acquire(int timeoutMs) {
    const QString fifo = testMicrophoneFifo();
    if (fifo.isEmpty())
        return false;
    // The lock file lies beside the FIFO, so programs that use the same FIFO compete for the same
    // lock.
    _lock =
        std::make_unique<QLockFile>(QFileInfo(fifo).absoluteDir().filePath(QStringLiteral("devices.lock")));
    // Zero turns off expiry by age: a test class may hold the devices longer than QLockFile's
    // default of 30 seconds.
    _lock->setStaleLockTime(0);
    return _lock->tryLock(timeoutMs);
}

bool pulseTestDevicesAvailable() {
    return !qEnvironmentVariableIsEmpty("PULSE_SERVER") &&
           !qEnvironmentVariableIsEmpty("OSTREL_TEST_MIC_FIFO") &&
           !qEnvironmentVariableIsEmpty("OSTREL_TEST_SPEAKERS");
}

QString testMicrophoneFifo() {
    return qEnvironmentVariable("OSTREL_TEST_MIC_FIFO");
}
QString testSpeakersSink() {
    return qEnvironmentVariable("OSTREL_TEST_SPEAKERS");
}

QByteArray sineWave(double frequency, double amplitude, int samples, qint64 offset, int rate) {
    QByteArray pcm(qsizetype(samples) * 2, Qt::Uninitialized);
    auto *out = reinterpret_cast<qint16 *>(pcm.data());
    for (int i = 0; i < samples; ++i) {
        // The phase follows the absolute sample index, so consecutive chunks join without a jump:
        // at 440 Hz, offset 960 starts 8.8 turns in, just where the chunk before it ended. The
        // amplitude must stay within 32767, as the cast below does not clamp.
        const double phase = 2.0 * std::numbers::pi * frequency * double(offset + i) / rate;
        out[i] = qint16(std::lround(amplitude * std::sin(phase)));
    }
    return pcm;
}

double toneAmplitude(const QByteArray &pcm, double frequency, int rate) {
    const auto *s = reinterpret_cast<const qint16 *>(pcm.constData());
    const qsizetype n = pcm.size() / 2;
    if (n == 0)
        return 0;
    const double w = 2.0 * std::numbers::pi * frequency / rate;
    const double coeff = 2.0 * std::cos(w);
    double q1 = 0;
    double q2 = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const double q0 = coeff * q1 - q2 + s[i];
        q2 = q1;
        q1 = q0;
    }
    const double power = q1 * q1 + q2 * q2 - coeff * q1 * q2;
    // A sine of amplitude A over n samples gives a magnitude near A * n / 2, hence the factor:
    // 8000 over 960 samples gives about 3840000, which scales back to 8000. Rounding can push the
    // power just below zero, which qMax keeps out of the root.
    return 2.0 * std::sqrt(qMax(0.0, power)) / double(n);
}

double heardToneLevel(const QByteArray &pcm, double frequency, int rate) {
    // 20 ms in whole samples, then in bytes: 48000 / 50 = 960 samples, 1920 bytes. A shorter rest
    // at the end is left out, and a recording shorter than one window is measured as a whole.
    const qsizetype window = qsizetype(rate / 50) * 2;
    std::vector<double> levels;
    for (qsizetype at = 0; at + window <= pcm.size(); at += window)
        levels.push_back(toneAmplitude(pcm.mid(at, window), frequency, rate));
    if (levels.empty())
        return toneAmplitude(pcm, frequency, rate);
    std::sort(levels.begin(), levels.end());
    const double strongest = levels.back();
    // The levels are sorted, so everything from here on has at least half the strongest level. The
    // strongest window itself qualifies, so the count below is at least 1. Of ten such windows
    // index 8 is taken, the second strongest.
    const auto present = std::lower_bound(levels.begin(), levels.end(), strongest / 2);
    // The 80th percentile rather than the maximum: one window's leakage cannot decide.
    const auto count = levels.end() - present;
    return *(present + std::min<std::ptrdiff_t>(count - 1, count * 4 / 5));
}

double rmsLevel(const QByteArray &pcm) {
    const auto *s = reinterpret_cast<const qint16 *>(pcm.constData());
    const qsizetype n = pcm.size() / 2;
    if (n == 0)
        return 0;
    double sum = 0;
    for (qsizetype i = 0; i < n; ++i)
        sum += double(s[i]) * s[i];
    return std::sqrt(sum / double(n));
}

QByteArray loudestWindow(const QByteArray &pcm, int windowMs) {
    const qsizetype window = qsizetype(48 * windowMs) * 2;
    // 48 samples make a millisecond, so 100 ms is 9600 bytes. A recording no longer than that
    // comes back whole.
    if (pcm.size() <= window)
        return pcm;
    const qsizetype step = 48 * 10 * 2;
    qsizetype best = 0;
    double bestLevel = -1;
    for (qsizetype at = 0; at + window <= pcm.size(); at += step) {
        const double level = rmsLevel(pcm.mid(at, window));
        // Windows overlap, each starting 10 ms after the last; on a tie the earliest stays.
        if (level > bestLevel) {
            bestLevel = level;
            best = at;
        }
    }
    return pcm.mid(best, window);
}

// ---- MicrophoneFeeder

MicrophoneFeeder::MicrophoneFeeder(QString fifoPath) : _fifoPath(std::move(fifoPath)) {}

MicrophoneFeeder::~MicrophoneFeeder() {
    stop();
}

bool MicrophoneFeeder::start(double frequency, double amplitude) {
    // Joins an earlier worker first: assigning to a std::thread that is still joinable ends the
    // program.
    stop();
    if (_fifoPath.isEmpty() || !QFileInfo(_fifoPath).exists())
        return false;
    // PulseAudio keeps the FIFO open for reading, so this does not block.
    const int fd = ::open(QFile::encodeName(_fifoPath).constData(), O_WRONLY | O_NONBLOCK);
    // With no reader on the FIFO, O_NONBLOCK makes the open fail instead of hanging. The flag is
    // cleared next, so that write() waits while the pipe is full, and the worker then owns and
    // closes the descriptor.
    if (fd < 0)
        return false;
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    _stop = false;
    _amplitude = amplitude;
    _thread = std::thread([this, fd, frequency] {
        using clock = std::chrono::steady_clock;
        constexpr int kChunk = 960; // 20 ms
        qint64 written = 0;
        const auto begin = clock::now();
        // A little ahead of real time so the source never starves on scheduling jitter.
        const auto lead = std::chrono::milliseconds(40);
        while (!_stop) {
            // Due times count from the start, not from the previous chunk, so delays do not add
            // up. The first three chunks are due at -40, -20 and 0 ms and go out at once; after
            // that one follows every 20 ms.
            const auto due = begin + std::chrono::microseconds(written * 1000000 / 48000) - lead;
            if (clock::now() < due) {
                std::this_thread::sleep_until(due);
                continue;
            }
            const QByteArray chunk = sineWave(frequency, _amplitude, kChunk, written);
            qsizetype offset = 0;
            while (offset < chunk.size() && !_stop) {
                const ssize_t n = ::write(fd, chunk.constData() + offset, size_t(chunk.size() - offset));
                if (n <= 0)
                    break;
                offset += n;
            }
            // An incomplete chunk means that the write failed or a stop came in, and either ends
            // the worker.
            if (offset < chunk.size())
                break;
            written += kChunk;
        }
        ::close(fd);
    });
    return true;
}

void MicrophoneFeeder::stop() {
    _stop = true;
    if (_thread.joinable())
        _thread.join();
}

// ---- SpeakerRecorder

SpeakerRecorder::SpeakerRecorder(QString sink) : _sink(std::move(sink)) {}

SpeakerRecorder::~SpeakerRecorder() {
    _finish();
}

void SpeakerRecorder::_finish() {
    if (_process.state() == QProcess::NotRunning)
        return;
    // parec gets 3 seconds to end by itself before it is killed.
    _process.terminate();
    if (!_process.waitForFinished(3000)) {
        _process.kill();
        _process.waitForFinished(3000);
    }
}

bool SpeakerRecorder::start(int timeoutMs) {
    _finish();
    if (!_dir.isValid())
        return false;
    // parec writes to a file: reading its stdout through QProcess stalled after the first pipe-full.
    _path = _dir.filePath(QStringLiteral("speakers-%1.raw").arg(++_takes));
    _process.start(QStringLiteral("parec"),
                   {QStringLiteral("-d"), _sink + QStringLiteral(".monitor"), QStringLiteral("--raw"),
                    QStringLiteral("--latency-msec=50"), QStringLiteral("--format=s16le"),
                    QStringLiteral("--rate=48000"), QStringLiteral("--channels=2"), _path});
    if (!_process.waitForStarted(timeoutMs))
        return false;
    QDeadlineTimer deadline(timeoutMs);
    // Each take has a new file name, so a size above zero can only come from this recording.
    while (QFileInfo(_path).size() == 0 && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    _skip = QFileInfo(_path).size(); // count from here
    return _skip > 0;
}

QByteArray SpeakerRecorder::stop() {
    _finish();
    QFile file(_path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // A stereo frame has 4 bytes, so the start is rounded down to a whole one: 4098 becomes 4096.
    // Two bytes off would swap left and right.
    file.seek(_skip - _skip % 4);
    const QByteArray stereo = file.readAll();
    const qsizetype frames = stereo.size() / 4;
    QByteArray mono(frames * 2, Qt::Uninitialized);
    const auto *in = reinterpret_cast<const qint16 *>(stereo.constData());
    auto *out = reinterpret_cast<qint16 *>(mono.data());
    // The sum needs an int: 30000 + 30000 does not fit a qint16, but its half does.
    for (qsizetype i = 0; i < frames; ++i)
        out[i] = qint16((int(in[2 * i]) + int(in[2 * i + 1])) / 2);
    return mono;
}

} // namespace ostrel::test
