/*
 * Carries captured voice frames to the open socket and keeps the displayed transmit level up to
 * date. A PCM session writes the frame at once; an Opus session takes a ticket from
 * VoiceEncoderHandoff, posts the frame to the codec and continues in _onVoiceFrameEncoded when the
 * packet comes back. Since the floor, channel or connection may have changed by then, the frame
 * travels with a record of the state it was captured in and is discarded on a mismatch.
 */
#include "app/live/live_transmit_path.h"

#include "app/voice/voice_frame.h"

#include <QWebSocket>

namespace ostrel {

using namespace Qt::StringLiterals;

// Two remembered ids separate a stream from a transmission. After a drop only _opusTxRequest is
// empty, so the next frame of the same press gets streamStart but keeps the bitrate the press
// began with.
VoiceEncoderHandoff::Ticket VoiceEncoderHandoff::take(const QString &requestId, int selectedBitrate) {
    const bool streamStart = _opusTxRequest != requestId;
    if (streamStart && _activeTransmitRequest != requestId) {
        _activeTransmitRequest = requestId;
        _sendingBitrate = selectedBitrate;
    }
    _opusTxRequest = requestId;
    // The number is used up even if the codec then refuses the frame, which leaves a gap in the
    // sequence.
    return {.sequence = _txFrameSequence++, .streamStart = streamStart, .bitrate = _sendingBitrate};
}

void VoiceEncoderHandoff::dropped() {
    ++_opusBackpressureDrops;
    // The receiver's decoder starts clean with the next frame.
    _opusTxRequest.clear();
}

void VoiceEncoderHandoff::restart() {
    _opusTxRequest.clear();
    _activeTransmitRequest.clear();
}

VoiceFrameSender::VoiceFrameSender() {
    _txMessage.reserve(VoiceFrame::opusHeaderBytes + 1275);
}

const QByteArray &VoiceFrameSender::opusMessage(quint32 sequence, bool streamStart,
                                                const QByteArray &packet) {
    // Overwrites the shared buffer, so the returned reference is good only until the next call.
    VoiceFrame::writeOpus(_txMessage, sequence, streamStart, packet);
    return _txMessage;
}

bool VoiceFrameSender::write(QWebSocket *socket, const QByteArray &message) {
    return socket->state() == QAbstractSocket::ConnectedState && socket->sendBinaryMessage(message) > 0;
}

// The callback reads the snapshot when it runs, so resetting the level does not bring back older
// state.
LiveTransmitPath::LiveTransmitPath(LiveTransmitHost &host, Clock &clock, QObject *parent)
    : QObject(parent), _host(host),
      _txLevelMeter(clock, [this] { _host.publish(_host.snapshot().copyWith({.txLevel = 0.0})); }) {}

void LiveTransmitPath::transmit(const QByteArray &frame) {
    if (!_host.snapshot().transmitting())
        return;
    _sendVoiceFrame(frame);
    _updateAudioLevel(frame);
}

void LiveTransmitPath::granted() {
    // Whoever held the floor meanwhile reset the listeners' decoders.
    _encoder.endStream();
    ++_pttGrant;
}

void LiveTransmitPath::_sendVoiceFrame(const QByteArray &frame) {
    QWebSocket *socket = _host.voiceSocket();
    if (!socket || !_host.snapshot().transmitting())
        return;
    if (!_host.opusNegotiated()) {
        _writeVoiceMessage(socket, frame, frame);
        return;
    }

    const QString requestId = _host.pttRequestId().value_or(QString());
    const int selected = _host.selectedBitrate();
    // Copied into the callback. The QPointer turns null if the socket is destroyed while the codec
    // works.
    EncodedFrame context{.generation = _host.connectionGeneration(),
                         .grant = _pttGrant,
                         .requestId = requestId,
                         .channelId = _host.snapshot().channelId(),
                         .socket = socket,
                         .ticket = _encoder.take(requestId, selected),
                         .pcm = frame};
    bool posted = false;
    try {
        LiveOpusCodec *codec = _host.opusCodec();
        if (!codec)
            throw std::runtime_error("Opus worker missing");
        posted = codec->encode(
            frame, context.ticket.streamStart, context.ticket.bitrate,
            [self = QPointer<LiveTransmitPath>(this), context](QByteArray packet, std::exception_ptr error) {
                if (self)
                    self->_onVoiceFrameEncoded(context, packet, error);
            });
    } catch (...) {
        // A missing codec and a throwing encode() both end here, unlike a full backlog, which
        // returns false and costs one frame.
        _host.opusFailed(std::current_exception());
        return;
    }
    if (!posted)
        _encoder.dropped();
}

void LiveTransmitPath::_onVoiceFrameEncoded(const EncodedFrame &frame, const QByteArray &packet,
                                            std::exception_ptr error) {
    if (error) {
        _host.opusFailed(error);
        return;
    }
    const LiveSnapshot &snapshot = _host.snapshot();
    // The grant count catches a floor lost and regained under the same request id, which the id
    // comparison alone would let through.
    if (frame.generation != _host.connectionGeneration() || frame.grant != _pttGrant || !frame.socket ||
        _host.voiceSocket() != frame.socket || !snapshot.transmitting() ||
        _host.pttRequestId() != frame.requestId || snapshot.channelId() != frame.channelId ||
        !snapshot.pendingChannelId().isEmpty())
        return;
    const QByteArray &message = _sender.opusMessage(frame.ticket.sequence, frame.ticket.streamStart, packet);
    // Announces the bitrate ahead of the stream's first frame.
    if (frame.ticket.streamStart)
        _host.send(
            LiveMessage{{u"type"_s, u"transmit_audio_quality"_s}, {u"bitrate"_s, _encoder.sendingBitrate()}});
    _writeVoiceMessage(frame.socket, message, frame.pcm);
}

void LiveTransmitPath::_writeVoiceMessage(QWebSocket *socket, const QByteArray &message,
                                          const QByteArray &pcm) {
    // A write that fails here is a connection failure, which the socket's own handlers report.
    if (!VoiceFrameSender::write(socket, message))
        return;
    _host.voiceFrameSent(pcm);
}

void LiveTransmitPath::_updateAudioLevel(const QByteArray &pcm) {
    const std::optional<double> level = _txLevelMeter.measure(pcm, _host.snapshot().txLevel());
    if (!level)
        return;
    _host.publish(_host.snapshot().copyWith({.txLevel = *level}));
    // Armed after a measured level is published, so that the level falls back to 0.0 once frames
    // stop.
    _txLevelMeter.armDecay();
}

} // namespace ostrel
