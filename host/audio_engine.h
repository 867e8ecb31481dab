#pragma once

#include "app/core/clock.h"
#include "bridge/audio_channel.h"
#include "bridge/method_channel.h"
#include "host/audio_conversion.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QByteArray>
#include <QObject>
#include <QPointer>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

class QAudioSink;
class QTimer;
class QAudioSource;
class QIODevice;
class QWidget;

namespace ostrel::host {

class AudioFileDialogs;

// The host side of "ostrel/audio": microphone capture and speaker playback of
// 48 kHz mono PCM16 on the chosen devices, levels, device lists and the WAV
// file dialogs. Everything runs on the GUI thread; device notifications reach
// it only through queued signals.
class AudioEngine : public QObject {
    Q_OBJECT
public:
    AudioEngine(bridge::ChannelRegistry *registry, QObject *parent = nullptr);
    AudioEngine(bridge::ChannelRegistry *registry, Clock &clock, QObject *parent = nullptr);
    ~AudioEngine() override;

    // Whether a device accepts a format. Defaults to QAudioDevice::isFormatSupported;
    // tests narrow it to make a device open with a later candidate.
    using FormatCheck = std::function<bool(const QAudioDevice &, const QAudioFormat &)>;
    void setFormatCheck(FormatCheck check);

    // Starts the output stream and answers the device the engine writes to.
    // Defaults to QAudioSink::start(); tests put a device with little room in front.
    using OutputStarter = std::function<QIODevice *(QAudioSink &sink)>;
    void setOutputStarter(OutputStarter starter);

    // Called when a device fails under a running stream (the serial engine releases the radio).
    void setFailureCallback(std::function<void()> callback);

    // The window that owns the file dialogs (defaults to the parent when it is a widget).
    void setDialogOwner(QWidget *owner);

    // Stops capture and playback. Also run on destruction, so that no Qt audio
    // object outlives the engine.
    void dispose();

    // Tried in this order when a device is opened.
    static const std::vector<PcmLayout> &formatCandidates();

    static constexpr int kWatchdogIntervalMs = 1000;
    static constexpr int kWatchdogSilenceMs = 2500;
    // The capture device hands over audio in periods this long; it is read
    // when a frame should be complete and then every half period until it is,
    // so a frame leaves within a few milliseconds of being complete.
    static constexpr int kCapturePeriodMs = 5;

private:
    struct PlaybackBuffer {
        QByteArray data;
        qint64 end = 0; // stream offset just past this buffer
    };

    bridge::MethodTable _methods();

    bridge::MethodResult _startCapture();
    void _stopCapture();
    void _readCapture();
    void _readCaptureNow();
    void _dropStaleCapture();
    void _deliverCaptureFrame(qint16 *samples);
    void _onWatchdog();
    void _onSourceStateChanged(QAudioSource *source);
    void _failCapture(const QString &text);

    bridge::MethodResult _queuePcm(const QVariant &arguments);
    bool _openOutput(QString *failure);
    bool _restartSink(QString *failure);
    qint64 _playedBytes() const;
    void _retirePlayedBuffers();
    bool _writePending();
    void _pumpPlayback();
    void _flushPlayback();
    void _resetPlayback();
    void _stopPlayback();
    void _onSinkStateChanged(QAudioSink *sink);
    QByteArray _takeBuffer(qsizetype size);

    void _setLevels(const QVariant &arguments);
    QVariantMap _devices() const;
    bridge::MethodResult _selectDevices(const QVariant &arguments);
    QVariantMap _diagnostics() const;

    QAudioDevice _inputDevice() const;
    QAudioDevice _outputDevice() const;
    bool _accepts(const QAudioDevice &device, PcmLayout layout) const;

    Clock &_clock;
    std::unique_ptr<bridge::MethodChannel> _channel;
    FormatCheck _formatCheck;
    OutputStarter _outputStarter;
    AudioFileDialogs *_dialogs = nullptr;
    std::function<void()> _failureCallback;

    int _inputDeviceId = -1;
    int _outputDeviceId = -1;
    PcmLayout _inputLayout = kApplicationLayout;
    PcmLayout _outputLayout = kApplicationLayout;
    double _speakerGain = 1.0;
    double _microphoneGain = 1.0;
    QString _lastError;

    // Capture.
    QPointer<QAudioSource> _source;
    QPointer<QIODevice> _sourceIo;
    bool _capturing = false;
    int _captureGeneration = 0;
    ClockTimer *_watchdog = nullptr;
    // Device cadence, not a time-out: always on the real clock.
    QTimer *_capturePoll = nullptr;
    qint64 _lastCaptureMs = 0;
    qint64 _captureStartMs = 0;
    bool _captureFresh = false; // nothing read yet since the start
    QByteArray _captureBuffer;  // four 20 ms periods of the input layout
    qsizetype _captureFill = 0;
    qint64 _capturedFrames = 0;

    // Playback.
    QPointer<QAudioSink> _sink;
    QPointer<QIODevice> _sinkIo;
    std::deque<PlaybackBuffer> _playbackQueue;
    std::vector<QByteArray> _sparePlaybackBuffers;
    QByteArray _gainScratch;
    qint64 _queuedBytes = 0;    // bytes of the buffers in the queue
    qint64 _streamQueued = 0;   // stream offset of the end of the last queued buffer
    qint64 _streamWritten = 0;  // stream offset written to the device so far
    qint64 _playStartBytes = 0; // stream offset the device started playing from ...
    qint64 _playStartMs = 0;    // ... at this monotonic time
    ClockTimer *_playbackTimer = nullptr;
    qint64 _playbackFrames = 0;
    qint64 _droppedPlaybackFrames = 0;
};

} // namespace ostrel::host
