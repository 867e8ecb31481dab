/*
 * Relays voice from the station that holds a channel's floor to the channel's other members,
 * converting between Opus and PCM where the two ends differ. A floor grant creates the state that
 * receive() requires, and the release erases it. Listeners are told who speaks when the floor is
 * granted, when they join during a transmission, and when the talker announces a new bitrate. On
 * the audio test channel, frames are recorded instead and played back to the talker after release.
 */
#include "gateway/voice_relay.h"

#include "gateway/audio_test_echo.h"
#include "gateway/channel_directory.h"
#include "gateway/channel_service.h"
#include "gateway/client_connection.h"
#include "gateway/floor_control.h"
#include "gateway/gateway_logging.h"
#include "gateway/live_hub.h"
#include "gateway/opus_transcoder.h"
#include "gateway/request_fields.h"
#include "gateway/seed_store.h"
#include "gateway/voice_jitter.h"
#include "gateway/voice_packet.h"

#include <algorithm>

namespace ostrel::gateway {

namespace {

bool isOpus(const ClientConnection *connection) {
    return connection->audioCodec() == QLatin1String("opus");
}

} // namespace

// State of one transmission. Each grant makes a new one, so codec history and PCM numbering never
// carry over from an earlier transmission.
struct VoiceRelay::Talker {
    QString channelId;
    // Numbers the frames of a PCM talker, which carry none.
    quint32 sequence = 0;
    // Set once a frame of this transmission has been encoded; until then the next encode counts as
    // the stream start.
    bool encoding = false;
    int encodeBitrate = defaultEncodeBitrate;
    OpusTranscoder codec;
};

VoiceRelay::VoiceRelay(LiveHub &hub, ChannelService &channels, FloorControl &floor, GatewayClock &clock,
                       QObject *parent)
    : QObject(parent), _hub(hub), _channels(channels), _floor(floor), _clock(clock) {
    hub.handle(QStringLiteral("transmit_audio_quality"),
               [this](ClientConnection *connection, const QJsonObject &message) {
                   _transmitQuality(connection, message);
               });
    connect(&floor, &FloorControl::granted, this, &VoiceRelay::_granted);
    connect(&floor, &FloorControl::released, this, &VoiceRelay::_released);
    connect(&channels, &ChannelService::memberJoined, this,
            [this](ClientConnection *connection, const QString &channelId) {
                // Someone who joins in the middle of a transmission missed the announcement made
                // at the grant, so it is repeated for that connection alone.
                for (const auto &[talker, state] : _talkers) {
                    if (state->channelId == channelId && channelId != ChannelDirectory::audioTestId)
                        connection->send(_speaker(talker, *state, connection));
                }
            });
    connect(&channels, &ChannelService::memberLeft, this,
            [this](ClientConnection *connection, const QString &) { _dropEcho(connection); });
    connect(&hub, &LiveHub::offline, this,
            [this](ClientConnection *connection, const QString &, const QString &) { _forget(connection); });
}

VoiceRelay::~VoiceRelay() = default;

void VoiceRelay::setJitterMs(int maxMs, qint64 streamJitterMs) {
    // Frames still held by the old jitter are discarded with it, not sent.
    delete _jitter;
    _jitter = nullptr;
    if (maxMs > 0) {
        _jitter = new VoiceJitter(
            _clock, maxMs,
            [this](QObject *listener, const QByteArray &message) {
                // The cast holds because receive() passes only ClientConnection objects to the
                // jitter.
                _sendVoice(static_cast<ClientConnection *>(listener), message);
            },
            this);
        _jitter->setStreamJitterMs(streamJitterMs);
    }
}

int VoiceRelay::jitterMs() const {
    return _jitter ? _jitter->maxMs() : 0;
}

void VoiceRelay::receive(ClientConnection *connection, const QByteArray &message) {
    if (!_hub.isOnline(connection))
        return;
    const auto it = _talkers.find(connection);
    // Both must agree: the state made by _granted() and the floor itself.
    if (it == _talkers.end() || !_floor.holdsFloor(connection))
        return _noteDropped(connection, "sent voice without the floor");
    Talker &talker = *it->second;

    quint32 sequence = 0;
    bool streamStart = false;
    QByteArray payload;
    if (isOpus(connection)) {
        const auto packet = VoicePacket::fromOpusMessage(message);
        // The packet must also decode to exactly one frame's worth of samples, since a well-formed
        // header says nothing about its duration.
        if (!packet || OpusTranscoder::packetSamples(packet->payload) != OpusTranscoder::frameSamples)
            return _noteDropped(connection, "sent a malformed Opus frame");
        sequence = packet->sequence;
        streamStart = packet->streamStart;
        payload = packet->payload;
    } else {
        if (!VoicePacket::isPcmFrame(message))
            return _noteDropped(connection, "sent a PCM frame that is not 1920 bytes");
        // Numbers start at 0 with each grant, so 0 also marks the stream start.
        sequence = talker.sequence++;
        streamStart = sequence == 0;
        payload = message;
    }

    // Test audio stays with its talker and never reaches other members of the channel.
    if (talker.channelId == ChannelDirectory::audioTestId) {
        if (AudioTestEcho *echo = _echoes.value(connection); echo && !echo->record(payload))
            _noteDropped(connection, "talked longer than the audio test keeps");
        return;
    }
    // Each form is made once, for the first listener that needs it.
    QByteArray opusMessage;
    QByteArray pcmMessage;
    for (ClientConnection *listener : _channels.members(talker.channelId)) {
        if (listener == connection)
            continue;
        QByteArray &out = isOpus(listener) ? opusMessage : pcmMessage;
        if (out.isEmpty()) {
            out = isOpus(listener) ? _opusMessage(connection, talker, message, sequence, payload)
                                   : _pcmMessage(connection, talker, sequence, streamStart, payload);
        }
        // The conversion failed and was already noted; listeners that take the other form can
        // still get the frame.
        if (out.isEmpty())
            continue;
        if (_jitter)
            _jitter->send(listener, out);
        else
            _sendVoice(listener, out);
    }
}

// An Opus talker's message is passed on unchanged, header included. PCM is encoded only when an
// Opus listener needs it, so if the first one joins at frame 7, the packet carries sequence 7 with
// the start flag set.
QByteArray VoiceRelay::_opusMessage(ClientConnection *talker, Talker &state, const QByteArray &message,
                                    quint32 sequence, const QByteArray &payload) {
    if (isOpus(talker))
        return message;
    const bool start = !state.encoding;
    VoicePacket packet{sequence, start, state.codec.encode(payload, state.encodeBitrate, start)};
    if (packet.payload.isEmpty()) {
        _noteDropped(talker, "sent PCM that could not be encoded");
        return {};
    }
    // Set only after success: when the first encode fails, the next frame still opens the stream.
    state.encoding = true;
    return packet.toOpusMessage();
}

QByteArray VoiceRelay::_pcmMessage(ClientConnection *talker, Talker &state, quint32 sequence,
                                   bool streamStart, const QByteArray &payload) {
    // The start flag goes to the decoder only; the PCM header has no place for it, hence the false
    // in the packet.
    VoicePacket packet{sequence, false, isOpus(talker) ? state.codec.decode(payload, streamStart) : payload};
    if (packet.payload.isEmpty()) {
        _noteDropped(talker, "sent Opus that could not be decoded");
        return {};
    }
    return packet.toPcmMessage();
}

void VoiceRelay::_granted(ClientConnection *connection, const QString &channelId) {
    auto talker = std::make_unique<Talker>();
    talker->channelId = channelId;
    if (channelId == ChannelDirectory::audioTestId) {
        // A reference into the hash, so the echo made below is stored there and reused by the
        // connection's later tests.
        AudioTestEcho *&echo = _echoes[connection];
        if (!echo)
            echo = new AudioTestEcho(connection, this);
        echo->restart();
        _talkers[connection] = std::move(talker);
        return;
    }
    // Fixed for the transmission; a listener's limit is the most it takes.
    for (const ClientConnection *listener : _channels.members(channelId)) {
        // One encoding serves all Opus listeners, so the lowest limit wins: with limits of 24000
        // and 12000, the rate is at most 12000. Later joiners do not change it.
        if (listener != connection && isOpus(listener))
            talker->encodeBitrate = std::min(talker->encodeBitrate, listener->receiveBitrate());
    }
    // Announced before the talker is stored, so listeners learn who speaks before receive() relays
    // a frame.
    _sendSpeaker(connection, *talker);
    _talkers[connection] = std::move(talker);
}

void VoiceRelay::_released(ClientConnection *connection, const QString &channelId) {
    _talkers.erase(connection);
    AudioTestEcho *echo = _echoes.value(connection);
    // Nothing is played when the floor was released because the talker left the test channel.
    if (echo && channelId == ChannelDirectory::audioTestId && _channels.channelOf(connection) == channelId) {
        // Null stands for an unknown rate: the talker uses PCM or has not announced one.
        const QJsonValue bitrate = isOpus(connection) && _announcedBitrates.contains(connection)
                                       ? QJsonValue(_announcedBitrates.value(connection))
                                       : QJsonValue(QJsonValue::Null);
        echo->play(_displayName(connection->station()), bitrate);
    }
}

void VoiceRelay::_transmitQuality(ClientConnection *connection, const QJsonObject &message) {
    RequestFields fields(message);
    const qint64 bitrate = fields.integer("bitrate", 0, 1000000);
    // The range check alone would let 20000 through; only the listed rates are accepted.
    if (fields.ok() && !ClientConnection::isAllowedBitrate(bitrate))
        fields.fail(QStringLiteral("\"bitrate\" must be 12000, 16000 or 24000."));
    if (!fields.ok())
        return LiveHub::sendError(connection, fields.error());
    // Compared before the insert. A missing entry reads as 0, which is no allowed rate, so a first
    // announcement always counts as a change.
    const bool changed = _announcedBitrates.value(connection) != int(bitrate);
    _announcedBitrates.insert(connection, int(bitrate));
    const auto it = _talkers.find(connection);
    if (changed && it != _talkers.end() && it->second->channelId != ChannelDirectory::audioTestId)
        _sendSpeaker(connection, *it->second);
}

// Clears what is keyed by this connection's address, so that a later object at the same address
// does not inherit it.
void VoiceRelay::_forget(const ClientConnection *connection) {
    _talkers.erase(connection);
    _announcedBitrates.remove(connection);
    _dropped.remove(connection);
    _dropEcho(connection);
}

void VoiceRelay::_dropEcho(const ClientConnection *connection) {
    // take() removes the entry first, so receive() and _released() no longer find an echo that is
    // being stopped.
    if (AudioTestEcho *echo = _echoes.take(connection)) {
        echo->stop();
        echo->deleteLater();
    }
}

void VoiceRelay::_sendSpeaker(const ClientConnection *talker, const Talker &state) const {
    for (ClientConnection *listener : _channels.members(state.channelId)) {
        if (listener != talker)
            listener->send(_speaker(talker, state, listener));
    }
}

QJsonObject VoiceRelay::_speaker(const ClientConnection *talker, const Talker &state,
                                 const ClientConnection *listener) const {
    return {{QStringLiteral("type"), QStringLiteral("rx_speaker")},
            {QStringLiteral("station"), talker->station()},
            {QStringLiteral("display_name"), _displayName(talker->station())},
            {QStringLiteral("source_channel_id"), state.channelId},
            {QStringLiteral("receive_audio_bitrate"), _receiveBitrate(talker, state, listener)}};
}

// An Opus talker's frames reach Opus listeners as sent, so its own announced rate applies, or null
// before any announcement. For a PCM talker, Opus listeners get the rate chosen at the grant and
// PCM listeners get null.
QJsonValue VoiceRelay::_receiveBitrate(const ClientConnection *talker, const Talker &state,
                                       const ClientConnection *listener) const {
    if (isOpus(talker)) {
        const auto it = _announcedBitrates.constFind(talker);
        return it == _announcedBitrates.constEnd() ? QJsonValue(QJsonValue::Null) : QJsonValue(*it);
    }
    return isOpus(listener) ? QJsonValue(state.encodeBitrate) : QJsonValue(QJsonValue::Null);
}

QString VoiceRelay::_displayName(const QString &callsign) const {
    const SeedAccount *account = _hub.seed().accountByCallsign(callsign);
    // The account may have matched by base callsign only and lack this exact identity; the name is
    // then empty.
    const auto identity = account ? account->identity(callsign) : std::nullopt;
    return identity ? identity->value(QLatin1String("display_name")).toString() : QString();
}

void VoiceRelay::_sendVoice(ClientConnection *listener, const QByteArray &message) {
    // A refused frame is dropped for this listener and not retried; the others are unaffected.
    if (!listener->sendVoice(message))
        _noteDropped(listener, "is too far behind to take more voice");
}

void VoiceRelay::_noteDropped(const ClientConnection *connection, const char *why) {
    // The first and then every 500th, so that a flood does not flood the log.
    const qint64 count = ++_dropped[connection];
    if (count == 1 || count % 500 == 0)
        qCInfo(lcServer).noquote() << "Voice dropped:" << connection->station() << why << "(" << count
                                   << "dropped so far)";
}

} // namespace ostrel::gateway
