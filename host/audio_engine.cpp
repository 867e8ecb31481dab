/*
 * Serves the audio method channel: it records the microphone and plays PCM through Qt's audio
 * devices. Captured bytes gather in one buffer and leave as gained, converted 20 ms frames tagged
 * with a generation number. Playback converts each incoming buffer to the device layout, queues it
 * and lets a timer feed the device and retire what has been played. Both directions open the first
 * layout the device accepts. Failures close the direction concerned and stay readable in
 * _lastError until a later start or queued buffer succeeds.
 */
#include "host/audio_engine.h"

#include "app/core/logging.h"
#include "app/core/system_texts.h"
#include "host/audio_file_dialogs.h"

#include <QAudioSink>
#include <QAudioSource>
#include <QCoreApplication>
#include <QMediaDevices>
#include <QTimer>
#include <QWidget>

#include <cmath>
#include <cstring>

namespace ostrel::host {

using bridge::AudioChannel;
using bridge::AudioDiagnosticsKey;
using bridge::AudioError;
using bridge::AudioEvent;
using bridge::AudioKey;
using bridge::AudioMethod;
using bridge::MethodResult;

namespace {

// The device's own buffer: two periods, so the stream starts promptly.
constexpr int kSinkPeriods = 2;
// A quarter of the 40 ms requested for the sink's buffer, so the pump runs several times before a
// full device runs dry.
constexpr int kPumpIntervalMs = 10;
constexpr int kMaxErrorLength = 256;

QString deviceErrorText(QAudio::Error error) {
    switch (error) {
    case QAudio::OpenError:
        return QObject::tr("The audio device could not be opened.");
    case QAudio::IOError:
        return QObject::tr("The audio device stopped transferring data.");
    case QAudio::UnderrunError:
        return QObject::tr("The audio device ran out of data.");
    case QAudio::FatalError:
        return QObject::tr("The audio system is not available.");
    // A start can fail without the device naming an error, so NoError ends in the general text
    // below.
    case QAudio::NoError:
        break;
    }
    return QObject::tr("The audio device could not be opened.");
}

// Only the device's text is cut to the limit; the prefix is kept whole.
QString withPrefix(const QString &prefix, const QString &text) {
    return prefix + text.left(kMaxErrorLength);
}

QString microphoneError(const QString &text) {
    return withPrefix(QObject::tr("Microphone: "), text);
}
QString speakersError(const QString &text) {
    return withPrefix(QObject::tr("Speakers: "), text);
}

QAudioFormat formatFor(PcmLayout layout) {
    QAudioFormat format;
    format.setSampleRate(layout.rate);
    format.setChannelCount(layout.channels);
    format.setSampleFormat(QAudioFormat::Int16);
    return format;
}

// Integral codec values only; a double is not a device id.
bool readInteger(const QVariant &value, qint64 *out) {
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
        *out = value.toLongLong();
        return true;
    // A value above the signed range would wrap to a negative one: 2^64 - 1 would turn into -1,
    // the id of the system default.
    case QMetaType::ULongLong:
        if (value.toULongLong() > quint64(std::numeric_limits<qint64>::max()))
            return false;
        *out = qint64(value.toULongLong());
        return true;
    default:
        return false;
    }
}

// Leaves *out untouched when the key is missing, is not a number or is not finite, so a caller can
// pass the current level and keep it on bad input.
bool readLevel(const QVariantMap &map, const QString &key, double *out) {
    const auto it = map.constFind(key);
    if (it == map.constEnd())
        return false;
    switch (it->typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        break;
    default:
        return false;
    }
    const double value = it->toDouble();
    // std::clamp would let NaN through, and it would then reach every sample by way of the gain.
    if (!std::isfinite(value))
        return false;
    *out = std::clamp(value, 0.0, 1.0);
    return true;
}

} // namespace

AudioEngine::AudioEngine(bridge::ChannelRegistry *registry, QObject *parent)
    : AudioEngine(registry, Clock::system(), parent) {}

