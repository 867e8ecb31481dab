/*
 * Drives the microphone preview for voice-activated keying and hands the detector its thresholds.
 * Starting marks the preview active before waiting for capture, and undoes the mark if capture
 * fails. Stopping clears the mark first, then leaves detection running if the trigger is in vox
 * mode and capture running if a transmission is on.
 */
#include "app/live/live_gateway.h"

namespace ostrel {

using namespace Qt::StringLiterals;

void LiveGateway::configureVox(int antiTripMs, int attackMs, int releaseMs, double activationDb,
                               double releaseDb) {
    _voxDetector->configure({.activationDb = activationDb,
                             .releaseDb = releaseDb,
                             .attackMs = attackMs,
                             .releaseMs = releaseMs,
                             .antiTripMs = antiTripMs});
}

QCoro::Task<bool> LiveGateway::startVoxPreview() {
    QPointer<LiveGateway> self(this);
    _trigger->setVoxPreviewActive(true);
    QCoro::Task<bool> enabling = _enableVoxCapture();
    const bool enabled = co_await enabling;
    // The gateway may be destroyed while this coroutine is suspended, so no member may be touched
    // before this check.
    if (!self)
        co_return false;
    if (!enabled) {
        _trigger->setVoxPreviewActive(false);
        if (!_trigger->isVox())
            _vox->disable();
    }
    co_return enabled;
}

QCoro::Task<> LiveGateway::stopVoxPreview() {
    _trigger->setVoxPreviewActive(false);
    if (_trigger->isVox())
        co_return;
    _vox->disable();
    // Nothing measures the input any more, also while a press keeps the capture:
    // a level left standing reads as a signal on the radio.
    _update(_snapshot.copyWith({.voxLevelDb = VoxDetector::kIdleLevelDb}));
    if (_snapshot.transmitting())
        co_return;
    QCoro::Task<> stopping = _platform->stopCapture();
    co_await stopping;
}

// Matches the error by how its text begins, so a different error stays shown.
void LiveGateway::_voxCaptureRestored() {
    if (_session.disposed() || !_snapshot.error().startsWith("Microphone capture stopped."_L1))
        return;
    _update(_snapshot.copyWith({.error = QString()}));
}

} // namespace ostrel
