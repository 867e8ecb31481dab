#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QtGlobal>

#include <optional>

namespace ostrel {

// The codec a connection negotiated for its binary voice messages.
enum class VoiceCodec { pcm, opus };

// "opus" names Opus; anything else is PCM.
VoiceCodec voiceCodecFromText(const QString &codec);

// One binary voice message. Uplink PCM is the bare 1920-byte frame; every other
// form starts with a kind byte and a big-endian 32-bit sequence number:
//   Opus (kind 2): kind, sequence, stream-start flag (0 or 1), one packet
//   PCM  (kind 1, downlink only): kind, sequence, samples
// The functions are pure; the writers reuse the capacity of `out`.
struct VoiceFrame {
    static constexpr char pcmKind = 1;
    static constexpr char opusKind = 2;
    static constexpr int pcmHeaderBytes = 5;
    static constexpr int opusHeaderBytes = 6;
    static constexpr int minimumMessageBytes = 7;

    VoiceCodec codec = VoiceCodec::pcm;
    quint32 sequence = 0;
    // Opus only: the decoder starts a new stream with this packet.
    bool streamStart = false;
    // The Opus packet or the PCM samples; points into the parsed message.
    QByteArrayView payload;

    // The message in an accepted downlink form for `codec`, or nothing.
    static std::optional<VoiceFrame> parse(QByteArrayView message, VoiceCodec codec);

    // The sequence number of a message long enough to carry one.
    static quint32 sequenceOf(QByteArrayView message);

    static void writeOpus(QByteArray &out, quint32 sequence, bool streamStart, QByteArrayView packet);
    static void writePcm(QByteArray &out, quint32 sequence, QByteArrayView samples);
};

} // namespace ostrel