AudioEngine::AudioEngine(bridge::ChannelRegistry *registry, Clock &clock, QObject *parent)
    : QObject(parent), _clock(clock), _channel(std::make_unique<bridge::MethodChannel>(
                                          AudioChannel::name(), bridge::ChannelSide::Host, registry)),
      _dialogs(new AudioFileDialogs(this)) {
    _formatCheck = [](const QAudioDevice &device, const QAudioFormat &format) {
        return device.isFormatSupported(format);
    };
    _outputStarter = [](QAudioSink &sink) { return sink.start(); };
    _dialogs->setOwner(qobject_cast<QWidget *>(parent));
    _watchdog = _clock.createTimer(this);
    connect(_watchdog, &ClockTimer::timeout, this, &AudioEngine::_onWatchdog);
    _capturePoll = new QTimer(this);
    _capturePoll->setTimerType(Qt::PreciseTimer);
    // Single shot because _readCapture() works out the next delay itself after each read.
    _capturePoll->setSingleShot(true);
    connect(_capturePoll, &QTimer::timeout, this, &AudioEngine::_readCapture);
    // The first use of the sound system connects to its server; do it now
    // rather than in the first press.
    QMetaObject::invokeMethod(
        this, [] { QMediaDevices::defaultAudioInput(); }, Qt::QueuedConnection);
    _playbackTimer = _clock.createTimer(this);
    connect(_playbackTimer, &ClockTimer::timeout, this, &AudioEngine::_pumpPlayback);
    // Qt's PulseAudio back end can abort when a stream outlives the application.
    if (auto *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &AudioEngine::dispose);
    // Goes in last, since the handlers use the timers and dialogs created above.
    _channel->setMethodTable(_methods());
}

AudioEngine::~AudioEngine() {
    // No call may arrive while the devices are torn down.
    _channel.reset();
    dispose();
}

void AudioEngine::setFormatCheck(FormatCheck check) {
    _formatCheck = std::move(check);
}

void AudioEngine::setOutputStarter(OutputStarter starter) {
    _outputStarter = std::move(starter);
}

// Called by _failCapture() once capture has already stopped and before the error event goes out on
// the channel.
void AudioEngine::setFailureCallback(std::function<void()> callback) {
    _failureCallback = std::move(callback);
}

void AudioEngine::setDialogOwner(QWidget *owner) {
    _dialogs->setOwner(owner);
}

// May run several times, from the channel, at application quit and in the destructor; both halves
// cope with nothing being open. It sets no closed state, so a later start opens a device again.
void AudioEngine::dispose() {
    _stopCapture();
    _stopPlayback();
}

const std::vector<PcmLayout> &AudioEngine::formatCandidates() {
    // Tried in this order. 48 kHz mono comes first because it equals the application layout, which
    // makes the conversion a plain copy.
    static const std::vector<PcmLayout> candidates{{48000, 1}, {48000, 2}, {44100, 1},
                                                   {44100, 2}, {16000, 1}, {32000, 1}};
    return candidates;
}

bridge::MethodTable AudioEngine::_methods() {
    using Arguments = const QVariant &;
    using Reply = bridge::MethodReply;
    // The handlers answer before they return, except the two file dialogs, which take the reply
    // over and answer it themselves.
    bridge::MethodTable table;
    table.on(AudioMethod::startCapture(), [this](Arguments, Reply reply) { reply(_startCapture()); })
        .on(AudioMethod::stopCapture(),
            [this](Arguments, Reply reply) {
                _stopCapture();
                reply(MethodResult::success());
            })
        .on(AudioMethod::queuePcm(),
            [this](Arguments arguments, Reply reply) { reply(_queuePcm(arguments)); })
        .on(AudioMethod::resetPlayback(),
            [this](Arguments, Reply reply) {
                _resetPlayback();
                reply(MethodResult::success());
            })
        .on(AudioMethod::stopPlayback(),
            [this](Arguments, Reply reply) {
                _stopPlayback();
                reply(MethodResult::success());
            })
        .on(AudioMethod::setLevels(),
            [this](Arguments arguments, Reply reply) {
                _setLevels(arguments);
                reply(MethodResult::success());
            })
        .on(AudioMethod::hasInputDevice(),
            [](Arguments, Reply reply) {
                reply(MethodResult::success(!QMediaDevices::audioInputs().isEmpty()));
            })
        .on(AudioMethod::devices(),
            [this](Arguments, Reply reply) { reply(MethodResult::success(_devices())); })
        .on(AudioMethod::selectDevices(),
            [this](Arguments arguments, Reply reply) { reply(_selectDevices(arguments)); })
        .on(AudioMethod::diagnostics(),
            [this](Arguments, Reply reply) { reply(MethodResult::success(_diagnostics())); })
        .on(AudioMethod::dispose(),
            [this](Arguments, Reply reply) {
                dispose();
                reply(MethodResult::success());
            })
        .on(AudioMethod::chooseAudioFile(),
            [this](Arguments, Reply reply) { _dialogs->chooseAudioFile(std::move(reply)); })
        .on(AudioMethod::saveAudioFile(), [this](Arguments arguments, Reply reply) {
            const QVariant name = arguments.toMap().value(AudioKey::name());
            _dialogs->saveAudioFile(name.typeId() == QMetaType::QString ? name.toString() : QString(),
                                    std::move(reply));
        });
    return table;
}

