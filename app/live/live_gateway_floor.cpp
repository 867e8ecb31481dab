#include "app/live/live_gateway.h"

#include "app/live/logging.h"

namespace ostrel {

void LiveGateway::configurePttTimeout(int seconds) {
    _pttTimeoutSeconds = qBound(1, seconds, 600);
}

bool LiveGateway::_captureNeededByVox() const {
    return _receiveTrigger == QLatin1String("vox") || _voxPreviewActive;
}

void LiveGateway::_stopCaptureUnlessVox() {
    if (!_captureNeededByVox())
        _platform->stopCapture();
}

LiveSnapshot::Changes LiveGateway::_releasePress() {
    _pttInterrupted = false;
    _leaseConfirmation = false;
    _opusTxRequest.clear();
    const std::optional<QString> requestId = _pttRequestId;
    const QString channelId = _pttChannelId;
    const bool requestSent = _pttRequestSent;
    _pttHeld = false;
    _pttRequestSent = false;
    _pttRequestId.reset();
    _pttResponseTimer->stop();
    _triggerPttRequested = false;
    _pttKeepaliveTimer->stop();
    _stopCaptureUnlessVox();
    if (requestSent && !channelId.isEmpty())
        send(LiveMessage{{QStringLiteral("type"), QStringLiteral("ptt_stop")},
                         {QStringLiteral("channel_id"), channelId},
                         {QStringLiteral("ptt_request_id"), requestId.value_or(QString())}});
    _txLevelTimer->stop();
    return {.transmitting = false,
            .pttTimedOut = false,
            .queued = false,
            .pttQueueReason = QString(),
            .txLevel = 0.0};
}

void LiveGateway::stopPtt() {
    const LiveSnapshot::Changes released = _releasePress();
    _update(_snapshot.copyWith(released));
}

void LiveGateway::_interruptTransmission() {
    if (!_snapshot.transmitting())
        return;
    _warnPttFailure();
    _releasePress();
    _pttInterrupted = true;
}

void LiveGateway::_warnPttFailure() {
    if (_pttFailureWarned || !(_pttHeld || _snapshot.transmitting() || _snapshot.queued()))
        return;
    _pttFailureWarned = true;
    _voxHoldOffUntil = qMax(_voxHoldOffUntil, _clock.nowMs() + qMax(_voxAntiTripMs, 1500));
    _stopCaptureUnlessVox();
    if (!_disposed)
        _platform->playAlert(QStringLiteral("ptt_failure"), true);
}

void LiveGateway::_sendRequestedPtt() {
    if (_snapshot.listenOnly() || !_pttHeld || _pttRequestSent || !_pttReadyToSend ||
        _snapshot.status() != LiveStatus::connected || _snapshot.channelId() != _pttChannelId ||
        !_snapshot.pendingChannelId().isEmpty())
        return;
    _pttRequestSent = true;
    const bool sent = send(LiveMessage{{QStringLiteral("type"), QStringLiteral("ptt_start")},
                                       {QStringLiteral("channel_id"), _pttChannelId},
                                       {QStringLiteral("ptt_lease"), true},
                                       {QStringLiteral("ptt_request_id"), _pttRequestId.value_or(QString())},
                                       {QStringLiteral("presence_status"), _presenceStatus}});
    if (!sent)
        _pttRequestSent = false;
}

} // namespace ostrel
