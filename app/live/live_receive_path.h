#pragma once

#include "app/core/clock.h"
#include "app/live/audio_level_meter.h"
#include "app/live/live_gateway_services.h"
#include "app/live/live_playout_buffer.h"
#include "app/live/live_snapshot.h"

#include <QJsonObject>
#include <QObject>

#include <exception>
#include <optional>

namespace ostrel {

// What the receive path needs from the gateway.
class LiveReceiveHost {
public:
    virtual ~LiveReceiveHost() = default;
    virtual const LiveSnapshot &snapshot() const = 0;
    virtual void publish(LiveSnapshot next) = 0;
    virtual int connectionGeneration() const = 0;
    // The session negotiated Opus; the live codec worker, null when there is none.
    virtual bool opusNegotiated() const = 0;
    virtual LiveOpusCodec *opusCodec() const = 0;
    // Any codec failure but a full backlog gives Opus up.
    virtual void opusFailed(std::exception_ptr error) = 0;
    // The user muted this station (by base callsign).
    virtual bool stationMuted(const QString &baseCallsign) const = 0;
    // A received frame is played unless the user is busy or reviewing the history.
    virtual void playReceived(int sequence, const QByteArray &pcm) = 0;
    virtual void recordVoice(const QByteArray &pcm) = 0;
    virtual void resetPlaybackBuffer() = 0;
    virtual void stopPlayback() = 0;
    virtual void notify(const QString &kind) = 0;
};

// The voice another station sends: decoding, playback, who is heard, when
// reception ends, and the receive level.
class LiveReceivePath : public QObject {
public:
    static constexpr int kReceiveEndMs = 900;

    LiveReceivePath(LiveReceiveHost &host, Clock &clock, QObject *parent = nullptr);

    // A binary voice message from the gateway.
    void receiveVoiceMessage(const QByteArray &message);
    void handleRxSpeaker(const QJsonObject &message);
    void handlePttState(const QJsonObject &message);
    void markReceiving(const QString &station, const QString &sourceChannelId,
                       const QString &displayName = QString());
    // Reception ends without its own notice (channel change, disconnect).
    void stopReception();

    // Audio decoded for an earlier channel or speaker is dropped: the epoch moves
    // whenever the channel, the pending channel or the received station changes.
    void followSnapshot(const LiveSnapshot &current, const LiveSnapshot &next);
    int receiveEpoch() const { return _receiveEpoch; }

    std::optional<int> announcedReceiveBitrate() const { return _announcedReceiveBitrate; }
    void forgetReceiveBitrate() { _announcedReceiveBitrate.reset(); }

    // The speaker level, 0..1: the stored one until the user sets one.
    double speakerLevel() const { return _speakerLevel; }
    void restoreSpeakerLevel(double level);
    void chooseSpeakerLevel(double level);

    int backpressureDrops() const { return _opusBackpressureDrops; }
    const LivePlayoutBuffer &playout() const { return _playout; }

private:
    void _onVoiceFrameDecoded(int epoch, int generation, quint32 sequence, const QString &station,
                              const QByteArray &pcm, std::exception_ptr error);
    void _playReceivedFrame(const QByteArray &pcm, quint32 sequence, const QString &station);
    void _onReceiveTimeout();
    void _updateAudioLevel(const QByteArray &pcm);
    void _playOut(const LivePlayoutBuffer::Frame &frame);
    void _concealFrame(std::function<void(QByteArray)> done);
    void _resetPlayback();

    LiveReceiveHost &_host;
    ClockTimer *_receiveTimer = nullptr;
    AudioLevelMeter _rxLevelMeter;
    LivePlayoutBuffer _playout;
    int _receiveEpoch = 0;
    std::optional<int> _announcedReceiveBitrate;
    double _speakerLevel = 1.0;
    bool _speakerLevelChosen = false;
    int _opusBackpressureDrops = 0;
};

} // namespace ostrel
