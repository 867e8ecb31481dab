/*
 * Feeds a clip to DesktopAudio frame by frame from a detached coroutine, the pump, which reads
 * source samples, scales and resamples them, and sleeps until the next frame is due. The position
 * is counted in source samples, possibly fractional, and moves on only after a frame has been
 * handed over. Control calls never wait for the old pump: they renew the token, and the pump
 * leaves when it next compares its own copy. After each wait the code checks that the player still
 * exists before it touches members.
 */
#include "app/voice/desktop_clip_audio.h"

#include "app/core/clock.h"
#include "app/core/json_read.h"
#include "app/core/logging.h"
#include "app/core/unhandled_error.h"
#include "app/voice/desktop_audio.h"
#include "app/voice/wav_header.h"

#include <QFile>
#include <QJsonObject>
#include <QtEndian>

#include <algorithm>
#include <cmath>

namespace ostrel {

namespace {

// Saturates instead of wrapping: 20000 at volume 2.0 gives 40000, which becomes 32767.
qint16 scaledSample(qint16 sample, double volume) {
    return qint16(std::clamp<long>(std::lround(sample * volume), -32768, 32767));
}

qint64 queuedFrames(const QVariantMap &diagnostics) {
    return json::integer(
        QJsonValue::fromVariant(diagnostics.value(bridge::AudioDiagnosticsKey::queuedPlaybackFrames())));
}

} // namespace

DesktopClipPlayer::DesktopClipPlayer(DesktopAudio *audio, Clock &clock, QObject *parent)
    : QObject(parent), _audio(audio), _clock(clock) {}

DesktopClipPlayer::~DesktopClipPlayer() = default;

QString DesktopClipPlayer::openFailedText() {
    return tr("The audio file could not be opened.");
}

QString DesktopClipPlayer::invalidRateText() {
    return tr("The audio sample rate is not valid.");
}

QString DesktopClipPlayer::invalidSpeedText() {
    return tr("The playback speed is not valid.");
}

QString DesktopClipPlayer::readFailedText() {
    return tr("The audio file could not be read.");
}

// The rate is never zero here: it starts at the output rate, and start() stores only a positive
// one. Sample 8000 at 16000 Hz gives 500 ms.
int DesktopClipPlayer::positionMs() const {
    return int(std::lround(_position * 1000.0 / _rate));
}

void DesktopClipPlayer::_dropSource() {
    if (_file)
        _file->close();
    _file.reset();
    _pcm.clear();
    _hasSource = false;
    _totalSamples = 0;
    _position = 0;
}

// When two starts overlap, the earlier one finds a newer request number after its wait and returns
// quietly, so only the latest source is installed.
QCoro::Task<> DesktopClipPlayer::start(Source source) {
    QPointer<DesktopClipPlayer> self(this);
    const int request = ++_startRequest;
    co_await stop();
    if (!self || request != _startRequest)
        co_return;

    // Validation follows the stop, so a rejected source still ends the previous clip, and the
    // error set here is not wiped by stop().
    if (source.rate <= 0) {
        _error = invalidRateText();
        throw ClipPlayerError(_error);
    }
    if (!std::isfinite(source.speed) || source.speed <= 0) {
        _error = invalidSpeedText();
        throw ClipPlayerError(_error);
    }
    if (!source.path.isEmpty()) {
        auto file = std::make_unique<QFile>(source.path);
        if (!file->open(QIODevice::ReadOnly)) {
            qCWarning(lcAudio) << "clip file could not be opened:" << file->errorString();
            _error = openFailedText();
            throw ClipPlayerError(_error);
        }
        // 16-bit mono after a 44-byte header.
        _totalSamples = std::max<qint64>(0, file->size() - kWavHeaderBytes) / 2;
        // A non-null file is what makes _readSamples read from disk rather than from memory.
        _file = std::move(file);
    } else {
        _pcm = source.pcm;
        _totalSamples = _pcm.size() / 2;
    }
    _hasSource = true;
    _rate = source.rate;
    // 500 ms at 16000 Hz is sample 8000; a position before the start or past the end is pulled to
    // the nearest bound.
    _position = std::clamp(double(source.positionMs) * _rate / 1000.0, 0.0, double(_totalSamples));
    _speed = source.speed;
    _volume = std::isfinite(source.volume) ? std::max(0.0, source.volume) : 1.0;
    _completed = false;
    _playing = true;
    // The playing flag must be set before this call, because the pump checks it together with the
    // token before its first frame.
    runDetached(_pump(++_token), "Clip playback");
}

// Keeps the source and position. A frame still being handed over has not advanced the position, so
// resume() sends that frame again.
QCoro::Task<> DesktopClipPlayer::pause() {
    QPointer<DesktopClipPlayer> self(this);
    ++_token;
    _playing = false;
    if (_audio)
        co_await _audio->stopPlayback();
}

// After a clip has completed, the position is still at its end, so resuming without a seek sends
// nothing and completes again.
QCoro::Task<> DesktopClipPlayer::resume() {
    if (_playing || !_hasSource)
        co_return;
    _playing = true;
    _completed = false;
    runDetached(_pump(++_token), "Clip playback");
}

QCoro::Task<> DesktopClipPlayer::stop() {
    QPointer<DesktopClipPlayer> self(this);
    ++_token;
    // Read before the source is dropped; an idle player then makes no host call.
    const bool active = _playing || _hasSource;
    _playing = false;
    _completed = false;
    _error = QString();
    _dropSource();
    if (active && _audio)
        co_await _audio->stopPlayback();
}

QCoro::Task<> DesktopClipPlayer::seek(int ms) {
    QPointer<DesktopClipPlayer> self(this);
    // Must be read before pause() clears the flag. A paused or completed clip stays silent after
    // the seek until resume() is called.
    const bool wasPlaying = _playing;
    co_await pause();
    if (!self)
        co_return;
    _position = std::clamp(double(ms) * _rate / 1000.0, 0.0, double(_totalSamples));
    _completed = false;
    if (wasPlaying)
        co_await resume();
}

void DesktopClipPlayer::setSpeed(double speed) {
    if (!std::isfinite(speed) || speed <= 0)
        throw ClipPlayerError(invalidSpeedText());
    // The pump takes the speed at every frame, so a running clip just changes pace.
    _speed = speed;
}

// Can return fewer bytes than asked for near the end of the data; _nextFrame goes by the size it
// gets. In a file, sample 100 starts at byte 44 + 200 = 244.
QByteArray DesktopClipPlayer::_readSamples(qint64 from, qint64 count) {
    if (count <= 0)
        return {};
    if (!_file)
        return _pcm.mid(from * 2, count * 2);
    if (!_file->seek(kWavHeaderBytes + 2 * from))
        throw ClipPlayerError(readFailedText());
    QByteArray bytes = _file->read(count * 2);
    if (bytes.isNull() && _file->error() != QFileDevice::NoError)
        throw ClipPlayerError(readFailedText());
    return bytes;
}

// The result is a full 1920-byte frame even at the end of the clip. With step 0.5 and position
// 100, it reads samples 100 to 580 and uses 100 to 579, each one twice.
QByteArray DesktopClipPlayer::_nextFrame(double step) {
    const auto first = qint64(std::floor(_position));
    const qint64 end =
        std::min<qint64>(_totalSamples, qint64(std::ceil(_position + step * kFrameSamples)) + 1);
    const QByteArray source = _readSamples(first, end - first);
    const qint64 available = source.size() / 2;
    const auto *in = reinterpret_cast<const uchar *>(source.constData());

    QByteArray frame(kFrameSamples * 2, '\0');
    auto *out = reinterpret_cast<uchar *>(frame.data());
    for (int i = 0; i < kFrameSamples; ++i) {
        // Nearest lower sample: no interpolation. Past the end stays silent.
        const qint64 index = qint64(std::floor(_position + i * step)) - first;
        if (index >= available || first + index >= _totalSamples)
            break;
        qToLittleEndian(scaledSample(qFromLittleEndian<qint16>(in + 2 * index), _volume), out + 2 * i);
    }
    return frame;
}

// The position reaches the end once the last frame is queued, not once it is heard, so the host's
// queue is polled every 20 ms until it is empty.
QCoro::Task<> DesktopClipPlayer::_waitForDrain(int token) {
    QPointer<DesktopClipPlayer> self(this);
    while (self && _isCurrent(token) && _audio) {
        const QVariantMap diagnostics = co_await _audio->diagnostics();
        if (!self || !_isCurrent(token) || queuedFrames(diagnostics) <= 0)
            co_return;
        co_await delay(_clock, kFrameMs);
    }
}

QCoro::Task<> DesktopClipPlayer::_pump(int token) {
    QPointer<DesktopClipPlayer> self(this);
    qint64 schedule = _clock.monotonicMs();
    while (self && _isCurrent(token)) {
        if (_position >= _totalSamples) {
            co_await _waitForDrain(token);
            if (!self || !_isCurrent(token))
                co_return;
            _playing = false;
            _completed = true;
            co_return;
        }

        // Source samples per output sample: a 16000 Hz clip at speed 1.5 gives 0.5. The local copy
        // also moves the position below, so a speed change during the wait cannot make it disagree
        // with the frame sent.
        const double step = double(_rate) / kOutputRate * _speed;
        QByteArray frame;
        QString failure;
        try {
            frame = _nextFrame(step);
        } catch (const ClipPlayerError &error) {
            failure = error.message();
        }
        if (!failure.isNull()) {
            qCWarning(lcAudio) << "clip playback stopped:" << failure;
            // The source and position are kept, so resume() tries the same frame again.
            _error = failure;
            _playing = false;
            co_return;
        }

        if (_audio) {
            // The predicate may run after the player is gone, so it holds a QPointer rather than a
            // bare this.
            const QPointer<DesktopClipPlayer> guard = self;
            std::function<bool()> stillWanted = [guard, token] { return guard && guard->_isCurrent(token); };
            co_await _audio->queueLocalPcm(frame, std::move(stillWanted));
            if (!self || !_isCurrent(token))
                co_return;
        }
        _position = std::min(_position + step * kFrameSamples, double(_totalSamples));

        // Deadlines add up from the schedule, not from the time of waking, so time spent sending
        // does not slow the clip. Due at 1020 with now 1008, it waits 12 ms; at 1080 it waits 1 ms
        // and catches up; at 1150 the lag of 130 restarts the schedule from now.
        schedule += kFrameMs;
        const qint64 now = _clock.monotonicMs();
        if (now - schedule > kMaxLagMs)
            schedule = now;
        const int wait = int(std::max<qint64>(1, schedule - now));
        co_await delay(_clock, wait);
    }
}

} // namespace ostrel