// ---- devices

QAudioDevice AudioEngine::_inputDevice() const {
    // A negative id means the system default. Other ids are positions in the current device list,
    // looked up at each opening; past its end value() gives a null device, which the callers
    // report as no longer available.
    if (_inputDeviceId < 0)
        return QMediaDevices::defaultAudioInput();
    return QMediaDevices::audioInputs().value(_inputDeviceId);
}

QAudioDevice AudioEngine::_outputDevice() const {
    if (_outputDeviceId < 0)
        return QMediaDevices::defaultAudioOutput();
    return QMediaDevices::audioOutputs().value(_outputDeviceId);
}

bool AudioEngine::_accepts(const QAudioDevice &device, PcmLayout layout) const {
    return _formatCheck(device, formatFor(layout));
}

QVariantMap AudioEngine::_devices() const {
    auto describe = [](const QList<QAudioDevice> &devices) {
        QVariantList list;
        for (qsizetype i = 0; i < devices.size(); ++i) {
            if (devices[i].isNull())
                continue;
            // The id stays the list position even when a null entry before it was skipped, because
            // _inputDevice() and _outputDevice() index the same lists.
            list.append(QVariantMap{{AudioKey::id(), int(i)}, {AudioKey::name(), devices[i].description()}});
        }
        return list;
    };
    return {{AudioKey::inputs(), describe(QMediaDevices::audioInputs())},
            {AudioKey::outputs(), describe(QMediaDevices::audioOutputs())},
            {AudioKey::inputId(), _inputDeviceId},
            {AudioKey::outputId(), _outputDeviceId}};
}

MethodResult AudioEngine::_selectDevices(const QVariant &arguments) {
    // Buffers that have finished playing stay queued until someone retires them. Without this step
    // they would make the engine look busy although nothing is audible any more.
    _retirePlayedBuffers();
    if (_capturing || !_playbackQueue.empty())
        return MethodResult::error(
            AudioError::audioBusy(),
            tr("Stop PTT and wait for received audio to finish before changing devices."));
    const QVariantMap map = arguments.toMap();
    qint64 inputId = 0;
    qint64 outputId = 0;
    // Both ids must pass before either is stored. -1 selects the default; with two inputs present,
    // 0 and 1 are accepted and 2 is refused.
    const bool valid = readInteger(map.value(AudioKey::inputId()), &inputId) &&
                       readInteger(map.value(AudioKey::outputId()), &outputId) && inputId >= -1 &&
                       outputId >= -1 && (inputId < 0 || inputId < QMediaDevices::audioInputs().size()) &&
                       (outputId < 0 || outputId < QMediaDevices::audioOutputs().size());
    if (!valid)
        return MethodResult::error(AudioError::invalidDevice(), systemText::audioDeviceGone());
    // An idle sink can still be open on the old device. Closing it makes the next _queuePcm() open
    // the new one.
    _stopPlayback();
    _inputDeviceId = int(inputId);
    _outputDeviceId = int(outputId);
    qCInfo(lcAudio) << "audio devices selected: input" << _inputDeviceId << "output" << _outputDeviceId;
    return MethodResult::success();
}

void AudioEngine::_setLevels(const QVariant &arguments) {
    const QVariantMap map = arguments.toMap();
    readLevel(map, AudioKey::speaker(), &_speakerGain);
    readLevel(map, AudioKey::microphone(), &_microphoneGain);
}

QVariantMap AudioEngine::_diagnostics() const {
    // The frame counters count chunks, not samples: one per delivered 20 ms capture period and one
    // per buffer accepted by _queuePcm().
    return {{AudioDiagnosticsKey::sampleRate(), kApplicationLayout.rate},
            {AudioDiagnosticsKey::inputSampleRate(), _inputLayout.rate},
            {AudioDiagnosticsKey::outputSampleRate(), _outputLayout.rate},
            {AudioDiagnosticsKey::inputChannels(), _inputLayout.channels},
            {AudioDiagnosticsKey::outputChannels(), _outputLayout.channels},
            {AudioDiagnosticsKey::frameBytes(), kApplicationFrameBytes},
            {AudioDiagnosticsKey::captureActive(), _capturing},
            {AudioDiagnosticsKey::capturedFrames(), _capturedFrames},
            {AudioDiagnosticsKey::playbackFrames(), _playbackFrames},
            {AudioDiagnosticsKey::queuedPlaybackFrames(), qint64(_playbackQueue.size())},
            {AudioDiagnosticsKey::droppedPlaybackFrames(), _droppedPlaybackFrames},
            {AudioDiagnosticsKey::inputDevices(), int(QMediaDevices::audioInputs().size())},
            {AudioDiagnosticsKey::outputDevices(), int(QMediaDevices::audioOutputs().size())},
            {AudioDiagnosticsKey::lastError(), _lastError}};
}

