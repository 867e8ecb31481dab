#include "app/live/live_gateway.h"

#include "app/core/json_read.h"
#include "app/core/logging.h"
#include "app/live/live_records.h"
#include "app/voice/voice_frame.h"

namespace ostrel {

using namespace Qt::StringLiterals;

namespace {
constexpr int kReceiveEndMs = 900;

// The station that frames arriving after a silence belong to: the last one
// heard, unless that was this station itself.
QString resumedSpeaker(const LiveSnapshot &snapshot) {
    const QString recent = snapshot.recentSpeaker();
    return recent.compare(snapshot.activeStation(), Qt::CaseInsensitive) == 0 ? QString() : recent;
}
} // namespace

QHash<QString, LiveGateway::MessageHandler> LiveGateway::_receiveMessageHandlers() {
    return {
        {u"rx_speaker"_s, &LiveGateway::_handleRxSpeaker},
        {u"ptt_state"_s, &LiveGateway::_handlePttState},
    };
}

void LiveGateway::_receiveVoiceMessage(const QByteArray &message) {
    if (_snapshot.transmitting() || !_snapshot.pendingChannelId().isEmpty() ||
        _snapshot.channelId().isEmpty() || message.size() <= VoiceFrame::pcmHeaderBytes)
        return;
    const std::optional<VoiceFrame> frame = VoiceFrame::parse(message, voiceCodecFromText(_audioCodec));
    if (!frame)
        return;
    const QString station = baseCallsign(
        _snapshot.receivingStation().isEmpty() ? resumedSpeaker(_snapshot) : _snapshot.receivingStation());
    if (frame->codec == VoiceCodec::pcm) {
        _playReceivedFrame(message.sliced(VoiceFrame::pcmHeaderBytes), frame->sequence, station);
        return;
    }

    const int epoch = _receiveEpoch;
    const int generation = _connectionGeneration;
    const quint32 sequence = frame->sequence;
    bool posted = false;
    try {
        if (!_opusWorker)
            throw std::runtime_error("Opus worker missing");
        posted = _opusWorker->decode(message.sliced(VoiceFrame::opusHeaderBytes), frame->streamStart,
                                     [self = QPointer<LiveGateway>(this), epoch, generation, sequence,
                                      station](QByteArray pcm, std::exception_ptr error) {
                                         if (self)
                                             self->_onVoiceFrameDecoded(epoch, generation, sequence, station,
                                                                        pcm, error);
                                     });
    } catch (...) {
        _opusFailure(std::current_exception());
        return;
    }
    if (!posted)
        ++_opusBackpressureDrops;
}

void LiveGateway::_onVoiceFrameDecoded(int epoch, int generation, quint32 sequence, const QString &station,
                                       const QByteArray &pcm, std::exception_ptr error) {
    if (error) {
        _opusFailure(error);
        return;
    }
    // Audio of an earlier speaker, channel or connection is not played.
    if (epoch != _receiveEpoch || generation != _connectionGeneration || _snapshot.transmitting() ||
        !_snapshot.pendingChannelId().isEmpty() || _snapshot.channelId().isEmpty())
        return;
    _playReceivedFrame(pcm, sequence, station);
}

void LiveGateway::_playReceivedFrame(const QByteArray &pcm, quint32 sequence, const QString &station) {
    if (_mutedStations.contains(station))
        return;
    _markReceiving(_snapshot.receivingStation(), _snapshot.receivingSourceChannelId());
    const bool reviewing = _voiceHistory && _voiceHistory->isReviewing();
    if (_presenceStatus != "busy"_L1 && !reviewing)
        _platform->queuePcm(int(sequence), pcm);
    _updateAudioLevel(pcm, false);
    if (_voiceHistory)
        _voiceHistory->append(pcm, _transmitQuality.bitrate());
}

void LiveGateway::_markReceiving(const QString &station, const QString &sourceChannelId,
                                 const QString &displayName) {
    if (_snapshot.transmitting())
        return;
    const QString trimmed = station.trimmed();
    QString receivingStation = trimmed.isEmpty() ? _snapshot.receivingStation() : trimmed;
    QString source = sourceChannelId.isEmpty() ? _snapshot.receivingSourceChannelId() : sourceChannelId;
    QString name = displayName.isEmpty() ? _snapshot.receivingDisplayName() : displayName;
    QString recentChannel = sourceChannelId.isEmpty() ? _snapshot.channelId() : sourceChannelId;
    if (receivingStation.isEmpty() && !resumedSpeaker(_snapshot).isEmpty()) {
        // Frames after a silence come from the station heard last: keep it shown.
        receivingStation = resumedSpeaker(_snapshot);
        name = _snapshot.recentSpeakerDisplayName();
        recentChannel = _snapshot.recentSpeakerSourceChannelId();
        source = recentChannel;
    }
    const QString recent = receivingStation.toUpper();
    if (!_snapshot.receiving() || _snapshot.receivingStation() != receivingStation ||
        _snapshot.receivingDisplayName() != name || _snapshot.receivingSourceChannelId() != source ||
        _snapshot.recentSpeaker() != recent || _snapshot.recentSpeakerDisplayName() != name ||
        _snapshot.recentSpeakerSourceChannelId() != recentChannel)
        _update(_snapshot.copyWith({.recentSpeaker = recent,
                                    .recentSpeakerDisplayName = name,
                                    .recentSpeakerSourceChannelId = recentChannel,
                                    .receiving = true,
                                    .receivingStation = receivingStation,
                                    .receivingDisplayName = name,
                                    .receivingSourceChannelId = source}));
    _receiveTimer->start(kReceiveEndMs);
}

void LiveGateway::_onReceiveTimeout() {
    if (!_snapshot.receiving())
        return;
    _platform->resetPlaybackBuffer();
    _rxLevelTimer->stop();
    _update(_snapshot.copyWith({.receiving = false,
                                .receivingStation = QString(),
                                .receivingDisplayName = QString(),
                                .receivingSourceChannelId = QString(),
                                .rxLevel = 0.0}));
    _notify(u"rx_end"_s);
}

QCoro::Task<> LiveGateway::_handleRxSpeaker(QJsonObject message) {
    qint64 bitrate = 0;
    if (json::parseInteger(message.value("receive_audio_bitrate"_L1), &bitrate))
        _announcedReceiveBitrate = int(bitrate);
    else
        _announcedReceiveBitrate.reset();
    if (_snapshot.channelId().isEmpty() || !_snapshot.pendingChannelId().isEmpty())
        co_return;
    _markReceiving(json::text(message, "station"_L1), json::text(message, "source_channel_id"_L1),
                   json::text(message, "display_name"_L1).trimmed());
}

QCoro::Task<> LiveGateway::_handlePttState(QJsonObject message) {
    if (_snapshot.channelId().isEmpty() || !_snapshot.pendingChannelId().isEmpty())
        co_return;
    const QString station = json::text(message, "station"_L1).trimmed().toUpper();
    const bool active = json::isTrue(message, "active"_L1);
    const QJsonValue order = message.value("activity_order"_L1);
    QStringList activity = _snapshot.activityOrder();
    if (order.isArray()) {
        activity.clear();
        for (const QJsonValue &entry : order.toArray())
            activity.append(json::text(entry));
    }

    const bool start = active && !_snapshot.transmitting() && !station.isEmpty() &&
                       station != _snapshot.activeStation().toUpper();
    if (start) {
        if (!_snapshot.receiving())
            _platform->resetPlaybackBuffer();
        const QString name = json::text(message, "display_name"_L1).trimmed();
        QString source = json::text(message, "source_channel_id"_L1);
        if (source.isEmpty())
            source = json::text(message, "channel_id"_L1);
        _update(_snapshot.copyWith({.activityOrder = activity,
                                    .recentSpeaker = station,
                                    .recentSpeakerDisplayName = name,
                                    .recentSpeakerSourceChannelId = source,
                                    .receiving = true,
                                    .receivingStation = station,
                                    .receivingDisplayName = name,
                                    .receivingSourceChannelId = source}));
        _markReceiving(station, source, name);
        co_return;
    }
    // An end notice without a station ends whatever reception runs.
    if (active || (!station.isEmpty() && station != _snapshot.receivingStation())) {
        if (order.isArray())
            _update(_snapshot.copyWith({.activityOrder = activity}));
        co_return;
    }
    _receiveTimer->stop();
    _rxLevelTimer->stop();
    const bool wasReceiving = _snapshot.receiving();
    _update(_snapshot.copyWith({.activityOrder = activity,
                                .receiving = false,
                                .receivingStation = QString(),
                                .receivingDisplayName = QString(),
                                .receivingSourceChannelId = QString()}));
    if (wasReceiving)
        _notify(u"rx_end"_s);
}

} // namespace ostrel
