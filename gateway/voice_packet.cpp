/*
 * Converts voice frames between their WebSocket layout and a VoicePacket, refusing Opus messages
 * whose size, kind or start flag does not fit.
 */
#include "gateway/voice_packet.h"

#include <QtEndian>

namespace ostrel::gateway {

std::optional<VoicePacket> VoicePacket::fromOpusMessage(const QByteArray &message) {
    // The size test comes first because bytes 0 to 5 are read afterwards; 7 to 1281 bytes pass.
    if (message.size() <= headerBytes || message.size() > headerBytes + maxOpusPacketBytes ||
        message.at(0) != opusKind)
        return std::nullopt;
    const char start = message.at(5);
    if (start != 0 && start != 1)
        return std::nullopt;
    VoicePacket packet;
    packet.sequence = qFromBigEndian<quint32>(message.constData() + 1);
    packet.streamStart = start == 1;
    packet.payload = message.mid(headerBytes);
    return packet;
}

QByteArray VoicePacket::toOpusMessage() const {
    QByteArray message(headerBytes, Qt::Uninitialized);
    message[0] = opusKind;
    qToBigEndian<quint32>(sequence, message.data() + 1);
    message[5] = streamStart ? 1 : 0;
    return message + payload;
}

QByteArray VoicePacket::toPcmMessage() const {
    QByteArray message(pcmHeaderBytes, Qt::Uninitialized);
    message[0] = pcmKind;
    // The sequence fills bytes 1 to 4; unlike the Opus form, no start flag follows.
    qToBigEndian<quint32>(sequence, message.data() + 1);
    return message + payload;
}

} // namespace ostrel::gateway