// ---- capture

MethodResult AudioEngine::_startCapture() {
    // A second start keeps the running stream and returns its generation, so frames already under
    // way still match.
    if (_capturing)
        return MethodResult::success(
            QVariantMap{{AudioKey::started(), true}, {AudioKey::generation(), _captureGeneration}});

    QString failure;
    const QAudioDevice device = _inputDevice();
    if (device.isNull()) {
        failure = tr("The selected audio device is no longer available.");
    } else {
        // Stands as the reason only if the loop ends without one accepted format.
        failure = tr("The audio device does not accept 16-bit PCM audio.");
        for (const PcmLayout layout : formatCandidates()) {
            if (!_accepts(device, layout))
                continue; // the device refuses this format: try the next one
            auto *source = new QAudioSource(device, formatFor(layout), this);
            source->setBufferSize(qsizetype(layout.frameBytes()) * layout.rate * kCapturePeriodMs / 1000);
            QIODevice *io = source->start();
            // A format that was accepted but cannot be opened ends the search; only a refused
            // format moves on to the next candidate.
            if (!io || source->error() != QAudio::NoError) {
                failure = deviceErrorText(source->error());
                source->stop();
                source->deleteLater();
                break;
            }
            // Each frame and error event carries this number, which lets the receiver tell this
            // stream from earlier ones.
            ++_captureGeneration;
            _source = source;
            _sourceIo = io;
            _inputLayout = layout;
            // Room for four periods, 7680 bytes at 48 kHz mono. Less than one period is left over
            // after each round of delivery, so the next read has space.
            _captureBuffer.resize(qsizetype(layout.periodBytes()) * 4);
            _captureFill = 0;
            // Read at once, not after a queued hop; the poll keeps a steady cadence
            // where the device's own notifications come in bursts.
            connect(io, &QIODevice::readyRead, this, &AudioEngine::_readCapture);
            _capturePoll->start(kCapturePeriodMs);
            // Emitted from PulseAudio's thread too: only ever handled on ours.
            connect(
                source, &QAudioSource::stateChanged, this, [this, source] { _onSourceStateChanged(source); },
                Qt::QueuedConnection);
            _capturing = true;
            // Seeded with the start time so that the watchdog also catches a device that opens but
            // never delivers a byte.
            _lastCaptureMs = _clock.monotonicMs();
            _captureStartMs = _lastCaptureMs;
            _captureFresh = true;
            _watchdog->start(kWatchdogIntervalMs);
            _lastError.clear();
            qCInfo(lcAudio) << "capture started:" << device.description() << layout.rate << "Hz"
                            << layout.channels << "ch, generation" << _captureGeneration;
            return MethodResult::success(
                QVariantMap{{AudioKey::started(), true}, {AudioKey::generation(), _captureGeneration}});
        }
    }
    _lastError = microphoneError(failure);
    ++_captureGeneration;
    _watchdog->stop();
    qCWarning(lcAudio) << "capture failed:" << _lastError;
    return MethodResult::error(AudioError::captureFailed(), _lastError);
}

void AudioEngine::_stopCapture() {
    // The generation moves on even when nothing was running, so it never names a stream that has
    // ended.
    ++_captureGeneration;
    _capturing = false;
    _watchdog->stop();
    _capturePoll->stop();
    _captureFill = 0;
    if (QAudioSource *source = _source.data()) {
        // The members are cleared and the signals cut before stop(), so the state change it causes
        // is not taken for a failure. Deletion is deferred because a stop can come from within a
        // frame delivery, while the device is still being read.
        _source.clear();
        _sourceIo.clear();
        source->disconnect(this);
        source->stop();
        source->deleteLater();
    }
}

void AudioEngine::_readCapture() {
    // A poll or readyRead that comes in after a stop ends here.
    if (!_capturing || !_sourceIo)
        return;
    _readCaptureNow();
    // Look again when the frame being filled should be complete, rather than
    // every few milliseconds: one or two wake-ups per frame.
    if (_capturing) {
        const qint64 missing = qMax<qint64>(0, qint64(_inputLayout.periodBytes()) - _captureFill);
        const qint64 bytesPerSecond = qint64(_inputLayout.rate) * _inputLayout.frameBytes();
        // With 960 of 1920 bytes missing at 48 kHz mono (96000 bytes per second), the rest is due
        // in 10 ms; the extra millisecond makes up for the truncating division. The result is held
        // between half the capture period and 20 ms.
        const int dueMs = int(missing * 1000 / bytesPerSecond) + 1;
        _capturePoll->start(qBound(kCapturePeriodMs / 2, dueMs, 20));
    }
}

