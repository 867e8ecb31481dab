/*
 * Forwards what the voice parts ask for to the gateway's members, so that the parts need no access
 * to the gateway itself. Most calls pass straight through. The others add a rule, such as keeping
 * capture alive for VOX, dropping received audio while busy, or ignoring codec errors after
 * disposal. Platform work started from a void method runs detached, so the caller continues before
 * it has finished and does not receive its errors.
 */
#include "app/live/live_gateway_voice_host.h"

#include "app/core/logging.h"
#include "app/core/unhandled_error.h"

namespace ostrel {

using namespace Qt::StringLiterals;

const LiveSnapshot &LiveGateway::VoiceHost::snapshot() const {
    return _gateway._snapshot;
}

void LiveGateway::VoiceHost::publish(LiveSnapshot next) {
    _gateway._update(std::move(next));
}

bool LiveGateway::VoiceHost::send(const LiveMessage &message) {
    return _gateway.send(message);
}

int LiveGateway::VoiceHost::connectionGeneration() const {
    return _gateway._connection->generation();
}

// Open means here that a channel object exists; the socket's own state is not examined.
bool LiveGateway::VoiceHost::connectionOpen() const {
    return _gateway._connection->channel() != nullptr;
}

qint64 LiveGateway::VoiceHost::lastInboundAt() const {
    return _gateway._connection->lastInboundAt();
}

bool LiveGateway::VoiceHost::manuallyDisconnected() const {
    return _gateway._connection->manualDisconnect();
}

void LiveGateway::VoiceHost::resumeConnection(bool force) {
    runDetached(_gateway.resumeConnection({.force = force}), "Resuming the connection for a press");
}

bool LiveGateway::VoiceHost::sessionEnded() const {
    return !_gateway._session.isOpen();
}

bool LiveGateway::VoiceHost::disposed() const {
    return _gateway._session.disposed();
}

QString LiveGateway::VoiceHost::savedChannelId() const {
    return _gateway._channelJoin->savedChannelId();
}

QString LiveGateway::VoiceHost::presenceStatus() const {
    return _gateway._presence.presenceStatus();
}

// Returns true when the caller may go on to talk. A level of 0.0005 counts as muted and gives
// false with the presence unchanged; a level of 0.5 clears the busy choice and gives true.
bool LiveGateway::VoiceHost::leaveBusyToTalk() {
    // A muted speaker means the user really is away; otherwise talking ends "busy".
    if (_gateway._receive->speakerLevel() <= 0.001)
        return false;
    _gateway._presence.setManualBusy(false);
    // "ptt_start" carries the new status.
    _gateway._applyPresenceStatus({.sendUpdate = false});
    return true;
}

QCoro::Task<bool> LiveGateway::VoiceHost::requestPermission() {
    return _gateway._platform->requestPermission();
}

QCoro::Task<bool> LiveGateway::VoiceHost::startCapture() {
    // The VOX monitor already holds the capture; it only has to keep it running.
    if (_gateway._vox->isEnabled())
        return _gateway._vox->ensureRunning();
    return _gateway._platform->startCapture();
}

// VOX listens through the same capture, so stopping it at the end of a transmission would leave
// VOX without frames.
void LiveGateway::VoiceHost::stopCaptureUnlessVox() {
    if (!_gateway._trigger->captureNeededByVox())
        runDetached(_gateway._platform->stopCapture(), "Stopping the microphone capture");
}

void LiveGateway::VoiceHost::playFailureAlert() {
    if (!_gateway._session.disposed())
        runDetached(_gateway._platform->playAlert(u"ptt_failure"_s, true), "Playing the PTT failure alert");
}

void LiveGateway::VoiceHost::notify(const QString &kind) {
    _gateway._notify(kind);
}

bool LiveGateway::VoiceHost::identificationBlocks() const {
    return _gateway._identification->blocked();
}

void LiveGateway::VoiceHost::pauseVoiceHistory() {
    if (LiveVoiceHistory *history = _gateway._session.voiceHistory())
        history->pause();
}

void LiveGateway::VoiceHost::holdOffVox() {
    _gateway._voxDetector->holdOffAfterFailure();
}

void LiveGateway::VoiceHost::transmitGranted() {
    _gateway._transmit->granted();
}

void LiveGateway::VoiceHost::transmitStreamEnded() {
    _gateway._transmit->endStream();
}

void LiveGateway::VoiceHost::transmitLevelStopped() {
    _gateway._transmit->stopLevel();
}

QWebSocket *LiveGateway::VoiceHost::voiceSocket() const {
    return _gateway._connection->channel();
}

// Reflects the codec that the last authenticated message settled, not whether the worker is
// running.
bool LiveGateway::VoiceHost::opusNegotiated() const {
    return _gateway._audioCodec == "opus"_L1;
}

// The pointer is borrowed: the gateway keeps ownership, and the result is null when there is no
// worker.
LiveOpusCodec *LiveGateway::VoiceHost::opusCodec() const {
    return _gateway._opusWorker.get();
}

// Not const, because the first call may load the stored bitrate and select it.
int LiveGateway::VoiceHost::selectedBitrate() {
    return _gateway._loadTransmitBitrateNow();
}

std::optional<QString> LiveGateway::VoiceHost::pttRequestId() const {
    return _gateway._floor->pttRequestId();
}

// Sent audio enters the voice history as PCM, whichever codec carried it, and the floor then
// learns that a first frame has gone out.
void LiveGateway::VoiceHost::voiceFrameSent(const QByteArray &pcm) {
    recordVoice(pcm);
    _gateway._floor->markFirstFrameSent();
}

// Rethrows the stored exception to read its message, so error must not be null. An exception not
// derived from std::exception keeps the general reason. The result goes to _opusError, whose first
// call ends the transmission and closes the channel for the PCM fallback.
void LiveGateway::VoiceHost::opusFailed(std::exception_ptr error) {
    // Requests cut off by the gateway's own teardown are no codec failure.
    if (_gateway._session.disposed())
        return;
    QString reason = u"Opus request failed"_s;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        reason = QString::fromUtf8(e.what());
    } catch (...) {
        qCWarning(lcAudio) << "Opus request failed without a reason";
    }
    _gateway._opusError(reason);
}

