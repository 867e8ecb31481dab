/*
 * Connects the gateway to the audio levels, the transmit bitrate and the microphone. Levels go
 * through the platform, and the bitrate is read from the preferences on first use. Captured frames
 * pass the identification check before they reach the transmitter and the VOX detector.
 */
#include "app/live/live_gateway.h"
#include "app/live/live_gateway_voice_host.h"

#include "app/core/logging.h"
#include "app/core/unhandled_error.h"

#include <cmath>

namespace ostrel {

using namespace Qt::StringLiterals;

void LiveGateway::_initializeVoice() {
    // The quality label is computed from state outside the snapshot, so the unchanged snapshot is
    // published again to make listeners read it anew.
    _transmitQuality = TransmitQuality([this] {
        if (!_session.disposed())
            _update(_snapshot);
    });
    runDetached(_loadSpeakerLevel(), "Loading the speaker level");
}

QCoro::Task<> LiveGateway::_loadSpeakerLevel() {
    QPointer<LiveGateway> self(this);
    QVariantMap levels;
    try {
        QCoro::Task<QVariantMap> loading = _platform->getAudioLevels();
        levels = co_await loading;
    } catch (const std::exception &error) {
        // The speaker stays at full level.
        qCWarning(lcAudio) << "Audio levels not loaded:" << error.what();
        co_return;
    }
    if (!self)
        co_return;
    bool ok = false;
    const double speaker = levels.value(u"speaker"_s).toDouble(&ok);
    // A missing or non-numeric level leaves ok false, and the current speaker level stands.
    if (ok)
        _receive->restoreSpeakerLevel(speaker);
}

void LiveGateway::setAudioLevels(double microphone, double speaker) {
    _receive->chooseSpeakerLevel(speaker);
    // Infinity and NaN become 0, and 1.4 becomes 1. The speaker value is read back from _receive,
    // so what is stored is the level actually in use.
    const double mic = std::isfinite(microphone) ? qBound(0.0, microphone, 1.0) : 0.0;
    runDetached(_platform->setAudioLevels(mic, _receive->speakerLevel()), "Storing the audio levels");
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
    // Marks the stored value as loaded first; otherwise a later first load could replace this
    // choice.
    _loadTransmitBitrateNow();
    _transmitQuality.select(bitrate);
    if (!TransmitQuality::storeBitrate(_preferences(), bitrate))
        qCWarning(lcAudio) << "Transmit bitrate preference not stored";
    if (_snapshot.status() == LiveStatus::connected)
        send(LiveMessage{{u"type"_s, u"audio_quality"_s}, {u"bitrate"_s, bitrate}});
}

QString LiveGateway::transmitQualityLabel() const {
    QString label = _transmitQuality.label(_transmit->sendingBitrate(), _snapshot.transmitting());
    if (_snapshot.status() == LiveStatus::connected && !_receiveQualityAvailable)
        label += u" · Receive limit needs server support"_s;
    return label;
}

void LiveGateway::_handleMicrophoneFrame(const QByteArray &frame) {
    if (_session.disposed())
        return;
    // Reported before the identification check, so VOX still sees that capture is alive while
    // frames are being withheld.
    _vox->receivedFrame();
    if (_identification->blocked())
        return;
    if (_snapshot.transmitting()) {
        _floor->markFirstFrame();
        _transmit->transmit(frame);
    }
    _voxDetector->handleFrame(frame);
}

} // namespace ostrel