void AudioEngine::_readCaptureNow() {
    const qsizetype period = _inputLayout.periodBytes();
    for (;;) {
        const qint64 n =
            _sourceIo->read(_captureBuffer.data() + _captureFill, _captureBuffer.size() - _captureFill);
        if (n <= 0)
            break;
        // Taken when bytes arrive, not when a frame is complete, since the watchdog measures the
        // silence of the device.
        _lastCaptureMs = _clock.monotonicMs();
        _captureFill += n;
        if (_captureFresh)
            _dropStaleCapture();
        qsizetype offset = 0;
        // Only whole 20 ms periods are delivered; a partial one waits for the rest.
        while (_captureFill - offset >= period) {
            _deliverCaptureFrame(reinterpret_cast<qint16 *>(_captureBuffer.data() + offset));
            // The receiver of a frame may stop the capture, which sets _captureFill to 0. Going on
            // would subtract the offset from that and hand memmove a negative length.
            if (!_capturing)
                return;
            offset += period;
        }
        if (offset > 0) {
            // Moves the started period to the front: of 2500 bytes at 48 kHz mono, 1920 were
            // delivered and 580 stay for the next read to add to.
            std::memmove(_captureBuffer.data(), _captureBuffer.constData() + offset, _captureFill - offset);
            _captureFill -= offset;
        }
    }
}

// Some sources hand a new stream what they captured before it opened (a
// third of a second from a PulseAudio pipe source). That audio is older than
// the press; sending it would delay the whole transmission by its length, so
// the first read drains the source and keeps only what is recent.
void AudioEngine::_dropStaleCapture() {
    _captureFresh = false;
    const qint64 elapsedMs = qMax<qint64>(0, _clock.monotonicMs() - _captureStartMs);
    // Audio counts as recent if it fits the time since the start plus one period, at most two
    // periods. At 48 kHz mono, 15 ms after the start keeps 35 ms or 3360 bytes; 100 ms after it
    // the cap of 3840 applies. Multiplying by the frame size last keeps whole frames, so channels
    // do not swap.
    const qint64 recent = (elapsedMs + 20) * _inputLayout.rate / 1000 * _inputLayout.frameBytes();
    const qsizetype keep = qsizetype(qMin<qint64>(recent, qint64(_inputLayout.periodBytes()) * 2));
    qint64 dropped = 0;
    for (;;) {
        // Trimming ahead of each read leaves at least two of the buffer's four periods free. It
        // also means the loop can only end with no more than `keep` bytes held, and those are the
        // newest.
        if (_captureFill > keep) {
            std::memmove(_captureBuffer.data(), _captureBuffer.constData() + (_captureFill - keep), keep);
            dropped += _captureFill - keep;
            _captureFill = keep;
        }
        const qint64 n =
            _sourceIo->read(_captureBuffer.data() + _captureFill, _captureBuffer.size() - _captureFill);
        if (n <= 0)
            break;
        _captureFill += n;
    }
    if (dropped > 0)
        qCDebug(lcAudio) << "capture start: dropped" << dropped << "bytes captured before the start";
}

void AudioEngine::_deliverCaptureFrame(qint16 *samples) {
    // Samples over all channels, which is what applyGain() expects; the conversion below wants
    // frames, hence the division by the channel count.
    const qsizetype count = _inputLayout.periodBytes() / 2;
    // Works in place on the capture buffer, whose delivered bytes are not needed again.
    applyGain(samples, count, _microphoneGain);
    QByteArray frame(kApplicationFrameBytes, Qt::Uninitialized);
    const qsizetype inFrames = count / _inputLayout.channels;
    const qsizetype produced = convertPcm(samples, inFrames, _inputLayout,
                                          reinterpret_cast<qint16 *>(frame.data()), kApplicationLayout);
    // One period of any candidate layout converts to 960 mono samples, for example 882 frames at
    // 44.1 kHz or 320 at 16 kHz. Another count would leave part of the uninitialized frame
    // unfilled, so such a period is not sent.
    if (produced * 2 != kApplicationFrameBytes) {
        qCWarning(lcAudio) << "capture period converted to" << produced << "samples; dropped";
        return;
    }
    ++_capturedFrames;
    _channel->invokeMethod(
        AudioEvent::microphoneFrame(),
        QVariantMap{{AudioKey::generation(), _captureGeneration}, {AudioKey::pcm(), frame}});
}

