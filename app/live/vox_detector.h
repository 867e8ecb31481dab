#pragma once

#include "app/core/clock.h"
#include "app/live/live_snapshot.h"

#include <QByteArray>
#include <QObject>

namespace ostrel {

// The five VOX values of one station.
struct VoxSettings {
    static constexpr double kMinActivationDb = -67.0;
    static constexpr double kMaxActivationDb = -10.0;
    static constexpr double kMinReleaseDb = -70.0;
    // The release threshold stays at least this far below the activation one.
    static constexpr double kMinGapDb = 3.0;
    static constexpr int kMaxAttackMs = 1000;
    static constexpr int kMaxReleaseMs = 5000;
    static constexpr int kMaxAntiTripMs = 1000;

    double activationDb = -60.0;
    double releaseDb = -70.0;
    int attackMs = 0;
    int releaseMs = 0;
    int antiTripMs = 0;

    // Every value within its range; a value that is not a number takes its default.
    VoxSettings clamped() const;
    bool operator==(const VoxSettings &) const = default;
};

// What the VOX detector reads and asks of the session.
class VoxDetectorHost {
public:
    virtual ~VoxDetectorHost() = default;
    // receiving, transmitting, queued and pttTimedOut.
    virtual const LiveSnapshot &snapshot() const = 0;
    // A press asked for by a trigger is on its way to the server.
    virtual bool triggerPttRequested() const = 0;
    // A lost connection interrupted the press; a release clears it.
    virtual bool pttInterrupted() const = 0;
    // The receive trigger is "vox".
    virtual bool voxKeys() const = 0;
    virtual bool voxPreviewActive() const = 0;
    // The voice history plays (or just paused) a recording.
    virtual bool automaticPttInhibited() const = 0;
    virtual void publishVoxLevel(double levelDb) = 0;
    virtual void startPtt() = 0;
    virtual void stopPtt() = 0;
};

// The voice-operated trigger: the level of each captured frame against the
// activation and release thresholds, with attack, release and anti-trip times,
// and the level published for the settings sheet.
class VoxDetector : public QObject {
public:
    static constexpr double kIdleLevelDb = -70.0;
    static constexpr int kPublishIntervalMs = 70;
    static constexpr int kFailureHoldOffMs = 1500;

    VoxDetector(VoxDetectorHost &host, Clock &clock, QObject *parent = nullptr);

    const VoxSettings &settings() const { return _settings; }
    // Takes the values clamped.
    void configure(const VoxSettings &settings);

    // dBFS of 16-bit little-endian mono PCM, -70..0: the RMS over full scale,
    // never below 0.0001. Allocates nothing.
    static double levelDb(const char *pcm, qsizetype bytes);
    static double levelDb(const QByteArray &pcm) { return levelDb(pcm.constData(), pcm.size()); }

    // One captured frame, after the transmit path had it.
    void handleFrame(const QByteArray &pcm);

    // A failed press keeps VOX from keying again at once; never shortens a later hold-off.
    void holdOffAfterFailure();
    // After every publication: a squelch tail after the channel audio must not
    // open a press, and reception cancels a pending decision.
    void followReception(bool wasReceiving, bool receiving);
    void cancelTimers();
    bool attackPending() const { return _attackTimer->isActive(); }
    bool releasePending() const { return _releaseTimer->isActive(); }
    // Monotonic deadlines before which VOX may not start a press; 0: none.
    qint64 antiTripUntil() const { return _antiTripUntil; }
    qint64 holdOffUntil() const { return _holdOffUntil; }

private:
    bool _pressActive() const;
    void _activateVox();

    VoxDetectorHost &_host;
    Clock &_clock;
    VoxSettings _settings;
    qint64 _antiTripUntil = 0;
    qint64 _holdOffUntil = 0;
    bool _published = false;
    qint64 _publishedAt = 0;
    ClockTimer *_attackTimer = nullptr;
    ClockTimer *_releaseTimer = nullptr;
};

} // namespace ostrel
