#pragma once

#include "bridge/method_channel.h"

#include <QByteArray>
#include <QLockFile>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <atomic>
#include <memory>
#include <thread>

// Helpers for tests against the private PulseAudio that ostrel.sh starts: a
// pipe source as microphone, a null sink as speakers.
namespace ostrel::test {

// Calls `method` and processes events until the reply arrives (or `timeoutMs` passes:
// then the result is an error with code "timeout").
bridge::MethodResult callAndWait(bridge::MethodChannel &channel, const QString &method,
                                 const QVariant &arguments = {}, int timeoutMs = 10000);

// Exclusive use of the test microphone and speakers: ctest runs test programs in
// parallel, and two writers on one FIFO (or a writer during a dead-microphone
// test) would spoil both. Take it in initTestCase; it is held until destroyed.
class PulseDevicesLock {
public:
    PulseDevicesLock();
    ~PulseDevicesLock();
    bool acquire(int timeoutMs = 180000);

private:
    std::unique_ptr<QLockFile> _lock;
};

// Whether the test audio devices are configured (the environment ostrel.sh exports).
bool pulseTestDevicesAvailable();
QString testMicrophoneFifo();
QString testSpeakersSink();

// 48 kHz mono PCM16 sine, `samples` long, starting at sample index `offset`.
QByteArray sineWave(double frequency, double amplitude, int samples, qint64 offset = 0, int rate = 48000);

// Amplitude of the `frequency` component (Goertzel), in sample units.
double toneAmplitude(const QByteArray &pcm, double frequency, int rate = 48000);
double rmsLevel(const QByteArray &pcm);

// Level of a `frequency` tone as heard through a loaded machine: the Goertzel amplitude
// of each 20 ms window, and a high percentile over the windows that carry the tone (at
// least half the strongest). Playback underruns only add silent or partial windows, so
// they cannot lower the result, while a wrong gain still moves it.
double heardToneLevel(const QByteArray &pcm, double frequency, int rate = 48000);

// Writes a continuous sine into the test microphone FIFO at real-time pace from a
// worker thread, 20 ms at a time. Stopping (or destroying) closes the writer, which
// leaves the pipe source delivering nothing.
class MicrophoneFeeder {
public:
    explicit MicrophoneFeeder(QString fifoPath = testMicrophoneFifo());
    ~MicrophoneFeeder();
    MicrophoneFeeder(const MicrophoneFeeder &) = delete;
    MicrophoneFeeder &operator=(const MicrophoneFeeder &) = delete;

    bool start(double frequency, double amplitude);
    // Changes the level from the next 20 ms on (0: silence that still flows).
    void setAmplitude(double amplitude) { _amplitude = amplitude; }
    void stop();
    bool isRunning() const { return _thread.joinable(); }

private:
    QString _fifoPath;
    std::atomic<bool> _stop{false};
    std::atomic<double> _amplitude{0};
    std::thread _thread;
};

// Records the test speakers' monitor with parec (stereo 48 kHz; 50 ms latency, since
// at its default latency parec loses what it holds when stopped) and hands back the mono mix.
class SpeakerRecorder {
public:
    explicit SpeakerRecorder(QString sink = testSpeakersSink());
    ~SpeakerRecorder();

    // Starts parec and waits until audio (silence included) flows.
    bool start(int timeoutMs = 5000);
    // Stops recording; returns 48 kHz mono PCM16.
    QByteArray stop();

private:
    void _finish();

    QString _sink;
    QTemporaryDir _dir;
    QString _path;
    int _takes = 0;
    qint64 _skip = 0;
    QProcess _process;
};

// The `windowMs` stretch of `pcm` with the most energy (48 kHz mono).
QByteArray loudestWindow(const QByteArray &pcm, int windowMs);

} // namespace ostrel::test