void AudioEngine::_onWatchdog() {
    if (!_capturing)
        return;
    // A quiet microphone still delivers bytes and passes; only a stream without any data for
    // longer than the limit is ended.
    if (_clock.monotonicMs() - _lastCaptureMs <= kWatchdogSilenceMs)
        return;
    _failCapture(systemText::microphoneStoppedDelivering());
}

void AudioEngine::_onSourceStateChanged(QAudioSource *source) {
    // The notice is queued and can arrive after its source was replaced, so the pointer is
    // compared before it is used.
    if (!_capturing || source != _source.data())
        return;
    if (source->state() == QAudio::StoppedState && source->error() != QAudio::NoError)
        _failCapture(microphoneError(deviceErrorText(source->error())));
}

void AudioEngine::_failCapture(const QString &text) {
    // Kept because _stopCapture() raises the number, while the event must name the stream that
    // failed.
    const int generation = _captureGeneration;
    _lastError = text;
    qCWarning(lcAudio) << "capture stopped:" << text;
    _stopCapture();
    if (_failureCallback)
        _failureCallback();
    // The destructor drops the channel before it closes the devices.
    if (_channel)
        _channel->invokeMethod(
            AudioEvent::microphoneError(),
            QVariantMap{{AudioKey::generation(), generation}, {AudioKey::message(), text}});
}

// ---- playback

MethodResult AudioEngine::_queuePcm(const QVariant &arguments) {
    const QVariant pcmValue = arguments.toMap().value(AudioKey::pcm());
    if (pcmValue.typeId() != QMetaType::QByteArray)
        return MethodResult::error(AudioError::invalidPcm(), tr("Expected PCM audio."));
    const QByteArray pcm = pcmValue.toByteArray();
    if (pcm.isEmpty() || pcm.size() % 2 != 0 || pcm.size() > AudioChannel::kMaxQueuedBytes)
        return MethodResult::error(AudioError::invalidPcm(), tr("Expected mono PCM16 audio at 48 kHz."));

    QString failure;
    // The output opens with the first buffer and again after anything that closed it.
    if (!_sink && !_openOutput(&failure)) {
        _lastError = speakersError(failure);
        qCWarning(lcAudio) << "playback failed:" << _lastError;
        return MethodResult::error(AudioError::playbackFailed(), _lastError);
    }

    const qsizetype samples = pcm.size() / 2;
    const qint16 *input = reinterpret_cast<const qint16 *>(pcm.constData());
    if (_speakerGain != 1.0) {
        // The gain is applied to a copy, since the caller's bytes are read-only here. The scratch
        // buffer is kept between calls.
        _gainScratch.resize(pcm.size());
        std::memcpy(_gainScratch.data(), pcm.constData(), pcm.size());
        applyGain(reinterpret_cast<qint16 *>(_gainScratch.data()), samples, _speakerGain);
        input = reinterpret_cast<const qint16 *>(_gainScratch.constData());
    }
    // 960 samples for a 44.1 kHz stereo device become 882 frames of 4 bytes, 3528 bytes in all.
    const qsizetype outFrames = convertedFrameCount(samples, kApplicationLayout, _outputLayout);
    QByteArray buffer = _takeBuffer(outFrames * _outputLayout.frameBytes());
    convertPcm(input, samples, kApplicationLayout, reinterpret_cast<qint16 *>(buffer.data()), _outputLayout);

    // Latency never grows beyond 200 ms: when the device is that far behind,
    // everything still queued is dropped and the new buffer starts afresh.
    _retirePlayedBuffers();
    // Ten periods of 20 ms, 19200 bytes at 48 kHz mono. The bound is not checked again after the
    // flush, so a single buffer longer than this is still queued whole.
    const qint64 bound = qint64(_outputLayout.periodBytes()) * 10;
    if (_queuedBytes + buffer.size() > bound) {
        const qint64 dropped = qint64(_playbackQueue.size());
        _droppedPlaybackFrames += dropped;
        _flushPlayback();
        qCDebug(lcAudio) << "playback queue over 200 ms; dropped" << dropped << "buffers";
        // Emptying our queue is not enough, because the device holds audio of its own. The restart
        // discards that too and sets the stream positions back to zero, to match the empty queue.
        if (!_restartSink(&failure)) {
            _sparePlaybackBuffers.push_back(std::move(buffer));
            _stopPlayback();
            _lastError = speakersError(failure);
            qCWarning(lcAudio) << "playback failed:" << _lastError;
            return MethodResult::error(AudioError::playbackFailed(), _lastError);
        }
    }
    // The device may have stopped since the last buffer. Its error is read first, because
    // _stopPlayback() clears _sink.
    if (!_sinkIo || _sink->state() == QAudio::StoppedState) {
        failure = deviceErrorText(_sink ? _sink->error() : QAudio::OpenError);
        _sparePlaybackBuffers.push_back(std::move(buffer));
        _stopPlayback();
        _lastError = speakersError(failure);
        qCWarning(lcAudio) << "playback failed:" << _lastError;
        return MethodResult::error(AudioError::playbackFailed(), _lastError);
    }

    // Raised before the buffer is queued, so that `end` is the stream position just past its last
    // byte: two buffers of 1920 bytes end at 1920 and 3840.
    _streamQueued += buffer.size();
    _queuedBytes += buffer.size();
    _playbackQueue.push_back({std::move(buffer), _streamQueued});
    if (!_writePending()) {
        failure = deviceErrorText(_sink->error() == QAudio::NoError ? QAudio::IOError : _sink->error());
        _stopPlayback();
        _lastError = speakersError(failure);
        qCWarning(lcAudio) << "playback failed:" << _lastError;
        return MethodResult::error(AudioError::playbackFailed(), _lastError);
    }
    ++_playbackFrames;
    _lastError.clear();
    // The pump only runs while something is queued; _pumpPlayback() stops it and the next buffer
    // starts it again.
    if (!_playbackTimer->isActive())
        _playbackTimer->start(kPumpIntervalMs);
    return MethodResult::success();
}

