#pragma once

#include "app/core/clock.h"
#include "app/live/audio_level_meter.h"
#include "app/live/live_gateway_services.h"
#include "app/live/live_records.h"
#include "app/live/live_snapshot.h"
#include "app/voice/transmit_quality.h"

#include <QObject>
#include <QPointer>

#include <exception>
#include <optional>

class QWebSocket;

namespace ostrel {

// What the transmit path needs from the gateway.
class LiveTransmitHost {
public:
    virtual ~LiveTransmitHost() = default;
    virtual const LiveSnapshot &snapshot() const = 0;
    virtual void publish(LiveSnapshot next) = 0;
    virtual bool send(const LiveMessage &message) = 0;
    // The open connection (null when none) and its generation.
    virtual QWebSocket *voiceSocket() const = 0;
    virtual int connectionGeneration() const = 0;
    // The session negotiated Opus; the live codec worker, null when there is none.
    virtual bool opusNegotiated() const = 0;
    virtual LiveOpusCodec *opusCodec() const = 0;
    // The selected bitrate; the preference is read on first use.
    virtual int selectedBitrate() = 0;
    // The press on the floor; nothing when released.
    virtual std::optional<QString> pttRequestId() const = 0;
    // A frame went out (the first of a press is a timing stage; every one is recorded).
    virtual void voiceFrameSent(const QByteArray &pcm) = 0;
    // Any codec failure but a full backlog gives Opus up.
    virtual void opusFailed(std::exception_ptr error) = 0;
};

// Hands frames to the encoder: which frames open an Opus stream, their sequence
// numbers, the bitrate of the transmission, and the frames the codec had no room for.
class VoiceEncoderHandoff {
public:
    struct Ticket {
        quint32 sequence = 0;
        bool streamStart = false;
        int bitrate = TransmitQuality::defaultBitrate;
    };

    // The next frame of the press `requestId`. The bitrate is fixed per transmission:
    // a change made while talking applies to the next one.
    Ticket take(const QString &requestId, int selectedBitrate);
    // The codec had no room: the frame is lost, the next one opens a new stream.
    void dropped();
    // The next frame opens a new stream (a grant, a release).
    void endStream() { _opusTxRequest.clear(); }
    // A new session: a new stream, and the next transmission takes the bitrate anew.
    void restart();

    int sendingBitrate() const { return _sendingBitrate; }
    quint32 nextSequence() const { return _txFrameSequence; }
    int backpressureDrops() const { return _opusBackpressureDrops; }

private:
    QString _opusTxRequest;
    QString _activeTransmitRequest;
    int _sendingBitrate = TransmitQuality::defaultBitrate;
    // Never reset: frames dropped later leave gaps.
    quint32 _txFrameSequence = 0;
    int _opusBackpressureDrops = 0;
};

// Writes voice messages; Opus messages are built in one buffer reused for every frame.
class VoiceFrameSender {
public:
    VoiceFrameSender();
    const QByteArray &opusMessage(quint32 sequence, bool streamStart, const QByteArray &packet);
    // False when the socket is not open or took nothing.
    static bool write(QWebSocket *socket, const QByteArray &message);

private:
    QByteArray _txMessage;
};

// The path of a captured frame while the station transmits: level meter, then
// the encoder hand-off, then the sender. PCM sessions skip the encoder.
class LiveTransmitPath : public QObject {
public:
    LiveTransmitPath(LiveTransmitHost &host, Clock &clock, QObject *parent = nullptr);

    // One captured 20 ms frame; nothing unless transmitting.
    void transmit(const QByteArray &frame);
    // Every grant opens a new stream and makes frames encoded before it stale.
    void granted();
    void endStream() { _encoder.endStream(); }
    void restartStream() { _encoder.restart(); }
    void stopLevel() { _txLevelMeter.stop(); }

    const VoiceEncoderHandoff &encoder() const { return _encoder; }
    int sendingBitrate() const { return _encoder.sendingBitrate(); }
    bool levelDecaying() const { return _txLevelMeter.decaying(); }

private:
    // Everything that must still hold when the packet comes back.
    struct EncodedFrame {
        int generation = 0;
        int grant = 0;
        QString requestId;
        QString channelId;
        QPointer<QWebSocket> socket;
        VoiceEncoderHandoff::Ticket ticket;
        QByteArray pcm;
    };
    void _sendVoiceFrame(const QByteArray &frame);
    void _onVoiceFrameEncoded(const EncodedFrame &frame, const QByteArray &packet, std::exception_ptr error);
    void _writeVoiceMessage(QWebSocket *socket, const QByteArray &message, const QByteArray &pcm);
    void _updateAudioLevel(const QByteArray &pcm);

    LiveTransmitHost &_host;
    AudioLevelMeter _txLevelMeter;
    VoiceEncoderHandoff _encoder;
    VoiceFrameSender _sender;
    // Counts grants, so a frame encoded before a re-grant is not sent after it.
    int _pttGrant = 0;
};

} // namespace ostrel
