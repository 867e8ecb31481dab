#include "app/live/live_gateway.h"

#include "app/core/json_read.h"
#include "app/core/logging.h"

#include <QSettings>

namespace ostrel {

using namespace Qt::StringLiterals;

namespace {
constexpr int kPttResponseTimeoutMs = 15'000;
constexpr qint64 kProbeAfterSilenceMs = 10'000;
constexpr int kProbeTimeoutMs = 1000;
constexpr int kKeepaliveIntervalMs = 1000;
constexpr qint64 kLeaseConfirmationMs = 4000;
// An overlay press's capture waits for its preparation no longer than the press may wait for an answer.
constexpr int kOverlayPreparationWaitMs = kPttResponseTimeoutMs;
constexpr QLatin1StringView kOverlayBehaviorKey{"ostrel.overlay.pttBehavior"};

constexpr const char *kStageNames[] = {
    "pressed",      "preparationRequested", "prepared",       "requestSent", "authorized", "captureRequested",
    "captureReady", "firstFrame",           "firstFrameSent", "queued",      "overridden", "released",
};

const QString kInterruptedText = u"Transmission interrupted—release PTT and try again."_s;
const QString kNoAnswerText = u"The PTT connection did not respond. Please try again."_s;
const QString kPrepareFailedText =
    u"Unable to prepare the microphone. Check microphone permission and audio route."_s;
const QString kCaptureFailedText =
    u"Unable to start the microphone. Check microphone permission and the audio device, then try PTT again."_s;
const QString kServerLimitText = u"Transmission stopped after the 10-minute limit."_s;

bool hasValue(const QJsonObject &message, QLatin1StringView key) {
    const QJsonValue value = message.value(key);
    return !value.isUndefined() && !value.isNull();
}

// Completes the pending preparation when the coroutine holding it ends, however it ends.
struct CompleteOnExit {
    std::optional<LivePending<bool>> pending;
    ~CompleteOnExit() {
        if (pending)
            pending->complete(true);
    }
};
} // namespace

QHash<QString, LiveGateway::MessageHandler> LiveGateway::_floorMessageHandlers() {
    return {
        {u"ptt_ack"_s, &LiveGateway::_handlePttAck},
        {u"ptt_queued"_s, &LiveGateway::_handlePttQueued},
        {u"ptt_overridden"_s, &LiveGateway::_handlePttOverridden},
        {u"ptt_lease_ack"_s, &LiveGateway::_handlePttLeaseAck},
        {u"ptt_denied"_s, &LiveGateway::_handlePttEnded},
        {u"tx_timeout"_s, &LiveGateway::_handlePttEnded},
        {u"ptt_lease_expired"_s, &LiveGateway::_handlePttEnded},
        {u"ptt_queue_state"_s, &LiveGateway::_handlePttQueueState},
    };
}

void LiveGateway::configurePttTimeout(int seconds) {
    _pttTimeoutSeconds = qBound(1, seconds, 600);
}

QSettings *LiveGateway::_preferences() const {
    return _services.preferences ? _services.preferences() : nullptr;
}

QString LiveGateway::loadOverlayPttBehavior() {
    QString behavior = u"hold"_s;
    if (const QSettings *store = _preferences()) {
        const QString stored = store->value(kOverlayBehaviorKey).toString();
        if (stored == "hold"_L1 || stored == "toggle"_L1)
            behavior = stored;
    }
    _platform->setOverlayPttBehavior(behavior);
    return behavior;
}

void LiveGateway::setOverlayPttBehavior(const QString &behavior) {
    if (behavior != "hold"_L1 && behavior != "toggle"_L1)
        return;
    if (QSettings *store = _preferences()) {
        store->setValue(kOverlayBehaviorKey, behavior);
        store->sync();
    }
    _platform->setOverlayPttBehavior(behavior);
}

bool LiveGateway::_captureNeededByVox() const {
    return _receiveTrigger == QLatin1String("vox") || _voxPreviewActive;
}

void LiveGateway::_stopCaptureUnlessVox() {
    if (!_captureNeededByVox())
        _platform->stopCapture();
}

void LiveGateway::_markPttAudio(PttStage stage) {
    if (!_pressStopwatch.isValid() || _pttStageMarked(stage))
        return;
    _pttTimings[size_t(stage)] = _pressStopwatch.nsecsElapsed() / 1000;
}

QString LiveGateway::_pttTimingsText() const {
    QStringList parts;
    for (size_t i = 0; i < _pttTimings.size(); ++i)
        if (_pttTimings[i] >= 0)
            parts.append(u"%1: %2"_s.arg(QLatin1StringView(kStageNames[i])).arg(_pttTimings[i]));
    return u"{"_s + parts.join(u", "_s) + u"}"_s;
}

bool LiveGateway::_holdsPress(const QString &requestId) const {
    return _pttHeld && _pttRequestId == requestId;
}

bool LiveGateway::_matchesPttReply(const QJsonObject &message) const {
    if (!_pttHeld || _snapshot.channelId() != _pttChannelId)
        return false;
    // Servers that do not echo request ids answer whatever press is held.
    return !hasValue(message, "ptt_request_id"_L1) ||
           json::text(message, "ptt_request_id"_L1) == _pttRequestId.value_or(QString());
}

void LiveGateway::startPtt(StartPttOptions options) {
    if (_snapshot.pttTimedOut() || _identification->blocked() || _snapshot.listenOnly() || _disposed ||
        _accountClosed || _pttInterrupted)
        return;
    if (_voiceHistory)
        _voiceHistory->pause();

    const QString channelId = _snapshot.channelId().isEmpty() ? _savedChannelId : _snapshot.channelId();
    if (_manualDisconnect || channelId.isEmpty() || !_snapshot.pendingChannelId().isEmpty() || _pttHeld ||
        _triggerPttRequested || _snapshot.transmitting() || _snapshot.queued())
        return;

    if (_presenceStatus == "busy"_L1) {
        // A muted speaker means the user really is away; otherwise talking ends "busy".
        if (_speakerLevel <= 0.001)
            return;
        _manualBusy = false;
        // "ptt_start" carries the new status.
        _applyPresenceStatus({.sendUpdate = false});
    }

    _pttHeld = true;
    _pttFailureWarned = false;
    _pttTimings.fill(-1);
    _pressStopwatch.start();
    _pttRequestSent = false;
    _pttReadyToSend = false;
    ++_pttRequestCounter;
    const QString requestId = u"%1:%2"_s.arg(_connectionGeneration).arg(_pttRequestCounter);
    _pttRequestId = requestId;
    _markPttAudio(PttStage::pressed);
    _pttChannelId = channelId;
    _triggerPttRequested = true;
    _pttResponseTimer->start(kPttResponseTimeoutMs);

    if (options.fromOverlay) {
        _overlayPttRequestId = requestId;
        _overlayPreparation = LivePending<bool>();
    } else {
        _overlayPttRequestId.reset();
        _overlayPreparation.reset();
    }
    _preparePttConnection(requestId);

    if (options.fromOverlay && _holdsPress(requestId)) {
        if (_snapshot.status() == LiveStatus::connected) {
            _pttReadyToSend = true;
            _sendRequestedPtt();
        }
        // The overlay shows "requesting" from now on.
        _update(_snapshot);
    }
}

QCoro::Task<> LiveGateway::_preparePttConnection(QString requestId) {
    QPointer<LiveGateway> self(this);
    const CompleteOnExit preparation{_overlayPttRequestId == requestId ? _overlayPreparation : std::nullopt};

    _markPttAudio(PttStage::preparationRequested);
    bool permitted = false;
    try {
        QCoro::Task<bool> asking = _platform->requestPermission();
        permitted = co_await asking;
    } catch (const std::exception &error) {
        qCWarning(lcGateway) << "Audio preparation failed" << error.what();
    } catch (...) {
        qCWarning(lcGateway) << "Audio preparation failed";
    }
    if (!self)
        co_return;
    if (!_holdsPress(requestId)) {
        if (!_snapshot.transmitting())
            _stopCaptureUnlessVox();
        co_return;
    }
    if (!permitted) {
        _warnPttFailure();
        stopPtt();
        _update(_snapshot.copyWith({.error = kPrepareFailedText}));
        co_return;
    }
    _markPttAudio(PttStage::prepared);
    if (_snapshot.error().startsWith("Unable to prepare the microphone."_L1))
        _update(_snapshot.copyWith({.error = QString()}));

    const qint64 now = _clock.monotonicMs();
    const bool quiet = _lastInboundAt == 0 || now - _lastInboundAt > kProbeAfterSilenceMs;
    if (!_pttRequestSent && !_channel.isNull() && _snapshot.status() == LiveStatus::connected && quiet) {
        // A connection that has been quiet may be dead without knowing it yet.
        const LivePending<bool> probe;
        const QString probeId = u"ptt-probe:"_s + requestId;
        _pttProbe = probe;
        _pttProbeId = probeId;
        std::optional<bool> answer;
        if (send(LiveMessage{{u"type"_s, u"ping"_s}, {u"id"_s, probeId}}))
            answer = co_await probe.wait(_clock, kProbeTimeoutMs);
        if (!self)
            co_return;
        if (_pttProbeId == probeId)
            _dropPttProbe();
        if (!_holdsPress(requestId))
            co_return;
        if (!answer.value_or(false)) {
            // The request goes out from the live-state update that follows the rejoin.
            _pttReadyToSend = true;
            resumeConnection({.force = true});
            co_return;
        }
    }

    _pttReadyToSend = true;
    if (_snapshot.status() == LiveStatus::connected)
        _sendRequestedPtt();
    else
        resumeConnection();
}

void LiveGateway::_answerPttProbe(const QString &pongId) {
    if (!_pttProbe || !_pttRequestId || pongId != u"ptt-probe:"_s + *_pttRequestId)
        return;
    _pttProbe->complete(true);
}

void LiveGateway::_dropPttProbe() {
    if (_pttProbe)
        _pttProbe->complete(false);
    _pttProbe.reset();
    _pttProbeId.clear();
}

void LiveGateway::_sendRequestedPtt() {
    if (_snapshot.listenOnly() || !_pttHeld || _pttRequestSent || !_pttReadyToSend ||
        _snapshot.status() != LiveStatus::connected || _snapshot.channelId() != _pttChannelId ||
        !_snapshot.pendingChannelId().isEmpty())
        return;
    _pttRequestSent = true;
    _markPttAudio(PttStage::requestSent);
    const bool sent = send(LiveMessage{{u"type"_s, u"ptt_start"_s},
                                       {u"channel_id"_s, _pttChannelId},
                                       {u"ptt_lease"_s, true},
                                       {u"ptt_request_id"_s, _pttRequestId.value_or(QString())},
                                       {u"presence_status"_s, _presenceStatus}});
    if (!sent)
        _pttRequestSent = false;
}

void LiveGateway::_onPttResponseTimeout() {
    if (!_pttHeld)
        return;
    _warnPttFailure();
    stopPtt();
    _update(_snapshot.copyWith({.error = kNoAnswerText}));
}

LiveSnapshot::Changes LiveGateway::_releasePress() {
    _pttInterrupted = false;
    _leaseStartedAt = 0;
    _leaseConfirmation = false;
    _opusTxRequest.clear();
    _markPttAudio(PttStage::released);
    _pressStopwatch.invalidate();
    const std::optional<QString> requestId = _pttRequestId;
    const QString channelId = _pttChannelId;
    const bool requestSent = _pttRequestSent;
    _pttHeld = false;
    _pttRequestSent = false;
    _pttRequestId.reset();
    _pttResponseTimer->stop();
    _dropPttProbe();
    _triggerPttRequested = false;
    _pttKeepaliveTimer->stop();
    _stopCaptureUnlessVox();
    if (requestSent && !channelId.isEmpty())
        send(LiveMessage{{u"type"_s, u"ptt_stop"_s},
                         {u"channel_id"_s, channelId},
                         {u"ptt_request_id"_s, requestId.value_or(QString())}});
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

LiveSnapshot::Changes LiveGateway::_interruptTransmission() {
    if (!_snapshot.transmitting())
        return {};
    _warnPttFailure();
    LiveSnapshot::Changes released = _releasePress();
    // Only a release clears the latch: the user has to let go before talking again.
    _pttInterrupted = true;
    released.error = kInterruptedText;
    return released;
}

void LiveGateway::_interruptAndPublish(const QString &error) {
    if (!_snapshot.transmitting())
        return;
    LiveSnapshot::Changes changes = _interruptTransmission();
    changes.error = error;
    _update(_snapshot.copyWith(changes));
}

void LiveGateway::_warnPttFailure() {
    if (_pttFailureWarned || !(_pttHeld || _snapshot.transmitting() || _snapshot.queued()))
        return;
    _pttFailureWarned = true;
    _voxHoldOffUntil = qMax(_voxHoldOffUntil, _clock.monotonicMs() + qMax(_voxAntiTripMs, 1500));
    _stopCaptureUnlessVox();
    if (!_disposed)
        _platform->playAlert(u"ptt_failure"_s, true);
}

QCoro::Task<> LiveGateway::_handlePttAck(QJsonObject message) {
    if (!_matchesPttReply(message))
        co_return;
    const bool granted = json::str(message, "state"_L1) == "transmitting"_L1;
    if (_snapshot.transmitting()) {
        // A late second grant changes nothing; a refusal now ends the transmission.
        if (!granted)
            _interruptAndPublish(kInterruptedText);
        co_return;
    }
    if (!granted)
        _warnPttFailure();
    _pttResponseTimer->stop();
    if (!granted)
        _pttHeld = false;
    _triggerPttRequested = false;

    const QString requestId = _pttRequestId.value_or(QString());
    const QString channelId = _snapshot.channelId();
    LiveSnapshot::Changes changes{.transmitting = granted,
                                  .queued = false,
                                  .pttQueueReason = QString(),
                                  .receiving = false,
                                  .rxLevel = 0.0};
    if (granted) {
        changes.recentSpeaker = _snapshot.activeStation();
        changes.recentSpeakerSourceChannelId = channelId;
    } else {
        changes.txLevel = 0.0;
    }
    _update(_snapshot.copyWith(changes));

    if (!granted) {
        _pttKeepaliveTimer->stop();
        _stopCaptureUnlessVox();
        co_return;
    }
    _markPttAudio(PttStage::authorized);
    // Every grant opens a new Opus stream: whoever held the floor meanwhile reset the listeners' decoders.
    _opusTxRequest.clear();
    ++_pttGrant;
    _leaseConfirmation = json::isTrue(message, "lease_confirmation"_L1);
    _pttFailureWarned = false;
    _leaseStartedAt = _clock.monotonicMs();
    send(LiveMessage{{u"type"_s, u"ptt_keepalive"_s}, {u"channel_id"_s, channelId}});
    _pttKeepaliveTimer->start(kKeepaliveIntervalMs);
    _notify(u"ptt_start"_s);
    _markPttAudio(PttStage::captureRequested);
    _captureAfterGrant(requestId, channelId);
    if (!hasValue(message, "ptt_request_id"_L1))
        send(LiveMessage{{u"type"_s, u"presence_update"_s}, {u"status"_s, _presenceStatus}});
}

QCoro::Task<> LiveGateway::_captureAfterGrant(QString requestId, QString channelId) {
    QPointer<LiveGateway> self(this);
    bool started = false;
    try {
        QCoro::Task<bool> starting = _startAuthorizedCapture(requestId, channelId);
        started = co_await starting;
    } catch (const std::exception &error) {
        qCWarning(lcGateway) << "Microphone capture failed" << error.what();
    } catch (...) {
        qCWarning(lcGateway) << "Microphone capture failed";
    }
    if (!self)
        co_return;
    const bool current =
        _snapshot.transmitting() && _pttRequestId == requestId && _snapshot.channelId() == channelId;
    if (!current) {
        if (!_snapshot.transmitting() && started)
            _stopCaptureUnlessVox();
        co_return;
    }
    if (started) {
        _markPttAudio(PttStage::captureReady);
        const QString &error = _snapshot.error();
        if (error.startsWith("Unable to start the microphone."_L1) ||
            error.startsWith("Microphone capture stopped."_L1))
            _update(_snapshot.copyWith({.error = QString()}));
        co_return;
    }
    _warnPttFailure();
    stopPtt();
    _update(_snapshot.copyWith({.error = kCaptureFailedText}));
}

QCoro::Task<bool> LiveGateway::_startAuthorizedCapture(QString requestId, QString channelId) {
    QPointer<LiveGateway> self(this);
    if (_overlayPttRequestId == requestId && _overlayPreparation) {
        const LivePending<bool> preparation = *_overlayPreparation;
        const std::optional<bool> prepared = co_await preparation.wait(_clock, kOverlayPreparationWaitMs);
        Q_UNUSED(prepared);
        if (!self)
            co_return false;
    }
    if (!_snapshot.transmitting() || _pttRequestId != requestId || _snapshot.channelId() != channelId)
        co_return false;
    // The VOX monitor already holds the capture; it only has to keep it running.
    if (_vox->isEnabled()) {
        QCoro::Task<bool> ensuring = _vox->ensureRunning();
        const bool running = co_await ensuring;
        co_return running;
    }
    QCoro::Task<bool> starting = _platform->startCapture();
    const bool started = co_await starting;
    co_return started;
}

QCoro::Task<> LiveGateway::_handlePttQueued(QJsonObject message) {
    // A queue notice that arrives after the grant is stale.
    if (!_matchesPttReply(message) || _snapshot.transmitting())
        co_return;
    _markPttAudio(PttStage::queued);
    _pttResponseTimer->stop();
    _notify(u"ptt_queue"_s);
    _update(_snapshot.copyWith(
        {.transmitting = false, .queued = true, .pttQueueReason = u"Waiting for the channel"_s}));
}

QCoro::Task<> LiveGateway::_handlePttOverridden(QJsonObject message) {
    if (!_matchesPttReply(message))
        co_return;
    _markPttAudio(PttStage::overridden);
    _stopCaptureUnlessVox();
    _pttKeepaliveTimer->stop();
    _txLevelTimer->stop();
    if (_snapshot.transmitting())
        _warnPttFailure();
    else if (!_snapshot.queued())
        _notify(u"ptt_queue"_s);
    const QString station = json::text(message, "station"_L1).trimmed();
    const QString reason = station.isEmpty() ? u"Priority override — waiting to resume"_s
                                             : u"Priority override by %1 — waiting to resume"_s.arg(station);
    // The press stays held: a later grant of the same request resumes it.
    _update(_snapshot.copyWith(
        {.transmitting = false, .queued = true, .pttQueueReason = reason, .txLevel = 0.0}));
}

QCoro::Task<> LiveGateway::_handlePttLeaseAck(QJsonObject message) {
    if (!_snapshot.transmitting() || !_leaseConfirmation || !_pttRequestId ||
        json::text(message, "ptt_request_id"_L1) != *_pttRequestId ||
        json::text(message, "channel_id"_L1) != _snapshot.channelId())
        co_return;
    if (json::isTrue(message, "active"_L1))
        _leaseStartedAt = _clock.monotonicMs();
    else
        _interruptAndPublish(kInterruptedText);
}

QCoro::Task<> LiveGateway::_handlePttEnded(QJsonObject message) {
    if (hasValue(message, "ptt_request_id"_L1) &&
        json::text(message, "ptt_request_id"_L1) != _pttRequestId.value_or(QString()))
        co_return;
    const QString type = json::str(message, "type"_L1);
    const bool timeLimit = type != "ptt_denied"_L1;
    QString reason = json::text(message, "reason"_L1);
    if (reason.isEmpty())
        reason = kServerLimitText;

    if (_snapshot.transmitting()) {
        // The server's own limit says why; other endings are plain interruptions.
        _interruptAndPublish(timeLimit ? reason : kInterruptedText);
        if (type == "tx_timeout"_L1)
            _update(_snapshot.copyWith({.pttTimedOut = true}));
        co_return;
    }
    _warnPttFailure();
    _pttHeld = false;
    _pttResponseTimer->stop();
    _triggerPttRequested = false;
    _pttKeepaliveTimer->stop();
    _stopCaptureUnlessVox();
    _txLevelTimer->stop();
    LiveSnapshot::Changes changes{.transmitting = false, .queued = false, .txLevel = 0.0};
    if (timeLimit)
        changes.error = reason;
    _update(_snapshot.copyWith(changes));
}

QCoro::Task<> LiveGateway::_handlePttQueueState(QJsonObject message) {
    // Outside a channel there is no queue to show.
    if (_snapshot.channelId().isEmpty() || json::text(message, "channel_id"_L1) != _snapshot.channelId())
        co_return;
    QStringList queue;
    QStringList sources;
    for (const QJsonObject &entry : json::maps(message.value("waiting"_L1))) {
        const QString station = json::text(entry, "station"_L1).trimmed().toUpper();
        if (!station.isEmpty())
            queue.append(station);
        const QString source = json::text(entry, "source_channel_id"_L1).trimmed();
        if (!source.isEmpty() && !sources.contains(source))
            sources.append(source);
    }
    LiveSnapshot::Changes changes{.pttQueue = queue, .pttQueueSourceChannelIds = sources};
    const QJsonValue order = message.value("activity_order"_L1);
    if (order.isArray()) {
        QStringList activity;
        for (const QJsonValue &entry : order.toArray())
            activity.append(json::text(entry));
        changes.activityOrder = activity;
    }
    _update(_snapshot.copyWith(changes));
}

void LiveGateway::_onPttKeepaliveTick() {
    if (!_snapshot.transmitting() || _snapshot.channelId().isEmpty()) {
        _pttKeepaliveTimer->stop();
        return;
    }
    if (_leaseConfirmation && _leaseStartedAt > 0 &&
        _clock.monotonicMs() - _leaseStartedAt >= kLeaseConfirmationMs) {
        _interruptAndPublish(kInterruptedText);
        return;
    }
    send(LiveMessage{{u"type"_s, u"ptt_keepalive"_s},
                     {u"channel_id"_s, _snapshot.channelId()},
                     {u"confirm"_s, _leaseConfirmation},
                     {u"ptt_request_id"_s, _pttRequestId.value_or(QString())}});
}

} // namespace ostrel