QByteArray AudioEngine::_takeBuffer(qsizetype size) {
    QByteArray buffer;
    if (!_sparePlaybackBuffers.empty()) {
        buffer = std::move(_sparePlaybackBuffers.back());
        _sparePlaybackBuffers.pop_back();
    }
    // The bytes are left over from earlier use or uninitialized; the caller has to fill the whole
    // size.
    buffer.resize(size);
    return buffer;
}

bool AudioEngine::_openOutput(QString *failure) {
    const QAudioDevice device = _outputDevice();
    if (device.isNull()) {
        *failure = tr("The selected audio device is no longer available.");
        return false;
    }
    for (const PcmLayout layout : formatCandidates()) {
        if (!_accepts(device, layout))
            continue;
        auto *sink = new QAudioSink(device, formatFor(layout), this);
        // Sink and layout are stored before the start because _restartSink() works on these
        // members. If it fails, _stopPlayback() takes the sink away again.
        _sink = sink;
        _outputLayout = layout;
        connect(
            sink, &QAudioSink::stateChanged, this, [this, sink] { _onSinkStateChanged(sink); },
            Qt::QueuedConnection);
        if (!_restartSink(failure)) {
            _stopPlayback();
            return false;
        }
        qCInfo(lcAudio) << "playback opened:" << device.description() << layout.rate << "Hz"
                        << layout.channels << "ch";
        return true;
    }
    *failure = tr("The audio device does not accept 16-bit PCM audio.");
    return false;
}

// Starts (or restarts, dropping whatever the device still held) the output stream.
bool AudioEngine::_restartSink(QString *failure) {
    // Needs _sink set and the queue empty: the positions below return to zero, and the `end` of an
    // older buffer would refer to the previous stream.
    _sinkIo.clear();
    _sink->stop();
    _sink->setBufferSize(qsizetype(_outputLayout.periodBytes()) * kSinkPeriods);
    QIODevice *io = _outputStarter(*_sink);
    if (!io || _sink->error() != QAudio::NoError) {
        *failure = deviceErrorText(_sink->error());
        return false;
    }
    _sinkIo = io;
    _streamWritten = 0;
    _streamQueued = 0;
    _playStartBytes = 0;
    _playStartMs = _clock.monotonicMs();
    return true;
}

// How far the device has played. A device plays in real time from the moment
// it has data; Qt reports no buffer completions, and its processed time lags
// by the server's latency estimate, so the position is kept on our clock.
qint64 AudioEngine::_playedBytes() const {
    const qint64 bytesPerSecond = qint64(_outputLayout.rate) * _outputLayout.frameBytes();
    const qint64 elapsedMs = qMax<qint64>(0, _clock.monotonicMs() - _playStartMs);
    // At 48 kHz mono a millisecond is 96 bytes, so 30 ms after the start 2880 bytes count as
    // played. If only 1920 were written, the result is 1920, which keeps a buffer the device has
    // not fully taken from being retired.
    const qint64 played = _playStartBytes + elapsedMs * bytesPerSecond / 1000;
    return qMin(played, _streamWritten);
}

