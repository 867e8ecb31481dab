/*
 * Decides from the loudness of captured frames when to start and stop a transmission. handleFrame
 * measures a frame, publishes the level at a limited rate and compares it with two thresholds,
 * starting the attack or release timer or acting at once when the time is 0. Two monotonic
 * deadlines, set after reception and after a failed press, suppress these decisions while the
 * level is still published.
 */
#include "app/live/vox_detector.h"

#include <QtEndian>

#include <cmath>

namespace ostrel {

namespace {
double finiteOr(double value, double fallback) {
    return std::isfinite(value) ? value : fallback;
}
} // namespace

VoxSettings VoxSettings::clamped() const {
    const VoxSettings defaults;
    VoxSettings out;
    // The activation level is settled first because it caps the release level. With -60 and a
    // requested release of -50, the cap is -63. At the lowest activation, -67, the cap equals the
    // release minimum of -70, so the range never inverts.
    out.activationDb =
        qBound(kMinActivationDb, finiteOr(activationDb, defaults.activationDb), kMaxActivationDb);
    out.releaseDb =
        qBound(kMinReleaseDb, finiteOr(releaseDb, defaults.releaseDb), out.activationDb - kMinGapDb);
    out.attackMs = qBound(0, attackMs, kMaxAttackMs);
    out.releaseMs = qBound(0, releaseMs, kMaxReleaseMs);
    out.antiTripMs = qBound(0, antiTripMs, kMaxAntiTripMs);
    return out;
}

VoxDetector::VoxDetector(VoxDetectorHost &host, Clock &clock, QObject *parent)
    : QObject(parent), _host(host), _clock(clock), _attackTimer(clock.createSingleShot(this)),
      _releaseTimer(clock.createSingleShot(this)) {
    connect(_attackTimer, &ClockTimer::timeout, this, &VoxDetector::_activateVox);
    connect(_releaseTimer, &ClockTimer::timeout, this, [this] { _host.stopPtt(); });
}

void VoxDetector::configure(const VoxSettings &settings) {
    _settings = settings.clamped();
}

// Half-scale samples of 16384 give an RMS of 0.5, about -6 dB. Without samples the 0.0001 floor
// avoids log10(0) and yields -80, raised to -70. An odd last byte is ignored.
double VoxDetector::levelDb(const char *pcm, qsizetype bytes) {
    const qsizetype samples = bytes / 2;
    double sum = 0;
    for (qsizetype i = 0; i < samples; ++i) {
        const double sample = qFromLittleEndian<qint16>(pcm + 2 * i);
        sum += sample * sample;
    }
    const double rms = samples > 0 ? std::sqrt(sum / double(samples)) / 32768.0 : 0.0;
    return qBound(kIdleLevelDb, 20.0 * std::log10(qMax(rms, 0.0001)), 0.0);
}

bool VoxDetector::_pressActive() const {
    const LiveSnapshot &snapshot = _host.snapshot();
    return snapshot.transmitting() || snapshot.queued() || _host.triggerPttRequested();
}

void VoxDetector::handleFrame(const QByteArray &pcm) {
    if (_host.automaticPttInhibited()) {
        _attackTimer->stop();
        return;
    }
    const bool keys = _host.voxKeys();
    if ((!keys && !_host.voxPreviewActive()) || _host.snapshot().receiving() || pcm.size() < 2)
        return;
    const double level = levelDb(pcm);
    const qint64 now = _clock.monotonicMs();
    // The first frame is published at once. With frames every 20 ms, the next one follows after 80
    // ms, the first multiple to reach 70.
    if (!_published || now - _publishedAt >= kPublishIntervalMs) {
        _published = true;
        _publishedAt = now;
        _host.publishVoxLevel(level);
    }
    // A preview without VOX keying ends here: it needs only the level.
    if (!keys || now < qMax(_antiTripUntil, _holdOffUntil))
        return;

    if (level >= _settings.activationDb) {
        _releaseTimer->stop();
        if (_pressActive())
            return;
        if (_settings.attackMs > 0) {
            // Later loud frames must not restart the timer, or continuous speech would never reach
            // the attack time. A frame below the activation level cancels it.
            if (!_attackTimer->isActive())
                _attackTimer->start(_settings.attackMs);
        } else {
            _activateVox();
        }
        return;
    }
    _attackTimer->stop();
    if (level <= _settings.releaseDb) {
        // Silence also acknowledges a press the limit or a lost connection ended.
        if (_host.snapshot().pttTimedOut() || _host.pttInterrupted())
            _host.stopPtt();
        if (_pressActive()) {
            if (_settings.releaseMs > 0) {
                if (!_releaseTimer->isActive())
                    _releaseTimer->start(_settings.releaseMs);
            } else {
                _host.stopPtt();
            }
        }
        return;
    }
    // Between the thresholds an active press is held: the pending release is dropped, so short
    // dips in speech do not end it.
    if (_pressActive())
        _releaseTimer->stop();
}

void VoxDetector::_activateVox() {
    _attackTimer->stop();
    // Checked again because reception or an inhibition may have begun while the attack timer ran.
    if (_host.voxKeys() && !_host.snapshot().receiving() && !_host.automaticPttInhibited())
        _host.startPtt();
}

void VoxDetector::holdOffAfterFailure() {
    // The configured anti-trip time is at most 1000 ms, so the 1500 ms minimum decides; the outer
    // qMax keeps a later deadline.
    _holdOffUntil =
        qMax(_holdOffUntil, _clock.monotonicMs() + qMax<qint64>(_settings.antiTripMs, kFailureHoldOffMs));
}

void VoxDetector::followReception(bool wasReceiving, bool receiving) {
    if (!_host.voxKeys())
        return;
    // Set only when reception ends, so the anti-trip time counts from the end of the channel
    // audio.
    if (wasReceiving && !receiving)
        _antiTripUntil = _clock.monotonicMs() + _settings.antiTripMs;
    if (receiving)
        cancelTimers();
}

void VoxDetector::cancelTimers() {
    _attackTimer->stop();
    _releaseTimer->stop();
}

} // namespace ostrel
