/*
 * Declares the single adapter through which floor control, transmit, receive and VOX detection
 * reach the gateway, and defines the template that routes a server message to one of those parts.
 * One override serves each interface that declares the same method, so the parts see the same
 * state.
 */
#pragma once

#include "app/live/live_gateway.h"

namespace ostrel {

// The gateway's side of the voice parts' interfaces: what they may read and
// ask of the session, the platform and each other.
class LiveGateway::VoiceHost final : public LiveFloorHost,
                                     public LiveTransmitHost,
                                     public LiveReceiveHost,
                                     public VoxDetectorHost {
public:
    explicit VoiceHost(LiveGateway &gateway) : _gateway(gateway) {}

    // Shared by all of them.
    const LiveSnapshot &snapshot() const override;
    void publish(LiveSnapshot next) override;
    bool send(const LiveMessage &message) override;
    int connectionGeneration() const override;

    // Floor control.
    bool connectionOpen() const override;
    qint64 lastInboundAt() const override;
    bool manuallyDisconnected() const override;
    void resumeConnection(bool force) override;
    bool sessionEnded() const override;
    bool disposed() const override;
    QString savedChannelId() const override;
    QString presenceStatus() const override;
    // A false result means that the user stays busy and the press should not go on.
    bool leaveBusyToTalk() override;
    QCoro::Task<bool> requestPermission() override;
    QCoro::Task<bool> startCapture() override;
    void stopCaptureUnlessVox() override;
    void playFailureAlert() override;
    void notify(const QString &kind) override;
    bool identificationBlocks() const override;
    void pauseVoiceHistory() override;
    void holdOffVox() override;
    void transmitGranted() override;
    void transmitStreamEnded() override;
    void transmitLevelStopped() override;

    // Transmit and receive paths.
    QWebSocket *voiceSocket() const override;
    bool opusNegotiated() const override;
    LiveOpusCodec *opusCodec() const override;
    int selectedBitrate() override;
    std::optional<QString> pttRequestId() const override;
    void voiceFrameSent(const QByteArray &pcm) override;
    void opusFailed(std::exception_ptr error) override;
    bool stationMuted(const QString &baseCallsign) const override;
    void playReceived(int sequence, const QByteArray &pcm) override;
    void recordVoice(const QByteArray &pcm) override;
    void resetPlaybackBuffer() override;
    void stopPlayback() override;

    // The VOX detector.
    bool triggerPttRequested() const override;
    bool pttInterrupted() const override;
    bool voxKeys() const override;
    bool voxPreviewActive() const override;
    bool automaticPttInhibited() const override;
    void publishVoxLevel(double levelDb) override;
    void startPtt() override;
    void stopPtt() override;

private:
    // Held by reference, so the gateway must outlive this object and the parts that call it.
    LiveGateway &_gateway;
};

// Adapts a part's plain method to the coroutine signature of the message handlers. Part names the
// gateway member that points to the object, and Handler names the method to call on it. Both are
// template arguments, so each pairing yields its own handler for the message tables. The pointer
// must be set before a message arrives.
template <auto Part, auto Handler> QCoro::Task<> LiveGateway::_toPart(QJsonObject message) {
    ((this->*Part)->*Handler)(message);
    // Makes the function a coroutine; the part's method has already run to its end by then.
    co_return;
}

} // namespace ostrel
