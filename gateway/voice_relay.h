#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>

#include <memory>
#include <unordered_map>

namespace ostrel::gateway {

class AudioTestEcho;
class ChannelService;
class ClientConnection;
class FloorControl;
class GatewayClock;
class LiveHub;
class OpusTranscoder;
class VoiceJitter;

// Voice from the floor holder to every other station of its channel, each in
// the codec it negotiated: Opus passes through or is decoded to PCM, PCM is
// passed on or encoded to Opus (one codec state per talker). Frames of
// stations without the floor are dropped. In the audio test channel the voice
// is kept and played back to the talker after its release.
class VoiceRelay : public QObject {
    Q_OBJECT
public:
    // Used for PCM talkers heard on Opus when no listener asked for less.
    static constexpr int defaultEncodeBitrate = 24000;

    VoiceRelay(LiveHub &hub, ChannelService &channels, FloorControl &floor, GatewayClock &clock,
               QObject *parent = nullptr);
    ~VoiceRelay() override;

    // Test option: each relayed frame waits a random 0..maxMs (in order per
    // listener) before it is sent; 0 sends at once.
    void setJitterMs(int maxMs, qint64 streamJitterMs = 0);
    int jitterMs() const;

    // A binary message of an authenticated connection.
    void receive(ClientConnection *connection, const QByteArray &message);

private:
    struct Talker;

    void _granted(ClientConnection *connection, const QString &channelId);
    void _released(ClientConnection *connection, const QString &channelId);
    void _transmitQuality(ClientConnection *connection, const QJsonObject &message);
    void _forget(const ClientConnection *connection);
    void _dropEcho(const ClientConnection *connection);

    // The frame as a listener on Opus (or PCM) receives it; empty when it cannot be made.
    QByteArray _opusMessage(ClientConnection *talker, Talker &state, const QByteArray &message,
                            quint32 sequence, const QByteArray &payload);
    QByteArray _pcmMessage(ClientConnection *talker, Talker &state, quint32 sequence, bool streamStart,
                           const QByteArray &payload);
    void _sendSpeaker(const ClientConnection *talker, const Talker &state) const;
    QJsonObject _speaker(const ClientConnection *talker, const Talker &state,
                         const ClientConnection *listener) const;
    // What the listener's audio went through as Opus; null when it never was Opus.
    QJsonValue _receiveBitrate(const ClientConnection *talker, const Talker &state,
                               const ClientConnection *listener) const;
    QString _displayName(const QString &callsign) const;
    void _noteDropped(const ClientConnection *connection, const char *why);
    void _sendVoice(ClientConnection *listener, const QByteArray &message);

    LiveHub &_hub;
    ChannelService &_channels;
    FloorControl &_floor;
    GatewayClock &_clock;
    VoiceJitter *_jitter = nullptr;
    std::unordered_map<const ClientConnection *, std::unique_ptr<Talker>> _talkers;
    QHash<const ClientConnection *, AudioTestEcho *> _echoes;
    // The bitrate each station announced for its Opus stream.
    QHash<const ClientConnection *, int> _announcedBitrates;
    QHash<const ClientConnection *, qint64> _dropped;
};

} // namespace ostrel::gateway