bool LiveGateway::VoiceHost::stationMuted(const QString &baseCallsign) const {
    return _gateway._presence.isMuted(baseCallsign);
}

// While the user is busy or reviewing the history, the frame is dropped and not kept for later, so
// live audio does not play over a review.
void LiveGateway::VoiceHost::playReceived(int sequence, const QByteArray &pcm) {
    const LiveVoiceHistory *history = _gateway._session.voiceHistory();
    if (!_gateway._presence.busy() && !(history && history->isReviewing()))
        runDetached(_gateway._platform->queuePcm(sequence, pcm), "Queueing received audio");
}

// Without a history nothing is recorded. The bitrate stored beside the audio is the one currently
// selected for transmitting.
void LiveGateway::VoiceHost::recordVoice(const QByteArray &pcm) {
    if (LiveVoiceHistory *history = _gateway._session.voiceHistory())
        history->append(pcm, _gateway._transmitQuality.bitrate());
}

void LiveGateway::VoiceHost::resetPlaybackBuffer() {
    runDetached(_gateway._platform->resetPlaybackBuffer(), "Resetting the playback buffer");
}

void LiveGateway::VoiceHost::stopPlayback() {
    runDetached(_gateway._platform->stopPlayback(), "Stopping playback");
}

bool LiveGateway::VoiceHost::triggerPttRequested() const {
    return _gateway._floor->triggerPttRequested();
}

bool LiveGateway::VoiceHost::pttInterrupted() const {
    return _gateway._floor->pttInterrupted();
}

bool LiveGateway::VoiceHost::voxKeys() const {
    return _gateway._trigger->isVox();
}

bool LiveGateway::VoiceHost::voxPreviewActive() const {
    return _gateway._trigger->voxPreviewActive();
}

// Without a history nothing holds automatic keying back, so the answer is false.
bool LiveGateway::VoiceHost::automaticPttInhibited() const {
    const LiveVoiceHistory *history = _gateway._session.voiceHistory();
    return history && history->inhibitsAutomaticPtt();
}

void LiveGateway::VoiceHost::publishVoxLevel(double levelDb) {
    _gateway._update(_gateway._snapshot.copyWith({.voxLevelDb = levelDb}));
}

void LiveGateway::VoiceHost::startPtt() {
    _gateway.startPtt();
}

void LiveGateway::VoiceHost::stopPtt() {
    _gateway.stopPtt();
}

} // namespace ostrel