// Buffers whose last byte the device has played are done.
void AudioEngine::_retirePlayedBuffers() {
    if (!_sink || _playbackQueue.empty())
        return;
    const qint64 played = _playedBytes();
    // Ends grow along the queue, so the first unplayed buffer ends the search. The storage goes to
    // the spares for _takeBuffer().
    while (!_playbackQueue.empty() && _playbackQueue.front().end <= played) {
        _queuedBytes -= _playbackQueue.front().data.size();
        _sparePlaybackBuffers.push_back(std::move(_playbackQueue.front().data));
        _playbackQueue.pop_front();
    }
}

// Hands the device as much of the queue as it takes now; it holds that until
// played or reset. A device whose buffer is full takes part of a write or
// nothing: the rest stays queued for the pump. False only on a device error.
bool AudioEngine::_writePending() {
    if (!_sinkIo || !_sink)
        return false;
    if (_streamWritten == _streamQueued)
        return true;
    // A device that ran dry starts again from the new data.
    if (_playedBytes() >= _streamWritten) {
        // Without the new starting point the idle time would count as playing time, and fresh data
        // would be retired as soon as it was written.
        _playStartMs = _clock.monotonicMs();
        _playStartBytes = _streamWritten;
    }
    for (const PlaybackBuffer &buffer : _playbackQueue) {
        if (buffer.end <= _streamWritten)
            continue;
        // With 2500 bytes written, a buffer of 1920 bytes ending at 3840 began at 1920, so the
        // write resumes at offset 580 with 1340 bytes to go.
        const qint64 offset = _streamWritten - (buffer.end - buffer.data.size());
        const qint64 chunk = buffer.data.size() - offset;
        const qint64 written = _sinkIo->write(buffer.data.constData() + offset, chunk);
        if (written < 0)
            return false;
        _streamWritten += written;
        // A short write means the device is full. Trying the next buffer would put its bytes ahead
        // of the rest of this one.
        if (written < chunk)
            break;
    }
    return true;
}

void AudioEngine::_pumpPlayback() {
    _retirePlayedBuffers();
    if (!_writePending()) {
        _lastError = speakersError(
            deviceErrorText(!_sink || _sink->error() == QAudio::NoError ? QAudio::IOError : _sink->error()));
        qCWarning(lcAudio) << "playback failed:" << _lastError;
        // No reply or event reports this failure; it shows in the diagnostics, and the next
        // _queuePcm() opens a new sink.
        _stopPlayback();
        return;
    }
    if (_playbackQueue.empty())
        _playbackTimer->stop();
}

// Empties only our side and leaves the stream positions as they were. Callers must follow with
// _restartSink() or reset the positions themselves, or _streamQueued would promise bytes no buffer
// holds.
void AudioEngine::_flushPlayback() {
    for (auto &buffer : _playbackQueue)
        _sparePlaybackBuffers.push_back(std::move(buffer.data));
    _playbackQueue.clear();
    _queuedBytes = 0;
    _playbackTimer->stop();
}

void AudioEngine::_resetPlayback() {
    if (!_sink)
        return;
    _flushPlayback();
    QString failure;
    // A failed restart closes the output, and the next buffer tries to open it again.
    if (!_restartSink(&failure)) {
        _lastError = speakersError(failure);
        _stopPlayback();
    }
}

void AudioEngine::_stopPlayback() {
    _flushPlayback();
    _streamWritten = 0;
    _streamQueued = 0;
    _playStartBytes = 0;
    if (QAudioSink *sink = _sink.data()) {
        // Cleared first, so a state change still queued from this sink no longer matches in
        // _onSinkStateChanged().
        _sink.clear();
        _sinkIo.clear();
        sink->disconnect(this);
        sink->stop();
        // The PulseAudio sink processes events in its destructor: never inside our call.
        sink->deleteLater();
    }
}

void AudioEngine::_onSinkStateChanged(QAudioSink *sink) {
    if (sink != _sink.data())
        return;
    // Running out of data is no failure here: _writePending() sets a new starting point when data
    // comes again.
    if (sink->state() == QAudio::StoppedState && sink->error() != QAudio::NoError &&
        sink->error() != QAudio::UnderrunError) {
        _lastError = speakersError(deviceErrorText(sink->error()));
        qCWarning(lcAudio) << "playback stopped:" << _lastError;
        _stopPlayback();
    }
}

} // namespace ostrel::host
