/*
 * Runs a capture through its start and stop callbacks and brings it back when it fails or goes
 * quiet. Requests meet in ensureRunning(), which joins the start in flight or launches _open();
 * failures, stalls and unsuccessful starts go through _scheduleRetry(), whose timer leads back to
 * ensureRunning(). A generation number, raised by disable() and by an enable() that changes the
 * state, tells a coroutine resuming from a wait whether its start is still wanted.
 */
#include "app/radio/vox_capture_monitor.h"

#include "app/core/logging.h"
#include "app/core/unhandled_error.h"

#include <QPointer>

#include <exception>

namespace ostrel {

namespace {
QCoro::Task<> restartCapture(QPointer<VoxCaptureMonitor> monitor) {
    if (!monitor)
        co_return;
    QCoro::Task<bool> ensuring = monitor->ensureRunning();
    co_await ensuring;
}
} // namespace

// Neither timer runs yet: enable() starts the stall check, and _scheduleRetry() starts the retry
// wait.
VoxCaptureMonitor::VoxCaptureMonitor(Capture capture, Clock &clock, QObject *parent)
    : QObject(parent), _capture(std::move(capture)), _clock(clock), _stallTimer(clock.createTimer(this)),
      _retryTimer(clock.createSingleShot(this)) {
    _lastFrameAt = _startedAt = _clock.monotonicMs();
    connect(_stallTimer, &ClockTimer::timeout, this, &VoxCaptureMonitor::_onStallCheck);
    connect(_retryTimer, &ClockTimer::timeout, this, &VoxCaptureMonitor::_onRetryTimer);
}

QCoro::Task<bool> VoxCaptureMonitor::enable() {
    if (_disposed)
        co_return false;
    // Enabling twice keeps the generation and the back-off, so a start in flight stays valid and
    // is joined below.
    if (!_enabled) {
        _enabled = true;
        ++_generation;
        _retryCount = 0;
        _stallTimer->start(kStallCheckMs);
    }
    QCoro::Task<bool> ensuring = ensureRunning();
    const bool running = co_await ensuring;
    co_return running;
}

QCoro::Task<bool> VoxCaptureMonitor::ensureRunning() {
    QPointer<VoxCaptureMonitor> self(this);
    for (;;) {
        if (!_enabled || _disposed)
            co_return false;
        std::optional<PendingOpen> begun;
        if (!_pendingOpen) {
            if (_running)
                co_return true;
            // This request starts capture now, so a waiting retry would only repeat it.
            _retryTimer->stop();
            begun = PendingOpen{.generation = _generation};
            // Recorded before _open() runs: a start that finishes at once must find its entry to
            // drop, or a finished start would stay pending.
            _pendingOpen = begun;
            runDetached(_open(*begun), "Starting the VOX capture");
        }
        // A copy: the monitor may drop or replace its own while this waits, and
        // a start that finished at once has dropped it already.
        const PendingOpen pending = begun ? *begun : *_pendingOpen;
        // Taken before the wait. With enable (1), disable (2), enable (3), the last request may
        // join start 1; 1 differs from 3, so it loops and begins its own. A disable during the
        // wait leaves the numbers equal and returns the false that the outdated start wrote.
        const int wanted = _generation;
        QCoro::Task<> waiting = pending.done.wait();
        co_await waiting;
        // A start begun for an earlier enable ends false whatever the device does:
        // this request still needs a start of its own.
        if (!self || pending.generation == wanted)
            co_return *pending.started;
    }
}

QCoro::Task<> VoxCaptureMonitor::_open(PendingOpen pending) {
    QPointer<VoxCaptureMonitor> self(this);
    const int g = pending.generation;
    // Tests self first, so no member is read once the monitor has been destroyed during a wait.
    const auto current = [&] { return self && _enabled && g == _generation && !_disposed; };
    bool started = false;
    try {
        // Stopping first gives each start a clean beginning, also when a stalled capture is being
        // replaced.
        QCoro::Task<> stopping = _capture.stop();
        co_await stopping;
        if (!current()) {
            if (self) {
                _dropPending(g);
                // Disabled and enabled again meanwhile: the new wish still needs a start.
                if (_enabled && !_disposed)
                    _scheduleRetry();
            }
            pending.done.release();
            co_return;
        }
        QCoro::Task<bool> starting = _capture.start();
        started = co_await starting;
        if (!current()) {
            if (self) {
                // The device opened after the wish for it had ended, so it is closed again and
                // waiters are told false.
                if (started)
                    runDetached(_capture.stop(), "Stopping a VOX capture no longer wanted");
                // Wanted again meanwhile: nothing else would start it.
                if (_enabled && !_disposed)
                    _scheduleRetry();
            }
            started = false;
        } else {
            _running = started;
            // A fresh start gets the full stall allowance to deliver its first frame, instead of
            // being judged by the age of the previous capture's last one.
            _lastFrameAt = _startedAt = _clock.monotonicMs();
            if (!started)
                _scheduleRetry();
        }
    } catch (const std::exception &error) {
        qCWarning(lcAudio) << "VOX capture start failed:" << error.what();
        started = false;
        if (current())
            _scheduleRetry();
    }
    // Order matters: the entry goes and the result is written before the latch opens, so resumed
    // waiters read the final answer and don't join a finished start.
    if (self)
        _dropPending(g);
    *pending.started = started;
    pending.done.release();
}

void VoxCaptureMonitor::_dropPending(int generation) {
    if (_pendingOpen && _pendingOpen->generation == generation)
        _pendingOpen.reset();
}

void VoxCaptureMonitor::_scheduleRetry() {
    // A retry already waiting is kept, so repeated failure reports neither postpone it nor
    // lengthen the back-off.
    if (!_enabled || _disposed || _retryTimer->isActive())
        return;
    _needsRecoveryNotice = true;
    // Successive waits are 500, 1000, 2000, 4000, 8000 and then 10000 ms: step 5 gives 16000,
    // which the bound cuts. Capping the step also keeps the shift from overflowing as the count
    // grows.
    const int step = qMin(qMax(_retryCount, 0), 5);
    _retryTimer->start(qBound(kFirstRetryMs, kFirstRetryMs << step, kMaxRetryMs));
    ++_retryCount;
}

std::optional<int> VoxCaptureMonitor::retryDelayMs() const {
    if (!_retryTimer->isActive())
        return std::nullopt;
    return _retryTimer->remainingTime();
}

void VoxCaptureMonitor::_onRetryTimer() {
    if (_pendingOpen) {
        _scheduleRetry();
        return;
    }
    runDetached(restartCapture(this), "Restarting the VOX capture");
}

void VoxCaptureMonitor::_onStallCheck() {
    // Exactly 4000 ms without a frame is still accepted. failed() clears _running, so one stall is
    // reported once until a start succeeds.
    if (_running && _clock.monotonicMs() - _lastFrameAt > kStallAfterMs) {
        qCInfo(lcAudio) << "VOX capture stalled; restarting";
        failed();
    }
}

void VoxCaptureMonitor::failed() {
    if (!_enabled || _disposed)
        return;
    _running = false;
    _needsRecoveryNotice = true;
    _startedAt = _clock.monotonicMs();
    _scheduleRetry();
}

void VoxCaptureMonitor::receivedFrame() {
    if (!_enabled || !_running)
        return;
    _lastFrameAt = _clock.monotonicMs();
    // A capture that dies within its first 3000 ms keeps the grown back-off, even if it delivered
    // some frames.
    if (_lastFrameAt - _startedAt > kSteadyAfterMs)
        _retryCount = 0;
    if (_needsRecoveryNotice) {
        // Cleared before the call, so a frame arriving from within the listener doesn't announce
        // the same recovery again.
        _needsRecoveryNotice = false;
        if (_onCaptureRestored)
            _onCaptureRestored();
    }
}

void VoxCaptureMonitor::disable() {
    _enabled = false;
    // Makes a start in flight outdated; _open() sees this after its current wait and closes a
    // device that opened late.
    ++_generation;
    _running = false;
    _stallTimer->stop();
    _retryTimer->stop();
}

void VoxCaptureMonitor::dispose() {
    // Nothing resets this flag, so a later enable() answers false without touching the timers.
    _disposed = true;
    disable();
}

} // namespace ostrel
