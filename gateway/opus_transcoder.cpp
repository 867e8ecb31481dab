/*
 * Converts single voice frames between Opus and 16-bit PCM through libopus. Decoder and encoder
 * each keep state from one frame to the next, so a stream's frames must be passed in order. Both
 * directions check the input size first, create their codec when it is missing, and return an
 * empty array on failure. After a failed creation the pointer is null, so the next frame tries
 * again.
 */
#include "gateway/opus_transcoder.h"

#include "gateway/gateway_logging.h"
#include "gateway/voice_packet.h"

#include <QtEndian>

#include <opus/opus.h>

#include <array>

namespace ostrel::gateway {

namespace {

using Frame = std::array<opus_int16, OpusTranscoder::frameSamples>;

} // namespace

// The codec states are allocated by libopus and have to be released by its own destroy functions,
// not by delete.
void OpusTranscoder::DecoderDeleter::operator()(OpusDecoder *decoder) const {
    opus_decoder_destroy(decoder);
}

void OpusTranscoder::EncoderDeleter::operator()(OpusEncoder *encoder) const {
    opus_encoder_destroy(encoder);
}

OpusTranscoder::OpusTranscoder() = default;
OpusTranscoder::~OpusTranscoder() = default;

int OpusTranscoder::packetSamples(const QByteArray &packet) {
    // The error constant is negative, so callers can treat a bad size like a packet the library
    // rejects.
    if (packet.isEmpty() || packet.size() > VoicePacket::maxOpusPacketBytes)
        return OPUS_INVALID_PACKET;
    return opus_packet_get_nb_samples(reinterpret_cast<const unsigned char *>(packet.constData()),
                                      opus_int32(packet.size()), sampleRate);
}

QByteArray OpusTranscoder::decode(const QByteArray &packet, bool reset) {
    // Checked before the decoder is touched, so a refused packet leaves its state alone. A 10 ms
    // packet holds 480 samples, not 960, and is refused.
    if (packetSamples(packet) != frameSamples)
        return {};
    if (!_decoder) {
        int error = OPUS_OK;
        _decoder.reset(opus_decoder_create(sampleRate, 1, &error));
        if (error != OPUS_OK) {
            _decoder.reset();
            qCWarning(lcServer) << "Opus decoder unavailable:" << opus_strerror(error);
            return {};
        }
    } else if (reset) {
        // A decoder created just above is already fresh, so only an existing one needs the reset.
        opus_decoder_ctl(_decoder.get(), OPUS_RESET_STATE);
    }
    Frame samples{};
    // The last argument, 0, asks for normal decoding instead of recovering a lost frame from error
    // correction data.
    const int decoded =
        opus_decode(_decoder.get(), reinterpret_cast<const unsigned char *>(packet.constData()),
                    opus_int32(packet.size()), samples.data(), frameSamples, 0);
    if (decoded != frameSamples)
        return {};
    QByteArray pcm(VoicePacket::pcmFrameBytes, Qt::Uninitialized);
    qToLittleEndian<qint16>(samples.data(), frameSamples, pcm.data());
    return pcm;
}

QByteArray OpusTranscoder::encode(const QByteArray &pcm, int bitrate, bool reset) {
    if (pcm.size() != VoicePacket::pcmFrameBytes)
        return {};
    if (!_encoder) {
        int error = OPUS_OK;
        _encoder.reset(opus_encoder_create(sampleRate, 1, OPUS_APPLICATION_VOIP, &error));
        if (error != OPUS_OK) {
            _encoder.reset();
            qCWarning(lcServer) << "Opus encoder unavailable:" << opus_strerror(error);
            return {};
        }
        // Forgetting the old bitrate makes the check below configure the new encoder.
        _bitrate = 0;
    } else if (reset || bitrate != _bitrate) {
        opus_encoder_ctl(_encoder.get(), OPUS_RESET_STATE);
    }
    if (bitrate != _bitrate) {
        opus_encoder_ctl(_encoder.get(), OPUS_SET_BITRATE(bitrate));
        _bitrate = bitrate;
    }
    Frame samples{};
    qFromLittleEndian<qint16>(pcm.constData(), frameSamples, samples.data());
    // The buffer starts at the largest allowed packet size, which also limits what the encoder may
    // write, and is cut to the real size afterwards.
    QByteArray packet(VoicePacket::maxOpusPacketBytes, Qt::Uninitialized);
    const opus_int32 size =
        opus_encode(_encoder.get(), samples.data(), frameSamples,
                    reinterpret_cast<unsigned char *>(packet.data()), opus_int32(packet.size()));
    if (size <= 0)
        return {};
    packet.truncate(size);
    return packet;
}

} // namespace ostrel::gateway
