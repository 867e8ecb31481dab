/*
 * Runs the client side of a push-to-talk press, from the press through the server's answer to
 * capture and release. startPtt gives the press an id and starts _preparePttConnection, which asks
 * for the microphone and may probe a quiet connection before sendRequestedPtt sends "ptt_start".
 * The server's replies come in through the handle methods, and a grant starts the keepalive and
 * _captureAfterGrant. State shown to the user lives in the host's snapshot, while the held press,
 * its id and its timers live here. Coroutines can resume after the press has ended or been
 * replaced, so they compare the request id again after waiting. Most endings go through
 * _releasePress, which returns snapshot changes for the caller to publish.
 */
#include "app/live/live_floor_control.h"

#include "app/core/json_read.h"
#include "app/core/logging.h"
#include "app/core/unhandled_error.h"

#include <QPointer>

namespace ostrel {

using namespace Qt::StringLiterals;

namespace {
// An overlay press's capture waits for its preparation no longer than the press may wait for an answer.
constexpr int kOverlayPreparationWaitMs = LiveFloorControl::kPttResponseTimeoutMs;

// Indexed by PttStage, so the names must stay in the order of the enum, with one entry for each
// stage before count.
constexpr const char *kStageNames[] = {
    "pressed",      "preparationRequested", "prepared",       "requestSent", "authorized", "captureRequested",
    "captureReady", "firstFrame",           "firstFrameSent", "queued",      "overridden", "released",
};

// Shown when a transmission is cut off by a lost connection, a late refusal or a lost lease.
const QString kInterruptedText = u"Transmission interrupted—release PTT and try again."_s;
const QString kNoAnswerText = u"The PTT connection did not respond. Please try again."_s;
// _preparePttConnection recognises this error by its first sentence when it clears it after a
// later success, so the two texts must change together.
const QString kPrepareFailedText =
    u"Unable to prepare the microphone. Check microphone permission and audio route."_s;
// _captureAfterGrant clears this error by matching its first sentence, so keep that sentence in
// step with the check there.
const QString kCaptureFailedText =
    u"Unable to start the microphone. Check microphone permission and the audio device, then try PTT again."_s;
// Stands in when the server ends a press without giving a reason.
const QString kServerLimitText = u"Transmission stopped after the 10-minute limit."_s;

// A JSON null counts as absent, but an empty string counts as present.
bool hasValue(const QJsonObject &message, QLatin1StringView key) {
    const QJsonValue value = message.value(key);
    return !value.isUndefined() && !value.isNull();
}

// Completes the pending preparation when the coroutine holding it ends, however it ends.
struct CompleteOnExit {
    // Empty for a press that did not come from the overlay; the destructor then does nothing.
    std::optional<LivePending<bool>> pending;
    ~CompleteOnExit() {
        if (pending)
            pending->complete(true);
    }
};
} // namespace

LiveFloorControl::LiveFloorControl(LiveFloorHost &host, Clock &clock, QObject *parent)
    : QObject(parent), _host(host), _clock(clock), _pttCountdownTimer(clock.createTimer(this)),
      _pttTimeoutTimer(clock.createSingleShot(this)), _pttKeepaliveTimer(clock.createTimer(this)),
      _pttResponseTimer(clock.createSingleShot(this)) {
    // -1 means the stage was not reached. The header initialises the array to zeros, which would
    // read as every stage reached after 0 µs.
    _pttTimings.fill(-1);
    QObject::connect(_pttTimeoutTimer, &ClockTimer::timeout, this, &LiveFloorControl::_onPttLimitReached);
    QObject::connect(_pttCountdownTimer, &ClockTimer::timeout, this, &LiveFloorControl::_onPttCountdownTick);
    QObject::connect(_pttResponseTimer, &ClockTimer::timeout, this, &LiveFloorControl::_onPttResponseTimeout);
    QObject::connect(_pttKeepaliveTimer, &ClockTimer::timeout, this, &LiveFloorControl::_onPttKeepaliveTick);
}

// 0 becomes 1 and 900 becomes 600. A transmission already running keeps its limit, because
// applyTransmitLimit reads the value only when a transmission starts.
void LiveFloorControl::configurePttTimeout(int seconds) {
    _pttTimeoutSeconds = qBound(1, seconds, 600);
}

// Keeps the first time of each stage, so a second grant or override in the same press does not
// move it. Between presses the stopwatch is invalid and nothing is recorded.
void LiveFloorControl::_markPttAudio(PttStage stage) {
    if (!_pressStopwatch.isValid() || _pttStageMarked(stage))
        return;
    // Nanoseconds to whole microseconds: 2,500,900 ns is stored as 2500.
    _pttTimings[size_t(stage)] = _pressStopwatch.nsecsElapsed() / 1000;
}

std::optional<qint64> LiveFloorControl::pttTiming(PttStage stage) const {
    if (!_pttStageMarked(stage))
        return std::nullopt;
    return _pttTimings[size_t(stage)];
}

// Lists the reached stages in enum order, not in order of time, for example "{pressed: 3,
// preparationRequested: 15}".
QString LiveFloorControl::pttTimingsText() const {
    QStringList parts;
    for (size_t i = 0; i < _pttTimings.size(); ++i)
        if (_pttTimings[i] >= 0)
            parts.append(u"%1: %2"_s.arg(QLatin1StringView(kStageNames[i])).arg(_pttTimings[i]));
    return u"{"_s + parts.join(u", "_s) + u"}"_s;
}

void LiveFloorControl::markFirstFrame() {
    if (_pttStageMarked(PttStage::firstFrame) || !_pressStopwatch.isValid())
        return;
    _markPttAudio(PttStage::firstFrame);
}

// Frames after the first one return early, so the timings are logged once per press. Stages
// reached later, such as released, are missing from that line.
void LiveFloorControl::markFirstFrameSent() {
    if (_pttStageMarked(PttStage::firstFrameSent) || !_pressStopwatch.isValid())
        return;
    _markPttAudio(PttStage::firstFrameSent);
    qCInfo(lcAudio).noquote() << u"PTT audio timing us: "_s + pttTimingsText();
}

// Comparing the id as well as the held flag keeps a coroutine of an earlier press from acting on
// the one that replaced it.
bool LiveFloorControl::_holdsPress(const QString &requestId) const {
    return _pttHeld && _pttRequestId == requestId;
}

// The station must still be in the channel the press was made for; a reply that arrives after a
// channel change is ignored.
bool LiveFloorControl::_matchesPttReply(const QJsonObject &message) const {
    if (!_pttHeld || _host.snapshot().channelId() != _pttChannelId)
        return false;
    // Servers that do not echo request ids answer whatever press is held.
    return !hasValue(message, "ptt_request_id"_L1) ||
           json::text(message, "ptt_request_id"_L1) == _pttRequestId.value_or(QString());
}

// The explicit test for an overlay id matters because two empty optionals compare equal.
bool LiveFloorControl::overlayRequesting(const LiveSnapshot &snapshot) const {
    return _pttHeld && _overlayPttRequestId && _overlayPttRequestId == _pttRequestId &&
           !snapshot.transmitting() && !snapshot.queued();
}

// Checks that only read state come before leaveBusyToTalk, which can change the presence status
// and so must run only when nothing else refuses the press. Voice history is paused earlier, so a
// press refused by the second group of checks still pauses it.
void LiveFloorControl::startPtt(bool fromOverlay) {
    const LiveSnapshot &snapshot = _host.snapshot();
    if (snapshot.pttTimedOut() || _host.identificationBlocks() || snapshot.listenOnly() ||
        _host.sessionEnded() || _pttInterrupted)
        return;
    _host.pauseVoiceHistory();

    const QString channelId = snapshot.channelId().isEmpty() ? _host.savedChannelId() : snapshot.channelId();
    if (_host.manuallyDisconnected() || channelId.isEmpty() || !snapshot.pendingChannelId().isEmpty() ||
        _pttHeld || _triggerPttRequested || snapshot.transmitting() || snapshot.queued())
        return;
    // A "busy" station may talk only if the host agrees to leave that status.
    if (_host.presenceStatus() == "busy"_L1 && !_host.leaveBusyToTalk())
        return;

    _pttHeld = true;
    _pttFailureWarned = false;
    _pttTimings.fill(-1);
    _pressStopwatch.start();
    _pttRequestSent = false;
    _pttReadyToSend = false;
    ++_pttRequestCounter;
    // For connection generation 3 and the seventh press the id is "3:7". The counter keeps ids
    // distinct even when the generation does not change.
    const QString requestId = u"%1:%2"_s.arg(_host.connectionGeneration()).arg(_pttRequestCounter);
    _pttRequestId = requestId;
    _markPttAudio(PttStage::pressed);
    _pttChannelId = channelId;
    _triggerPttRequested = true;
    // The 15 seconds cover the permission prompt and the connection probe as well as the server's
    // answer.
    _pttResponseTimer->start(kPttResponseTimeoutMs);

    // Must be set before the coroutine is created, since _preparePttConnection picks up the
    // overlay's pending preparation in its first lines.
    if (fromOverlay) {
        _overlayPttRequestId = requestId;
        _overlayPreparation = LivePending<bool>();
    } else {
        _overlayPttRequestId.reset();
        _overlayPreparation.reset();
    }
    runDetached(_preparePttConnection(requestId), "Preparing a PTT press");

    // The preparation may already have failed and released the press by now, hence the check. If
    // it still holds, the request goes out without waiting for the microphone, and
    // _startAuthorizedCapture waits for the preparation instead.
    if (fromOverlay && _holdsPress(requestId)) {
        if (_host.snapshot().status() == LiveStatus::connected) {
            _pttReadyToSend = true;
            sendRequestedPtt();
        }
        // The overlay shows "requesting" from now on.
        _host.publish(_host.snapshot());
    }
}

// Every path after a wait first checks that the object still exists and then that the same press
// is held. The request id is taken by value because the coroutine outlives the caller's string.
QCoro::Task<> LiveFloorControl::_preparePttConnection(QString requestId) {
    QPointer<LiveFloorControl> self(this);
    const CompleteOnExit preparation{_overlayPttRequestId == requestId ? _overlayPreparation : std::nullopt};

    _markPttAudio(PttStage::preparationRequested);
    // Stays false when the permission request throws, so an exception ends the press in the same
    // way as a refusal.
    bool permitted = false;
    try {
        QCoro::Task<bool> asking = _host.requestPermission();
        permitted = co_await asking;
    } catch (const std::exception &error) {
        qCWarning(lcGateway) << "Audio preparation failed" << error.what();
    } catch (...) {
        qCWarning(lcGateway) << "Audio preparation failed";
    }
    if (!self)
        co_return;
    // The press was released or replaced during the prompt. Capture is stopped unless a
    // transmission is now using it.
    if (!_holdsPress(requestId)) {
        if (!_host.snapshot().transmitting())
            _host.stopCaptureUnlessVox();
        co_return;
    }
    if (!permitted) {
        // The alert has to come before stopPtt: once the press is released, warnPttFailure finds
        // nothing held and returns silently.
        warnPttFailure();
        stopPtt();
        _host.publish(_host.snapshot().copyWith({.error = kPrepareFailedText}));
        co_return;
    }
    _markPttAudio(PttStage::prepared);
    if (_host.snapshot().error().startsWith("Unable to prepare the microphone."_L1))
        _host.publish(_host.snapshot().copyWith({.error = QString()}));

    // With the limit at 10,000 ms, a message 12,000 ms ago leads to a probe, while one exactly
    // 10,000 ms ago does not. An overlay press whose request is already out skips the probe.
    const qint64 lastInbound = _host.lastInboundAt();
    const bool quiet = lastInbound == 0 || _clock.monotonicMs() - lastInbound > kProbeAfterSilenceMs;
    if (!_pttRequestSent && _host.connectionOpen() && _host.snapshot().status() == LiveStatus::connected &&
        quiet) {
        // A connection that has been quiet may be dead without knowing it yet.
        const LivePending<bool> probe;
        const QString probeId = u"ptt-probe:"_s + requestId;
        _pttProbe = probe;
        _pttProbeId = probeId;
        // Stays empty if the ping cannot be sent or no pong comes within a second; both are
        // treated like a negative answer.
        std::optional<bool> answer;
        if (_host.send(LiveMessage{{u"type"_s, u"ping"_s}, {u"id"_s, probeId}}))
            answer = co_await probe.wait(_clock, kProbeTimeoutMs);
        if (!self)
            co_return;
        // A newer press may have installed its own probe during the wait, and that one must not be
        // dropped.
        if (_pttProbeId == probeId)
            _dropPttProbe();
        if (!_holdsPress(requestId))
            co_return;
        if (!answer.value_or(false)) {
            // The request goes out from the live-state update that follows the rejoin.
            _pttReadyToSend = true;
            _host.resumeConnection(true);
            co_return;
        }
    }

    // From here sendRequestedPtt may send. If the connection is not up yet, the flag lets a later
    // call send the request once it is.
    _pttReadyToSend = true;
    if (_host.snapshot().status() == LiveStatus::connected)
        sendRequestedPtt();
    else
        _host.resumeConnection(false);
}

// The expected id is built from the current press, so a pong for an earlier press is ignored.
void LiveFloorControl::answerPttProbe(const QString &pongId) {
    if (!_pttProbe || !_pttRequestId || pongId != u"ptt-probe:"_s + *_pttRequestId)
        return;
    _pttProbe->complete(true);
}

// Completing with false wakes a coroutine still waiting on the probe, so a release does not leave
// it waiting for the timeout.
void LiveFloorControl::_dropPttProbe() {
    if (_pttProbe)
        _pttProbe->complete(false);
    _pttProbe.reset();
    _pttProbeId.clear();
}

// May be called at any time and repeatedly: it sends only when the press is held, prepared, not
// yet requested, and the station is connected in the press's channel with no channel change
// pending.
void LiveFloorControl::sendRequestedPtt() {
    const LiveSnapshot &snapshot = _host.snapshot();
    if (snapshot.listenOnly() || !_pttHeld || _pttRequestSent || !_pttReadyToSend ||
        snapshot.status() != LiveStatus::connected || snapshot.channelId() != _pttChannelId ||
        !snapshot.pendingChannelId().isEmpty())
        return;
    // Set before sending so that a nested call cannot send the request twice, and taken back on
    // failure so that a later call can retry.
    _pttRequestSent = true;
    _markPttAudio(PttStage::requestSent);
    const bool sent = _host.send(LiveMessage{{u"type"_s, u"ptt_start"_s},
                                             {u"channel_id"_s, _pttChannelId},
                                             {u"ptt_lease"_s, true},
                                             {u"ptt_request_id"_s, _pttRequestId.value_or(QString())},
                                             {u"presence_status"_s, _host.presenceStatus()}});
    if (!sent)
        _pttRequestSent = false;
}

void LiveFloorControl::_onPttResponseTimeout() {
    if (!_pttHeld)
        return;
    warnPttFailure();
    stopPtt();
    _host.publish(_host.snapshot().copyWith({.error = kNoAnswerText}));
}

// Ends the press without publishing, so a caller can add an error text to the same update. It also
// clears the interruption latch.
LiveSnapshot::Changes LiveFloorControl::_releasePress() {
    _pttInterrupted = false;
    _leaseStartedAt = 0;
    _leaseConfirmation = false;
    _host.transmitStreamEnded();
    // Has to precede invalidating the stopwatch, because no stage is recorded once it is invalid.
    _markPttAudio(PttStage::released);
    _pressStopwatch.invalidate();
    // Copied before the fields are reset, since "ptt_stop" below still needs them.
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
    _host.stopCaptureUnlessVox();
    // Without a request on its way the server has nothing to stop, so a press released during
    // preparation sends no message.
    if (requestSent && !channelId.isEmpty())
        _host.send(LiveMessage{{u"type"_s, u"ptt_stop"_s},
                               {u"channel_id"_s, channelId},
                               {u"ptt_request_id"_s, requestId.value_or(QString())}});
    _host.transmitLevelStopped();
    return {.transmitting = false,
            .pttTimedOut = false,
            .queued = false,
            .pttQueueReason = QString(),
            .txLevel = 0.0};
}

void LiveFloorControl::stopPtt() {
    const LiveSnapshot::Changes released = _releasePress();
    _host.publish(_host.snapshot().copyWith(released));
}

// Returns empty changes when nothing is being transmitted. The alert comes before the release
// because it depends on the press still being active.
LiveSnapshot::Changes LiveFloorControl::_interruptTransmission() {
    if (!_host.snapshot().transmitting())
        return {};
    warnPttFailure();
    LiveSnapshot::Changes released = _releasePress();
    // Only a release clears the latch: the user has to let go before talking again.
    _pttInterrupted = true;
    released.error = kInterruptedText;
    return released;
}

void LiveFloorControl::_interruptAndPublish(const QString &error) {
    if (!_host.snapshot().transmitting())
        return;
    LiveSnapshot::Changes changes = _interruptTransmission();
    changes.error = error;
    _host.publish(_host.snapshot().copyWith(changes));
}

// The flag limits the alert to one per press, and both startPtt and a grant clear it. With no
// press held, transmitting or queued it does nothing.
void LiveFloorControl::warnPttFailure() {
    const LiveSnapshot &snapshot = _host.snapshot();
    if (_pttFailureWarned || !(_pttHeld || snapshot.transmitting() || snapshot.queued()))
        return;
    _pttFailureWarned = true;
    _host.holdOffVox();
    _host.stopCaptureUnlessVox();
    _host.playFailureAlert();
}

// Acts on the change of state: with a limit of 180, the start sets 180 remaining seconds and a
// 180,000 ms timer. Updates during the transmission leave both timers running.
LiveSnapshot LiveFloorControl::applyTransmitLimit(const LiveSnapshot &before, LiveSnapshot next) {
    if (next.transmitting() && !before.transmitting()) {
        next = next.copyWith({.pttRemainingSeconds = _pttTimeoutSeconds, .pttTimedOut = false});
        _pttTimeoutTimer->stop();
        _pttCountdownTimer->stop();
        _pttTimeoutTimer->start(_pttTimeoutSeconds * 1000);
        _pttCountdownTimer->start(1000);
    } else if (!next.transmitting()) {
        _pttTimeoutTimer->stop();
        _pttCountdownTimer->stop();
        next = next.copyWith({.pttRemainingSeconds = 0});
    }
    return next;
}

// Works on the snapshot about to be published, so the changes from the interruption are dropped
// and the needed fields are set on next directly. A press that was not yet transmitting stays
// held.
LiveSnapshot LiveFloorControl::interruptForConnectionLoss(LiveSnapshot next) {
    _interruptTransmission();
    _pttTimeoutTimer->stop();
    _pttCountdownTimer->stop();
    return next.copyWith({.transmitting = false,
                          .pttRemainingSeconds = 0,
                          .queued = false,
                          .txLevel = 0.0,
                          .error = kInterruptedText});
}

void LiveFloorControl::stopTransmitTimers() {
    _pttCountdownTimer->stop();
    _pttTimeoutTimer->stop();
    _pttKeepaliveTimer->stop();
}

void LiveFloorControl::_onPttLimitReached() {
    if (!_host.snapshot().transmitting())
        return;
    stopPtt();
    // Published after stopPtt because a release resets this flag. While it is set startPtt
    // refuses, until the next release clears it.
    _host.publish(_host.snapshot().copyWith({.pttTimedOut = true}));
}

void LiveFloorControl::_onPttCountdownTick() {
    if (!_host.snapshot().transmitting()) {
        _pttCountdownTimer->stop();
        return;
    }
    const int remaining = _host.snapshot().pttRemainingSeconds() - 1;
    // Zero is not published here; applyTransmitLimit sets it when the transmission ends.
    if (remaining > 0)
        _host.publish(_host.snapshot().copyWith({.pttRemainingSeconds = remaining}));
}

// Any state other than "transmitting" is a refusal. A refusal ends the held press here, while a
// grant turns it into a transmission and starts the lease.
void LiveFloorControl::handlePttAck(const QJsonObject &message) {
    if (!_matchesPttReply(message))
        return;
    const bool granted = json::str(message, "state"_L1) == "transmitting"_L1;
    if (_host.snapshot().transmitting()) {
        // A late second grant changes nothing; a refusal now ends the transmission.
        if (!granted)
            _interruptAndPublish(kInterruptedText);
        return;
    }
    if (!granted)
        warnPttFailure();
    _pttResponseTimer->stop();
    if (!granted)
        _pttHeld = false;
    _triggerPttRequested = false;

    const QString requestId = _pttRequestId.value_or(QString());
    const QString channelId = _host.snapshot().channelId();
    LiveSnapshot::Changes changes{.transmitting = granted,
                                  .queued = false,
                                  .pttQueueReason = QString(),
                                  .receiving = false,
                                  .rxLevel = 0.0};
    if (granted) {
        // The station shown as active when the grant arrives is kept as the recent speaker.
        changes.recentSpeaker = _host.snapshot().activeStation();
        changes.recentSpeakerSourceChannelId = channelId;
    } else {
        changes.txLevel = 0.0;
    }
    _host.publish(_host.snapshot().copyWith(changes));

    if (!granted) {
        _pttKeepaliveTimer->stop();
        _host.stopCaptureUnlessVox();
        return;
    }
    _markPttAudio(PttStage::authorized);
    _host.transmitGranted();
    // Only a server that announces lease confirmation is held to it; otherwise the keepalive never
    // ends the transmission for lack of an answer.
    _leaseConfirmation = json::isTrue(message, "lease_confirmation"_L1);
    _pttFailureWarned = false;
    _leaseStartedAt = _clock.monotonicMs();
    _host.send(LiveMessage{{u"type"_s, u"ptt_keepalive"_s}, {u"channel_id"_s, channelId}});
    _pttKeepaliveTimer->start(kKeepaliveIntervalMs);
    _host.notify(u"ptt_start"_s);
    _markPttAudio(PttStage::captureRequested);
    runDetached(_captureAfterGrant(requestId, channelId), "Starting capture after a grant");
    if (!hasValue(message, "ptt_request_id"_L1))
        _host.send(LiveMessage{{u"type"_s, u"presence_update"_s}, {u"status"_s, _host.presenceStatus()}});
}

// Capture start can outlast the transmission, so the result counts only if the same request is
// still transmitting in the same channel.
QCoro::Task<> LiveFloorControl::_captureAfterGrant(QString requestId, QString channelId) {
    QPointer<LiveFloorControl> self(this);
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
    const LiveSnapshot &snapshot = _host.snapshot();
    const bool current =
        snapshot.transmitting() && _pttRequestId == requestId && snapshot.channelId() == channelId;
    if (!current) {
        // Capture that started too late is stopped, but not while another transmission is running,
        // which may be using it.
        if (!snapshot.transmitting() && started)
            _host.stopCaptureUnlessVox();
        co_return;
    }
    if (started) {
        _markPttAudio(PttStage::captureReady);
        const QString &error = snapshot.error();
        if (error.startsWith("Unable to start the microphone."_L1) ||
            error.startsWith("Microphone capture stopped."_L1))
            _host.publish(snapshot.copyWith({.error = QString()}));
        co_return;
    }
    warnPttFailure();
    stopPtt();
    _host.publish(_host.snapshot().copyWith({.error = kCaptureFailedText}));
}

QCoro::Task<bool> LiveFloorControl::_startAuthorizedCapture(QString requestId, QString channelId) {
    QPointer<LiveFloorControl> self(this);
    if (_overlayPttRequestId == requestId && _overlayPreparation) {
        const LivePending<bool> preparation = *_overlayPreparation;
        // The outcome is not used: a timeout and a completed preparation both go on to the check
        // below. A failed preparation has released the press before it completes, so that check
        // ends this attempt.
        const std::optional<bool> prepared = co_await preparation.wait(_clock, kOverlayPreparationWaitMs);
        Q_UNUSED(prepared);
        if (!self)
            co_return false;
    }
    const LiveSnapshot &snapshot = _host.snapshot();
    if (!snapshot.transmitting() || _pttRequestId != requestId || snapshot.channelId() != channelId)
        co_return false;
    QCoro::Task<bool> starting = _host.startCapture();
    const bool started = co_await starting;
    co_return started;
}

void LiveFloorControl::handlePttQueued(const QJsonObject &message) {
    // A queue notice that arrives after the grant is stale.
    if (!_matchesPttReply(message) || _host.snapshot().transmitting())
        return;
    _markPttAudio(PttStage::queued);
    // The server has answered, so a wait in the queue is not cut short by the response timeout.
    _pttResponseTimer->stop();
    _host.notify(u"ptt_queue"_s);
    _host.publish(_host.snapshot().copyWith(
        {.transmitting = false, .queued = true, .pttQueueReason = u"Waiting for the channel"_s}));
}

void LiveFloorControl::handlePttOverridden(const QJsonObject &message) {
    if (!_matchesPttReply(message))
        return;
    _markPttAudio(PttStage::overridden);
    _host.stopCaptureUnlessVox();
    _pttKeepaliveTimer->stop();
    _host.transmitLevelStopped();
    // Losing the floor while talking gives the failure alert. A press that was neither talking nor
    // queued gets the queue notice, and one already queued gets neither.
    if (_host.snapshot().transmitting())
        warnPttFailure();
    else if (!_host.snapshot().queued())
        _host.notify(u"ptt_queue"_s);
    const QString station = json::text(message, "station"_L1).trimmed();
    const QString reason = station.isEmpty() ? u"Priority override — waiting to resume"_s
                                             : u"Priority override by %1 — waiting to resume"_s.arg(station);
    // The press stays held: a later grant of the same request resumes it.
    _host.publish(_host.snapshot().copyWith(
        {.transmitting = false, .queued = true, .pttQueueReason = reason, .txLevel = 0.0}));
}

// Unlike the other replies, a lease answer must carry the exact request id and channel; one
// without an id is ignored.
void LiveFloorControl::handlePttLeaseAck(const QJsonObject &message) {
    if (!_host.snapshot().transmitting() || !_leaseConfirmation || !_pttRequestId ||
        json::text(message, "ptt_request_id"_L1) != *_pttRequestId ||
        json::text(message, "channel_id"_L1) != _host.snapshot().channelId())
        return;
    if (json::isTrue(message, "active"_L1))
        _leaseStartedAt = _clock.monotonicMs();
    else
        _interruptAndPublish(kInterruptedText);
}

// A message without a request id applies to the current press.
void LiveFloorControl::handlePttEnded(const QJsonObject &message) {
    if (hasValue(message, "ptt_request_id"_L1) &&
        json::text(message, "ptt_request_id"_L1) != _pttRequestId.value_or(QString()))
        return;
    const QString type = json::str(message, "type"_L1);
    // Everything but "ptt_denied" counts as a limit and shows its reason; a denial before
    // transmitting leaves the error text alone.
    const bool timeLimit = type != "ptt_denied"_L1;
    QString reason = json::text(message, "reason"_L1);
    if (reason.isEmpty())
        reason = kServerLimitText;

    if (_host.snapshot().transmitting()) {
        // The server's own limit says why; other endings are plain interruptions.
        _interruptAndPublish(timeLimit ? reason : kInterruptedText);
        // Follows the interruption, whose release has just reset the flag.
        if (type == "tx_timeout"_L1)
            _host.publish(_host.snapshot().copyWith({.pttTimedOut = true}));
        return;
    }
    // The press ended while requested or queued. No interruption latch is set and no "ptt_stop" is
    // sent.
    warnPttFailure();
    _pttHeld = false;
    _pttResponseTimer->stop();
    _triggerPttRequested = false;
    _pttKeepaliveTimer->stop();
    _host.stopCaptureUnlessVox();
    _host.transmitLevelStopped();
    LiveSnapshot::Changes changes{.transmitting = false, .queued = false, .txLevel = 0.0};
    if (timeLimit)
        changes.error = reason;
    _host.publish(_host.snapshot().copyWith(changes));
}

void LiveFloorControl::handlePttQueueState(const QJsonObject &message) {
    const LiveSnapshot &snapshot = _host.snapshot();
    // Outside a channel there is no queue to show.
    if (snapshot.channelId().isEmpty() || json::text(message, "channel_id"_L1) != snapshot.channelId())
        return;
    QStringList queue;
    QStringList sources;
    // Stations keep the server's order and may repeat, while source channels are listed once each.
    // Blank values are skipped in both lists.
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
    // Without an array the activity order is left out of the changes; an empty array sets an empty
    // order.
    if (order.isArray()) {
        QStringList activity;
        for (const QJsonValue &entry : order.toArray())
            activity.append(json::text(entry));
        changes.activityOrder = activity;
    }
    _host.publish(snapshot.copyWith(changes));
}

void LiveFloorControl::_onPttKeepaliveTick() {
    const LiveSnapshot &snapshot = _host.snapshot();
    if (!snapshot.transmitting() || snapshot.channelId().isEmpty()) {
        _pttKeepaliveTimer->stop();
        return;
    }
    // With answers due within 4000 ms and a tick each second, a lease last confirmed at 20,000 ms
    // still sends at 23,000 and is interrupted at 24,000.
    if (_leaseConfirmation && _leaseStartedAt > 0 &&
        _clock.monotonicMs() - _leaseStartedAt >= kLeaseConfirmationMs) {
        _interruptAndPublish(kInterruptedText);
        return;
    }
    _host.send(LiveMessage{{u"type"_s, u"ptt_keepalive"_s},
                           {u"channel_id"_s, snapshot.channelId()},
                           {u"confirm"_s, _leaseConfirmation},
                           {u"ptt_request_id"_s, _pttRequestId.value_or(QString())}});
}

} // namespace ostrel
