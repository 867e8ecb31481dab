#include "app/live/live_gateway.h"

#include "app/core/logging.h"
#include "app/voice/voice_frame.h"

#include <QWebSocket>

#include <cmath>

namespace ostrel {

using namespace Qt::StringLiterals;

namespace {
constexpr int kLevelIntervalMs = 59;
constexpr int kLevelDecayMs = 180;
constexpr double kLevelFullScaleRms = 12'000.0;

// Root mean square of 16-bit little-endian samples over full scale, 0..1.
double frameRms(const QByteArray &pcm) {
    const qsizetype samples = pcm.size() / 2;
    const auto *bytes = reinterpret_cast<const uchar *>(pcm.constData());
    double sum = 0;
    for (qsizetype i = 0; i < samples; ++i) {
        const double sample = qint16(quint16(bytes[2 * i]) | quint16(bytes[2 * i + 1]) << 8);
        sum += sample * sample;
    }
    return qBound(0.0, std::sqrt(sum / double(samples)) / kLevelFullScaleRms, 1.0);
}
} // namespace

void LiveGateway::_initializeVoice() {
    _transmitQuality = TransmitQuality([this] {
        if (!_disposed)
            _update(_snapshot);
    });
    _pttTimings.fill(-1);
    _txMessage.reserve(VoiceFrame::opusHeaderBytes + 1275);
    _rxLevelTimer = _clock.createSingleShot(this);
    QObject::connect(_pttResponseTimer, &ClockTimer::timeout, this, &LiveGateway::_onPttResponseTimeout);
    QObject::connect(_pttKeepaliveTimer, &ClockTimer::timeout, this, &LiveGateway::_onPttKeepaliveTick);
    QObject::connect(_receiveTimer, &ClockTimer::timeout, this, &LiveGateway::_onReceiveTimeout);
    QObject::connect(_txLevelTimer, &ClockTimer::timeout, this,
                     [this] { _update(_snapshot.copyWith({.txLevel = 0.0})); });
    QObject::connect(_rxLevelTimer, &ClockTimer::timeout, this,
                     [this] { _update(_snapshot.copyWith({.rxLevel = 0.0})); });
    _loadSpeakerLevel();
}

QCoro::Task<> LiveGateway::_loadSpeakerLevel() {
    QPointer<LiveGateway> self(this);
    QVariantMap levels;
    try {
        QCoro::Task<QVariantMap> loading = _platform->getAudioLevels();
        levels = co_await loading;
    } catch (...) {
        co_return;
    }
    // A level the user set meanwhile wins over the stored one.
    if (!self || _speakerLevelChosen)
        co_return;
    bool ok = false;
    const double speaker = levels.value(u"speaker"_s).toDouble(&ok);
    if (ok && std::isfinite(speaker))
        _speakerLevel = qBound(0.0, speaker, 1.0);
}

void LiveGateway::setAudioLevels(double microphone, double speaker) {
    const auto clamp = [](double level) { return std::isfinite(level) ? qBound(0.0, level, 1.0) : 0.0; };
    _speakerLevel = clamp(speaker);
    _speakerLevelChosen = true;
    _platform->setAudioLevels(clamp(microphone), _speakerLevel);
}

QCoro::Task<QVariantMap> LiveGateway::getAudioLevels() {
    QCoro::Task<QVariantMap> loading = _platform->getAudioLevels();
    QVariantMap levels = co_await loading;
    co_return levels;
}

int LiveGateway::_loadTransmitBitrateNow() {
    if (!_transmitBitrateLoaded) {
        _transmitBitrateLoaded = true;
        // Selecting the default again would only republish an unchanged state.
        const int stored = TransmitQuality::storedBitrate(_preferences());
        if (stored != _transmitQuality.bitrate())
            _transmitQuality.select(stored);
    }
    return _transmitQuality.bitrate();
}

QCoro::Task<int> LiveGateway::loadTransmitBitrate() {
    co_return _loadTransmitBitrateNow();
}

QCoro::Task<> LiveGateway::setTransmitBitrate(int bitrate) {
    if (!TransmitQuality::isAllowed(bitrate))
        co_return;
    _loadTransmitBitrateNow();
    _transmitQuality.select(bitrate);
    if (!TransmitQuality::storeBitrate(_preferences(), bitrate))
        qCWarning(lcAudio) << "Transmit bitrate preference not stored";
    if (_snapshot.status() == LiveStatus::connected)
        send(LiveMessage{{u"type"_s, u"audio_quality"_s}, {u"bitrate"_s, bitrate}});
}

QString LiveGateway::transmitQualityLabel() const {
    QString label = _transmitQuality.label(_sendingBitrate, _snapshot.transmitting());
    if (_snapshot.status() == LiveStatus::connected && !_receiveQualityAvailable)
        label += u" · Receive limit needs server support"_s;
    return label;
}

void LiveGateway::_handleMicrophoneFrame(const QByteArray &frame) {
    if (_disposed)
        return;
    _vox->receivedFrame();
    if (_identification->blocked())
        return;
    if (!_snapshot.transmitting())
        return;
    if (!_pttStageMarked(PttStage::firstFrame) && _pressStopwatch.isValid()) {
        _markPttAudio(PttStage::firstFrame);
        qCInfo(lcAudio).noquote() << u"PTT audio timing us: "_s + _pttTimingsText();
    }
    _sendVoiceFrame(frame);
    _updateAudioLevel(frame, true);
}

void LiveGateway::_sendVoiceFrame(const QByteArray &frame) {
    QWebSocket *socket = _channel;
    if (!socket || !_snapshot.transmitting())
        return;
    if (_audioCodec != "opus"_L1) {
        _writeVoiceMessage(socket, frame, frame);
        return;
    }

    const QString requestId = _pttRequestId.value_or(QString());
    _loadTransmitBitrateNow();
    const bool streamStart = _opusTxRequest != requestId;
    if (streamStart && _activeTransmitRequest != requestId) {
        // The bitrate is fixed per transmission; a change while talking applies to the next one.
        _activeTransmitRequest = requestId;
        _sendingBitrate = _transmitQuality.bitrate();
    }
    _opusTxRequest = requestId;
    EncodedFrame context{.generation = _connectionGeneration,
                         .grant = _pttGrant,
                         .requestId = requestId,
                         .channelId = _snapshot.channelId(),
                         .socket = socket,
                         .sequence = _txFrameSequence++,
                         .streamStart = streamStart,
                         .pcm = frame};
    bool posted = false;
    try {
        if (!_opusWorker)
            throw std::runtime_error("Opus worker missing");
        posted = _opusWorker->encode(
            frame, streamStart, _sendingBitrate,
            [self = QPointer<LiveGateway>(this), context](QByteArray packet, std::exception_ptr error) {
                if (self)
                    self->_onVoiceFrameEncoded(context, packet, error);
            });
    } catch (...) {
        _opusFailure(std::current_exception());
        return;
    }
    if (!posted) {
        // Dropped; the next frame opens a new stream so the receiver's decoder starts clean.
        ++_opusBackpressureDrops;
        _opusTxRequest.clear();
    }
}

void LiveGateway::_onVoiceFrameEncoded(const EncodedFrame &frame, const QByteArray &packet,
                                       std::exception_ptr error) {
    if (error) {
        _opusFailure(error);
        return;
    }
    if (frame.generation != _connectionGeneration || frame.grant != _pttGrant || !frame.socket ||
        _channel != frame.socket || !_snapshot.transmitting() || _pttRequestId != frame.requestId ||
        _snapshot.channelId() != frame.channelId || !_snapshot.pendingChannelId().isEmpty())
        return;
    VoiceFrame::writeOpus(_txMessage, frame.sequence, frame.streamStart, packet);
    if (frame.streamStart)
        send(LiveMessage{{u"type"_s, u"transmit_audio_quality"_s}, {u"bitrate"_s, _sendingBitrate}});
    _writeVoiceMessage(frame.socket, _txMessage, frame.pcm);
}

void LiveGateway::_writeVoiceMessage(QWebSocket *socket, const QByteArray &message, const QByteArray &pcm) {
    // A write that fails here is a connection failure, which the socket's own handlers report.
    if (socket->state() != QAbstractSocket::ConnectedState || socket->sendBinaryMessage(message) <= 0)
        return;
    if (_voiceHistory)
        _voiceHistory->append(pcm, _transmitQuality.bitrate());
    _markPttAudio(PttStage::firstFrameSent);
}

void LiveGateway::_opusFailure(std::exception_ptr error) {
    // Requests cut off by the gateway's own teardown are no codec failure.
    if (_disposed)
        return;
    QString reason = u"Opus request failed"_s;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        reason = QString::fromUtf8(e.what());
    } catch (...) {
    }
    _opusError(reason);
}

void LiveGateway::_updateAudioLevel(const QByteArray &pcm, bool transmit) {
    const qint64 now = _clock.monotonicMs();
    qint64 &last = transmit ? _lastTxLevelAt : _lastRxLevelAt;
    if (now - last <= kLevelIntervalMs || pcm.size() < 2)
        return;
    last = now;
    const double previous = transmit ? _snapshot.txLevel() : _snapshot.rxLevel();
    const double level = qBound(0.0, previous * 0.48 + frameRms(pcm) * 0.52, 1.0);
    if (transmit)
        _update(_snapshot.copyWith({.txLevel = level}));
    else
        _update(_snapshot.copyWith({.rxLevel = level}));
    (transmit ? _txLevelTimer : _rxLevelTimer)->start(kLevelDecayMs);
}

} // namespace ostrel
