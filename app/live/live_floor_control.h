#pragma once

#include "app/core/async.h"
#include "app/core/clock.h"
#include "app/live/live_records.h"
#include "app/live/live_snapshot.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QObject>
#include <qcorotask.h>

#include <array>
#include <optional>

namespace ostrel {

// What floor control needs from the gateway.
class LiveFloorHost {
public:
    virtual ~LiveFloorHost() = default;
    virtual const LiveSnapshot &snapshot() const = 0;
    virtual void publish(LiveSnapshot next) = 0;
    virtual bool send(const LiveMessage &message) = 0;

    // The connection.
    virtual int connectionGeneration() const = 0;
    virtual bool connectionOpen() const = 0;
    // Monotonic time of the last message from the gateway; 0: none since connecting.
    virtual qint64 lastInboundAt() const = 0;
    virtual bool manuallyDisconnected() const = 0;
    virtual void resumeConnection(bool force) = 0;
    // Disposed, or the account's persistence stopped: no press starts.
    virtual bool sessionEnded() const = 0;
    virtual bool disposed() const = 0;
    // The channel this station used last, for a press made outside a channel.
    virtual QString savedChannelId() const = 0;

    // Presence: the status a "ptt_start" carries. A press while "busy" answers
    // false when the user is away (speaker off); otherwise the station becomes
    // available without announcing it.
    virtual QString presenceStatus() const = 0;
    virtual bool leaveBusyToTalk() = 0;

    // Audio and alerts.
    virtual QCoro::Task<bool> requestPermission() = 0;
    // Capture for a granted press; a running VOX capture is only kept running.
    virtual QCoro::Task<bool> startCapture() = 0;
    // Stops capture unless VOX or its preview uses it.
    virtual void stopCaptureUnlessVox() = 0;
    virtual void playFailureAlert() = 0;
    virtual void notify(const QString &kind) = 0;

    // Neighbours.
    virtual bool identificationBlocks() const = 0;
    virtual void pauseVoiceHistory() = 0;
    virtual void holdOffVox() = 0;
    // The transmit path: a grant opens a new stream, a release ends it, the level falls.
    virtual void transmitGranted() = 0;
    virtual void transmitStreamEnded() = 0;
    virtual void transmitLevelStopped() = 0;
};

// The client side of the channel's floor: presses, the request and its answers,
// the lease and its keepalive, the local transmit limit, and the press's timings.
class LiveFloorControl : public QObject {
public:
    static constexpr int kPttResponseTimeoutMs = 15'000;
    static constexpr qint64 kProbeAfterSilenceMs = 10'000;
    static constexpr int kProbeTimeoutMs = 1000;
    static constexpr int kKeepaliveIntervalMs = 1000;
    static constexpr qint64 kLeaseConfirmationMs = 4000;
    static constexpr int kDefaultPttTimeoutSeconds = 180;

    // Stages of a press, timed for the developer log.
    enum class PttStage {
        pressed,
        preparationRequested,
        prepared,
        requestSent,
        authorized,
        captureRequested,
        captureReady,
        firstFrame,
        firstFrameSent,
        queued,
        overridden,
        released,
        count
    };

    LiveFloorControl(LiveFloorHost &host, Clock &clock, QObject *parent = nullptr);

    // A refused press does nothing. An overlay press asks before the microphone is ready.
    void startPtt(bool fromOverlay = false);
    // Releases the press; idempotent.
    void stopPtt();
    // Clamped to 1..600 s.
    void configurePttTimeout(int seconds);
    int pttTimeoutSeconds() const { return _pttTimeoutSeconds; }

    // The server's answers.
    void handlePttAck(const QJsonObject &message);
    void handlePttQueued(const QJsonObject &message);
    void handlePttOverridden(const QJsonObject &message);
    void handlePttLeaseAck(const QJsonObject &message);
    // "ptt_denied", "tx_timeout" and "ptt_lease_expired".
    void handlePttEnded(const QJsonObject &message);
    void handlePttQueueState(const QJsonObject &message);
    void answerPttProbe(const QString &pongId);

    // Steps of every publication: the transmit countdown, an interruption by a
    // lost connection, and a request waiting for the connection or the channel.
    LiveSnapshot applyTransmitLimit(const LiveSnapshot &before, LiveSnapshot next);
    LiveSnapshot interruptForConnectionLoss(LiveSnapshot next);
    void sendRequestedPtt();
    // The overlay's own press waits for the server.
    bool overlayRequesting(const LiveSnapshot &snapshot) const;

    // The connection went away under a press: its request goes out again on the next one.
    void requestLostWithConnection() { _pttRequestSent = false; }
    void stopTransmitTimers();
    // At most once per press; also when capture stopped under it.
    void warnPttFailure();
    // The first captured frame of a press logs the timings; the first one sent is a stage too.
    void markFirstFrame();
    // The press is on the air: its timings go to the log.
    void markFirstFrameSent();

    bool pttHeld() const { return _pttHeld; }
    bool triggerPttRequested() const { return _triggerPttRequested; }
    const std::optional<QString> &pttRequestId() const { return _pttRequestId; }
    const QString &pttChannelId() const { return _pttChannelId; }
    bool pttInterrupted() const { return _pttInterrupted; }
    bool leaseConfirmation() const { return _leaseConfirmation; }
    // Microseconds from the press to the stage, when the stage was reached.
    std::optional<qint64> pttTiming(PttStage stage) const;
    QString pttTimingsText() const;

private:
    LiveSnapshot::Changes _releasePress();
    LiveSnapshot::Changes _interruptTransmission();
    void _interruptAndPublish(const QString &error);
    bool _holdsPress(const QString &requestId) const;
    bool _matchesPttReply(const QJsonObject &message) const;
    QCoro::Task<> _preparePttConnection(QString requestId);
    QCoro::Task<bool> _startAuthorizedCapture(QString requestId, QString channelId);
    QCoro::Task<> _captureAfterGrant(QString requestId, QString channelId);
    void _dropPttProbe();
    void _onPttResponseTimeout();
    void _onPttKeepaliveTick();
    void _onPttLimitReached();
    void _onPttCountdownTick();
    void _markPttAudio(PttStage stage);
    bool _pttStageMarked(PttStage stage) const { return _pttTimings[size_t(stage)] >= 0; }

    LiveFloorHost &_host;
    Clock &_clock;
    bool _pttHeld = false;
    bool _triggerPttRequested = false;
    std::optional<QString> _pttRequestId;
    // Never reset during the gateway's life, so request ids stay unique.
    int _pttRequestCounter = 0;
    QString _pttChannelId;
    bool _pttRequestSent = false;
    bool _pttReadyToSend = false;
    bool _pttInterrupted = false;
    bool _leaseConfirmation = false;
    bool _pttFailureWarned = false;
    std::optional<QString> _overlayPttRequestId;
    std::optional<LivePending<bool>> _overlayPreparation;
    std::optional<LivePending<bool>> _pttProbe;
    QString _pttProbeId;
    qint64 _leaseStartedAt = 0; // 0: the lease stopwatch is stopped
    QElapsedTimer _pressStopwatch;
    std::array<qint64, size_t(PttStage::count)> _pttTimings{};
    int _pttTimeoutSeconds = kDefaultPttTimeoutSeconds;
    ClockTimer *_pttCountdownTimer = nullptr;
    ClockTimer *_pttTimeoutTimer = nullptr;
    ClockTimer *_pttKeepaliveTimer = nullptr;
    ClockTimer *_pttResponseTimer = nullptr;
};

} // namespace ostrel
