#pragma once

#include <QByteArray>

#include <optional>

namespace ostrel::gateway {

// One voice frame on the live WebSocket. Opus travels both ways as
// [2][sequence, 32-bit big-endian][1 at a stream start, else 0][packet];
// clients on PCM send the bare 1920-byte frame and receive [1][sequence][samples].
struct VoicePacket {
    static constexpr char opusKind = 2;
    static constexpr char pcmKind = 1;
    static constexpr qsizetype headerBytes = 6;
    static constexpr qsizetype pcmHeaderBytes = 5;
    // 20 ms of 48 kHz mono 16-bit PCM.
    static constexpr qsizetype pcmFrameBytes = 1920;
    // The largest packet libopus makes for one frame.
    static constexpr qsizetype maxOpusPacketBytes = 1275;

    quint32 sequence = 0;
    bool streamStart = false;
    QByteArray payload;

    // Nothing unless the message has the Opus layout with a packet of 1..1275 bytes.
    static std::optional<VoicePacket> fromOpusMessage(const QByteArray &message);
    static bool isPcmFrame(const QByteArray &message) { return message.size() == pcmFrameBytes; }

    QByteArray toOpusMessage() const;
    QByteArray toPcmMessage() const;
};

} // namespace ostrel::gateway
