#pragma once

#include <QByteArray>

#include <memory>

struct OpusDecoder;
struct OpusEncoder;

namespace ostrel::gateway {

// The codec state of one talker: a decoder for listeners on PCM when the talker
// sends Opus, an encoder for listeners on Opus when the talker sends PCM. Both
// work on 20 ms frames of 48 kHz mono 16-bit little-endian PCM and are made on
// first use.
class OpusTranscoder {
public:
    static constexpr int sampleRate = 48000;
    static constexpr int frameSamples = 960;

    OpusTranscoder();
    ~OpusTranscoder();
    OpusTranscoder(const OpusTranscoder &) = delete;
    OpusTranscoder &operator=(const OpusTranscoder &) = delete;

    // Samples per channel the packet holds at 48 kHz; negative when it is no Opus packet.
    static int packetSamples(const QByteArray &packet);

    // One 1920-byte frame, or empty when the packet does not decode to exactly one.
    QByteArray decode(const QByteArray &packet, bool reset);
    // One Opus packet for a 1920-byte frame; empty on failure. A new bitrate or
    // reset starts a fresh stream.
    QByteArray encode(const QByteArray &pcm, int bitrate, bool reset);

private:
    struct DecoderDeleter {
        void operator()(OpusDecoder *decoder) const;
    };
    struct EncoderDeleter {
        void operator()(OpusEncoder *encoder) const;
    };

    std::unique_ptr<OpusDecoder, DecoderDeleter> _decoder;
    std::unique_ptr<OpusEncoder, EncoderDeleter> _encoder;
    int _bitrate = 0;
};

} // namespace ostrel::gateway
