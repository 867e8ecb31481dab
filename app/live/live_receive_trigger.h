#pragma once

#include "app/core/clock.h"

#include <QObject>
#include <QString>

#include <optional>

namespace ostrel {

// What starts a press from the radio side ("manual", "vox" or "cos"), the VOX
// detector's hold-offs and timers, and whether the radio is keyed while the
// channel is heard. It decides; the gateway acts on the platform.
class LiveReceiveTrigger : public QObject {
public:
    static constexpr int kFailureHoldOffMs = 1500;
    static constexpr int kMaxAntiTripMs = 1000;

    explicit LiveReceiveTrigger(Clock &clock, QObject *parent = nullptr);

    const QString &receiveTrigger() const { return _receiveTrigger; }
    // False for anything but "manual", "vox" or "cos"; the trigger is then unchanged.
    bool setReceiveTrigger(const QString &trigger);
    bool isVox() const { return _receiveTrigger == QLatin1String("vox"); }

    bool voxPreviewActive() const { return _voxPreviewActive; }
    void setVoxPreviewActive(bool active) { _voxPreviewActive = active; }
    int voxAntiTripMs() const { return _voxAntiTripMs; }
    // Clamped to 0..1000 ms.
    void setVoxAntiTripMs(int ms);

    // VOX or its preview shares the microphone capture: a press leaves it running,
    // and a new session starts it.
    bool captureNeededByVox() const { return isVox() || _voxPreviewActive; }

    // Monotonic deadlines before which VOX may not start a press; 0: none.
    qint64 voxAntiTripUntil() const { return _voxAntiTripUntil; }
    qint64 voxHoldOffUntil() const { return _voxHoldOffUntil; }
    // A failed press keeps VOX from keying again at once; never shortens a later hold-off.
    void holdOffAfterFailure();
    // After every publication: a squelch tail after the channel audio
    // must not open a press, and reception cancels a pending VOX decision.
    void followReception(bool wasReceiving, bool receiving);
    void cancelVoxTimers();
    bool voxTimersActive() const;

    // Radio TX: the radio is keyed while channel audio is received.
    bool radioKeyedOnReceive() const { return _radioKeyedOnReceive; }
    void setRadioKeyedOnReceive(bool keyed) { _radioKeyedOnReceive = keyed; }
    // The last COS the radio reported (identification waits for a quiet channel).
    bool radioCosActive() const { return _radioCosActive; }
    void setRadioCosActive(bool active) { _radioCosActive = active; }
    // The radio's new key state when reception changed, unless identification keys it itself.
    std::optional<bool> radioKeyFor(bool wasReceiving, bool receiving, bool identificationOnAir) const;

private:
    Clock &_clock;
    QString _receiveTrigger = QStringLiteral("manual");
    bool _voxPreviewActive = false;
    int _voxAntiTripMs = 0;
    qint64 _voxAntiTripUntil = 0;
    qint64 _voxHoldOffUntil = 0;
    ClockTimer *_voxAttackTimer = nullptr;
    ClockTimer *_voxReleaseTimer = nullptr;
    bool _radioKeyedOnReceive = false;
    bool _radioCosActive = false;
};

} // namespace ostrel
